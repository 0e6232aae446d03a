// libFuzzer target for the lines of other programs' output and logs: the cutting of a tool's
// output (also RPCS3's --help text) into lines whatever the pieces it arrives in, the last
// lines of RPCS3's log, the options its --help lines name, and the error line of the game's
// run log. Each agrees with a plain reading of its rules written another way (whole lines by
// getline, characters one by one), and nothing kept is longer than its bound.
//
// The first input byte steers the piece sizes, the cut and the count of last lines; the rest is
// the text, where byte 0x01 stands for 33000 bytes of "a" (two make a line beyond the bound)
// when the steering byte's top five bits are set, at most three times (long texts are slow
// to check).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "line_text.h"

namespace {

void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_lines.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) check_at((ok), __LINE__)

constexpr std::size_t kKept = vkx::LineSplitter::kLineKept;

// Lines as the splitter's rules say: every run of characters other than CR and LF, each of
// its first kKept bytes.
std::vector<std::string> reference_lines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  bool in_line = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (in_line) out.push_back(line);
      line.clear();
      in_line = false;
    } else {
      if (line.size() < kKept) line += c;
      in_line = true;
    }
  }
  if (in_line) out.push_back(line);
  return out;
}

// The option of a --help line, characters one by one.
std::optional<std::string> reference_option(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != '-' || line[i + 1] != '-') continue;
    std::string option = "--";
    for (std::size_t j = i + 2; j < line.size(); ++j) {
      const char c = line[j];
      if (c == ' ' || c == '\t' || c == '<' || c == ',') break;
      option += c;
    }
    return option;
  }
  return std::nullopt;
}

// The run log's error by whole lines.
std::optional<std::string> reference_fatal(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const bool cut = line.size() > 64 * 1024;
    if (cut) line.resize(64 * 1024);
    if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t head = line.find("] ");
    if (head != std::string::npos && line.find(" F ") != std::string::npos) return line.substr(head + 2);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  std::string text;
  int long_runs = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 1 && (steer & 0xf8) == 0xf8 && long_runs < 3) {
      text.append(33000, 'a');
      ++long_runs;
    } else {
      text += static_cast<char>(data[i]);
    }
  }

  // The splitter, fed in pieces of steered sizes.
  const std::vector<std::string> expect = reference_lines(text);
  std::vector<std::string> got;
  vkx::LineSplitter split;
  const vkx::LineSink keep = [&](const std::string& line) {
    check(!line.empty() && line.size() <= kKept);
    check(line.find_first_of("\r\n") == std::string::npos);
    got.push_back(line);
  };
  std::uint32_t state = steer;
  for (std::size_t at = 0; at < text.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t pick = (state >> 16) % 4 == 0 ? text.size() : 1 + (state >> 16) % 97;
    const std::size_t n = std::min(pick, text.size() - at);
    split.feed(text.data() + at, n, keep);
    at += n;
  }
  split.feed(text.data(), 0, keep);
  split.finish(keep);
  check(got == expect);
  split.finish(keep);  // nothing is left to deliver
  check(got == expect);

  // The last lines of a log, read whole or from its middle.
  const bool cut = steer & 1;
  const std::size_t count = (steer >> 1) % 8;
  std::vector<std::string> tail = expect;
  if (cut && !tail.empty()) tail.erase(tail.begin());
  if (tail.size() > count) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(count));
  check(vkx::last_lines(text, cut, count) == tail);

  // The --help options of each line.
  std::set<std::string> options, reference;
  for (const std::string& line : expect) {
    vkx::add_option(line, options);
    if (std::optional<std::string> o = reference_option(line)) reference.insert(*o);
  }
  check(options == reference);
  for (const std::string& o : options) check(o.size() >= 2 && o.compare(0, 2, "--") == 0);

  // The run log's error line.
  std::istringstream log(text);
  const std::optional<std::string> fatal = vkx::fatal_line(log);
  check(fatal == reference_fatal(text));
  if (fatal) check(fatal->size() <= 64 * 1024 && fatal->find('\n') == std::string::npos);
  return 0;
}
