/*
 * Cuts bytes into lines within a fixed memory bound, and picks options and an error text out of
 * such lines. feed passes each finished line to the sink and leaves the rest in pending_, so
 * finish must follow the last feed or that rest is never delivered. last_lines runs both over one
 * text. fatal_line does its own cutting and ends lines at '\n' only.
 */
#include "line_text.h"

#include <algorithm>
#include <iterator>

namespace vkx {

void LineSplitter::keep(const char* data, std::size_t size) {
  // pending_ never grows past kLineKept, so the subtraction cannot wrap; once it is full, nothing
  // more is added.
  pending_.append(data, std::min(size, kLineKept - pending_.size()));
}

void LineSplitter::feed(const char* data, std::size_t size, const LineSink& on_line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n' && data[i] != '\r') continue;
    // A line begun in an earlier call is completed in pending_: after "ab", then "c\nd", the sink
    // gets "abc" and "d" waits.
    if (!pending_.empty()) {
      keep(data + start, i - start);
      on_line(pending_);
      pending_.clear();
    } else if (i > start) {
      line_.assign(data + start, std::min(i - start, kLineKept));
      on_line(line_);
    }
    start = i + 1;
  }
  keep(data + start, size - start);
}

void LineSplitter::finish(const LineSink& on_line) {
  if (pending_.empty()) return;
  std::string last = std::move(pending_);
  pending_.clear();
  on_line(last);
}

std::vector<std::string> last_lines(std::string_view text, bool cut, std::size_t count) {
  std::vector<std::string> lines;
  LineSplitter split;
  const LineSink keep = [&](const std::string& line) { lines.push_back(line); };
  split.feed(text.data(), text.size(), keep);
  split.finish(keep);
  // A line cut by the start of the read is not one of the file's lines.
  if (cut && !lines.empty()) lines.erase(lines.begin());
  // The cut line is already gone, so `count` covers whole lines only: of 5 with count 2, the first
  // 3 go.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

void add_option(const std::string& line, std::set<std::string>& options) {
  const std::size_t start = line.find("--");
  if (start == std::string::npos) return;
  const std::size_t end = line.find_first_of(" \t<,", start + 2);
  options.insert(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::optional<std::string> fatal_line(std::istream& log) {
  // Read in blocks; of a line longer than kLogLineKept only its start is kept, so that a log
  // without line ends costs no more memory than that.
  constexpr std::size_t kLogLineKept = 64 * 1024;
  std::string line;
  bool line_cut = false;
  const auto fatal = [&]() -> std::optional<std::string> {
    // In a cut line the last byte kept is not the line's end, so a '\r' there is content.
    if (!line.empty() && line.back() == '\r' && !line_cut) line.pop_back();
    const std::size_t head_end = line.find("] ");
    if (head_end == std::string::npos || line.find(" F ") == std::string::npos) return std::nullopt;
    return line.substr(head_end + 2);
  };
  std::vector<char> block(64 * 1024);
  // A short last block makes read fail, yet gcount still reports its bytes.
  while (log.read(block.data(), static_cast<std::streamsize>(block.size())) || log.gcount() > 0) {
    const char* at = block.data();
    const char* const end = at + log.gcount();
    while (at < end) {
      const char* const nl = std::find(at, end, '\n');
      const std::size_t room = kLogLineKept - line.size();
      const std::size_t n = static_cast<std::size_t>(nl - at);
      line.append(at, std::min(n, room));
      line_cut = line_cut || n > room;
      // The line goes on in the next block, so `line` and line_cut must survive until then.
      if (nl == end) break;
      if (std::optional<std::string> error = fatal()) return error;
      line.clear();
      line_cut = false;
      at = nl + 1;
    }
  }
  if (!line.empty()) return fatal();
  return std::nullopt;
}

}  // namespace vkx
