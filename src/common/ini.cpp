#include "ini.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// Replaces the target by the finished temporary file in one step; returns 0 or the error code.
unsigned long replace_file(const fs::path& tmp, const fs::path& target) {
#ifdef _WIN32
  if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return GetLastError();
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
  const std::string s = lower(section), k = lower(key);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (!it->is_key || it->section != s || it->key != k) continue;
    if (it->value == value) return;
    // Keep the indentation and the key as written; what followed the old value goes.
    it->raw = it->raw.substr(0, it->raw.find('=') + 1) + " " + value;
    it->value = value;
    last_added_.reset();
    return;
  }
  const std::size_t at = ensure_section(section);
  Line line;
  line.raw = key + " = " + value;
  line.section = s;
  line.key = k;
  line.value = value;
  line.is_key = true;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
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
  const std::string s = lower(section);
  std::size_t at;
  if (last_added_ && last_added_section_ == s)
    at = *last_added_ + 1;
  else
    at = ensure_section(section);
  Line plain;
  plain.raw = line;
  plain.section = s;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(plain));
  last_added_ = at;
  last_added_section_ = s;
}

}  // namespace vkx
