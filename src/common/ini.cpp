#include "ini.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "bytes.h"
#include "file.h"
#include "file_lock.h"

namespace fs = std::filesystem;

namespace vkx {

namespace {

// White space and case per byte, as the C locale has them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Ini::Line classify(std::string raw, const std::string& section) {
  Ini::Line line;
  line.raw = std::move(raw);
  line.section = section;
  const std::string t = trim(line.raw);
  if (t.empty() || t[0] == '#' || t[0] == ';') return line;
  if (t.front() == '[' && t.back() == ']') {
    line.is_header = true;
    line.section = lower(trim(t.substr(1, t.size() - 2)));
    return line;
  }
  const std::size_t eq = t.find('=');
  if (eq == std::string::npos) return line;
  line.is_key = true;
  line.key = lower(trim(t.substr(0, eq)));
  std::string value = t.substr(eq + 1);
  // A trailing comment starts at the first space followed by '#'.
  const std::size_t comment = value.find(" #");
  if (comment != std::string::npos) value.resize(comment);
  line.value = trim(value);
  return line;
}

bool is_blank(const std::string& raw) { return trim(raw).empty(); }

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool has_edge_space(const std::string& s) { return !s.empty() && (is_space(s.front()) || is_space(s.back())); }

// A section or key name that reads back as written wherever the document puts it.
bool plain_name(const std::string& name) {
  if (has_line_break(name) || has_edge_space(name) || name.find('=') != std::string::npos) return false;
  return name.empty() || (name[0] != '#' && name[0] != ';' && name[0] != '[');
}

void check_names(const std::string& section, const std::string& key) {
  if (!plain_name(section) || section.find(']') != std::string::npos)
    throw std::runtime_error("ini name would not read back: " + section);
  if (!plain_name(key)) throw std::runtime_error("ini name would not read back: " + key);
}

// A value that reads back as written after "key = " (or after an existing line's "="): no
// white space that trimming would take, no trailing comment.
bool plain_value(const std::string& value) {
  return !has_line_break(value) && !has_edge_space(value) && (" " + value).find(" #") == std::string::npos;
}

std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The value of a key line as set_exact wrote it (see get_exact).
std::string exact_value(const Ini::Line& line) {
  const std::string& raw = line.raw;
  std::size_t i = raw.find('=') + 1;
  while (i < raw.size() && is_space(raw[i])) ++i;
  if (i >= raw.size() || raw[i] != '"') return line.value;
  std::string out;
  for (++i; i < raw.size(); ++i) {
    if (raw[i] != '"') {
      out += raw[i];
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '"') {
      out += '"';
      ++i;
      continue;
    }
    const std::string rest = trim(raw.substr(i + 1));
    if (rest.empty() || rest[0] == '#') return out;
    break;
  }
  return line.value;  // no closing quote, or text after it: a plain value after all
}

// UTF-16 bytes (after the byte order mark) as UTF-8. A lone surrogate is written as the
// three bytes of its code point; an odd last byte is no unit and is dropped.
std::string utf8_of_utf16(const std::string& bytes, bool little_endian) {
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

#ifdef _WIN32
// How long a replace refused because another program has the target open is tried again: a
// scanner, an indexer or an editor reads a file for a moment (under Wine any open handle
// refuses it, whatever it shares).
constexpr DWORD kInUseRetryMs = 1000;
constexpr DWORD kInUseStepMs = 20;
#endif

// Replaces the target by the finished temporary file in one step; returns 0 or the error code.
// A refusal for a file in use is tried again for a while; a read-only target or a folder is
// refused at once.
unsigned long replace_file(const fs::path& tmp, const fs::path& target) {
#ifdef _WIN32
  for (DWORD waited = 0;; waited += kInUseStepMs) {
    if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD why = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool lasting = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
    if ((why != ERROR_SHARING_VIOLATION && why != ERROR_ACCESS_DENIED) || lasting || waited >= kInUseRetryMs)
      return why;
    Sleep(kInUseStepMs);
  }
#else
  std::error_code ec;
  fs::rename(tmp, target, ec);
  return ec ? static_cast<unsigned long>(ec.value()) : 0;
#endif
}

}  // namespace

Ini Ini::parse(const std::string& text) {
  Ini ini;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line line = classify(std::move(raw), section);
    section = line.section;
    ini.lines_.push_back(std::move(line));
    start = next;
  }
  return ini;
}

Ini Ini::load(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return Ini();
  if (fs::is_directory(path, ec)) throw std::runtime_error("cannot read " + utf8_of(path));
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + utf8_of(path));
  std::string data;
  char buf[16384];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) data.append(buf, static_cast<std::size_t>(f.gcount()));
  if (f.bad()) throw std::runtime_error("cannot read " + utf8_of(path));
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  else if (data.compare(0, 2, "\xFF\xFE") == 0) data = utf8_of_utf16(data.substr(2), true);
  else if (data.compare(0, 2, "\xFE\xFF") == 0) data = utf8_of_utf16(data.substr(2), false);
  return parse(data);
}

std::string Ini::text() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.raw;
    out += "\r\n";
  }
  return out;
}

void Ini::save(const fs::path& path) const {
  guard_write(path);
  const fs::path tmp = temp_path(path);  // this writer's own: two savers never share one
  guard_write(tmp);
  std::error_code ec;
  try {
    write_text(tmp, text());
  } catch (...) {
    // A partly written temporary file is of no use to anyone; anything else of that name
    // (a folder) is not ours to remove.
    if (fs::is_regular_file(tmp, ec)) fs::remove(tmp, ec);
    throw;
  }
  const unsigned long error = replace_file(tmp, path);
  if (error != 0) {
    fs::remove(tmp, ec);
    throw std::runtime_error(strprintf("cannot replace %s (error %lu)", utf8_of(path).c_str(), error));
  }
  remove_ended_temps(path);  // what a save that was cut short left
}

bool Ini::has_section(const std::string& section) const {
  const std::string s = lower(section);
  if (s.empty()) return true;
  for (const Line& line : lines_)
    if (line.is_header && line.section == s) return true;
  return false;
}

std::optional<std::string> Ini::get(const std::string& section, const std::string& key) const {
  const std::string s = lower(section), k = lower(key);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (it->is_key && it->section == s && it->key == k) return it->value;
  return std::nullopt;
}

std::optional<std::string> Ini::get_exact(const std::string& section, const std::string& key) const {
  const std::string s = lower(section), k = lower(key);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (it->is_key && it->section == s && it->key == k) return exact_value(*it);
  return std::nullopt;
}

std::string Ini::get_or(const std::string& section, const std::string& key,
                        const std::string& fallback) const {
  std::optional<std::string> v = get(section, key);
  return v ? *v : fallback;
}

std::vector<std::pair<std::string, std::string>> Ini::entries(const std::string& section) const {
  const std::string s = lower(section);
  std::vector<std::pair<std::string, std::string>> out;
  for (const Line& line : lines_)
    if (line.is_key && line.section == s) out.emplace_back(line.key, line.value);
  return out;
}

std::optional<std::size_t> Ini::section_end(const std::string& s) const {
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if ((lines_[i].is_key || lines_[i].is_header) && lines_[i].section == s) end = i + 1;
  if (end || !s.empty()) return end;
  // Top-level keys go directly above the first header, below any leading comments.
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].is_header) return i;
  return lines_.size();
}

std::size_t Ini::ensure_section(const std::string& section) {
  const std::string s = lower(section);
  if (std::optional<std::size_t> end = section_end(s)) return *end;
  if (!lines_.empty() && !is_blank(lines_.back().raw)) {
    Line blank;
    blank.section = lines_.back().section;
    lines_.push_back(std::move(blank));
  }
  Line header;
  header.raw = "[" + section + "]";
  header.section = s;
  header.is_header = true;
  lines_.push_back(std::move(header));
  return lines_.size();
}

void Ini::set(const std::string& section, const std::string& key, const std::string& value) {
  check_names(section, key);
  if (!plain_value(value)) throw std::runtime_error("ini value would not read back: [" + section + "] " + key);
  store(section, key, value, value, false);
}

void Ini::set_exact(const std::string& section, const std::string& key, const std::string& value) {
  check_names(section, key);
  if (has_line_break(value)) throw std::runtime_error("ini value would not read back: [" + section + "] " + key);
  const bool plain = plain_value(value) && (value.empty() || value[0] != '"');
  store(section, key, value, plain ? value : quoted(value), true);
}

void Ini::store(const std::string& section, const std::string& key, const std::string& value,
                const std::string& written, bool exact) {
  const std::string s = lower(section), k = lower(key);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (!it->is_key || it->section != s || it->key != k) continue;
    if ((exact ? exact_value(*it) : it->value) == value) return;
    // Keep the indentation and the key as written; what followed the old value goes.
    *it = classify(it->raw.substr(0, it->raw.find('=') + 1) + " " + written, s);
    last_added_.reset();
    return;
  }
  const std::size_t at = ensure_section(section);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), classify(key + " = " + written, s));
  last_added_.reset();
}

bool Ini::remove(const std::string& section, const std::string& key) {
  const std::string s = lower(section), k = lower(key);
  const std::size_t before = lines_.size();
  std::erase_if(lines_, [&](const Line& l) { return l.is_key && l.section == s && l.key == k; });
  if (lines_.size() == before) return false;
  last_added_.reset();
  return true;
}

void Ini::add_line(const std::string& section, const std::string& line) {
  check_names(section, "");
  const Line plain = classify(line, lower(section));
  if (has_line_break(line) || plain.is_key || plain.is_header)
    throw std::runtime_error("ini line would not read back: " + line);
  const std::string s = lower(section);
  std::size_t at;
  if (last_added_ && last_added_section_ == s)
    at = *last_added_ + 1;
  else
    at = ensure_section(section);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), plain);
  last_added_ = at;
  last_added_section_ = s;
}

}  // namespace vkx
