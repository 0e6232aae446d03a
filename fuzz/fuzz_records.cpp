// libFuzzer target for the launcher's own records, read back from files anyone may have edited:
// installs.ini's section install, and the "<key> <value>" lines of the records in state\.
// installs.ini: any text gives a reading without throwing; what is read and written again
// reads back the same (values no line can hold come back empty), a second write of the same
// values changes no byte, and the other sections keep their values. state\: the lines read
// agree with a plain reading, the writer's lines read back as written, and has_line finds
// exactly the lines there are. The first input byte chooses the record, the rest is its text
// (for installs.ini, see expand).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ini.h"
#include "records.h"

namespace {

namespace records = vkx::records;
using vkx::Ini;
using Lines = std::vector<std::pair<std::string, std::string>>;

void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_records.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) check_at((ok), __LINE__)

using Values = std::map<std::pair<std::string, std::string>, std::string>;

Values values_outside_install(const Ini& ini) {
  Values out;
  for (const Ini::Line& l : ini.lines())
    if (l.is_key && l.section != records::kInstallSection) out[{l.section, l.key}] = l.value;
  return out;
}

bool set_takes(const std::string& value) {
  try {
    Ini probe;
    probe.set("s", "k", value);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

records::InstallPaths paths_of(const records::InstallText& t) {
  return {t.data, t.launcher, set_takes(t.version) ? t.version : std::string(), t.disc, t.files, t.rpcs3, t.pup};
}

// What a written text reads back as: a line break cannot be written, and leaves the key empty.
std::string written(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos ? text : std::string();
}

void check_install(const std::string& text) {
  const Ini record = Ini::parse(text);
  const std::optional<records::InstallText> read = records::read_install(record);
  check(read.has_value() == record.has_section(records::kInstallSection));
  if (!read) return;
  check(read->data == record.get_exact("install", "data").value_or(""));
  check(read->version == record.get_or("install", "version", ""));

  // Into a fresh record, and back.
  records::InstallText expect = *read;
  for (std::string* s : {&expect.data, &expect.launcher, &expect.disc, &expect.files, &expect.rpcs3, &expect.pup})
    *s = written(*s);
  if (!set_takes(expect.version)) expect.version.clear();
  Ini fresh = Ini::parse("# record\n");
  records::write_install(fresh, paths_of(*read));
  const Ini fresh_back = Ini::parse(fresh.text());
  check(records::read_install(fresh_back) == expect);
  Ini twice = fresh_back;
  records::write_install(twice, paths_of(expect));
  check(twice.text() == fresh_back.text());

  // Over the record it came from: the same values, nothing else changed.
  Ini over = record;
  records::write_install(over, paths_of(*read));
  const Ini over_back = Ini::parse(over.text());
  check(records::read_install(over_back) == expect);
  check(values_outside_install(over_back) == values_outside_install(record));

  // A path with no UTF-8 form leaves its key empty.
  records::InstallPaths none = paths_of(expect);
  none.disc.reset();
  records::write_install(over, none);
  const std::optional<records::InstallText> emptied = records::read_install(Ini::parse(over.text()));
  check(emptied && emptied->disc.empty() && emptied->data == expect.data);
}

// The lines as a plain reading gives them: split at "\n", each at its first space.
Lines reference_lines(std::string_view text) {
  Lines out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    const std::size_t space = line.find(' ');
    out.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool reference_has(std::string_view text, const std::string& key, const std::string& value) {
  const std::string want = key + " " + value;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == want) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

void check_state(std::string_view text) {
  const Lines lines = records::lines_of(text);
  check(lines == reference_lines(text));
  bool every_line_spaced = true;
  std::string again;
  for (const auto& [key, value] : lines) {
    check(key.find(' ') == std::string::npos && key.find('\n') == std::string::npos);
    check(value.find('\n') == std::string::npos);
    records::add_line(again, key, value);
    check(records::has_line(text, key, value) == reference_has(text, key, value));
  }
  for (std::size_t start = 0; !text.empty();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    every_line_spaced = every_line_spaced && line.find(' ') != std::string_view::npos;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  check((again == text) == every_line_spaced);
  for (const auto& [key, value] : lines) {
    check(records::has_line(again, key, value));
    // The same key with a value one character longer or shorter is another line.
    check(records::has_line(again, key, value + "x") == reference_has(again, key, value + "x"));
    if (!value.empty())
      check(records::has_line(again, key, value.substr(1)) == reference_has(again, key, value.substr(1)));
  }
  // The writer's records read back as written.
  Lines written_lines;
  std::string record;
  for (const auto& [key, value] : lines) {
    if (key.empty()) continue;
    records::add_line(record, key, value);
    written_lines.emplace_back(key, value);
  }
  check(records::lines_of(record) == written_lines);
}

// Bytes 0x10 to 0x14 stand for the section's header and key names, so that records are a few
// bytes away.
std::string expand(std::string_view text) {
  static const char* const kWords[] = {"[install]\n", "data = ", "version = ", "disc = \"", "[shortcuts]\n"};
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x10 && u < 0x10 + sizeof kWords / sizeof kWords[0])
      out += kWords[u - 0x10];
    else
      out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    check_install(expand(text));
  else
    check_state(text);
  return 0;
}
