// The line-preserving INI document behind settings.ini, launcher.ini and installs.ini.
// Every line of the file is kept, so comments, blank lines and key order survive byte for
// byte when values change. Sections and keys are case-insensitive (ASCII only).
//
// What the document writes reads back as written: a name, value or line that its own parser
// would read otherwise is refused with std::runtime_error, and the document stays as it was.
// Names (sections and keys) must not hold a line break (CR or LF) or "=", nor begin or end
// with white space, nor begin with "#", ";" or "["; a section name must not hold "]".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vkx {

class Ini {
 public:
  struct Line {
    std::string raw;      // the line as written, without its line ending
    std::string section;  // lower-case section the line belongs to ("" before the first header)
    std::string key;      // lower-case key (key lines only)
    std::string value;    // the value (key lines only)
    bool is_key = false;
    bool is_header = false;
  };

  // A missing file gives an empty document; an existing one that cannot be opened throws
  // "cannot read <path>". A leading UTF-8 byte order mark is dropped; a file that begins with
  // a UTF-16 byte order mark (little or big endian) is read as UTF-16 and held as UTF-8, so
  // that save writes it back as UTF-8. (A lone surrogate becomes the three bytes of its code
  // point, which are no valid UTF-8: a reader that checks its values sees that one value as
  // unreadable, and a save keeps its bytes.)
  static Ini load(const std::filesystem::path& path);
  static Ini parse(const std::string& text);

  // The whole file, CR LF after every line.
  std::string text() const;
  // Guarded, through temp_path(path) and one rename; throws on failure, leaving the target as it was.
  void save(const std::filesystem::path& path) const;

  bool empty() const { return lines_.empty(); }
  bool has_section(const std::string& section) const;
  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string get_or(const std::string& section, const std::string& key, const std::string& fallback) const;
  // Rewrites the last occurrence of the key (its text up to '=' stays, then one space and the
  // value; what followed the old value goes), or adds "key = value" below the section's last
  // key or header, creating the section at the end. The same value changes nothing.
  // Refuses names as above, and a value with a line break, white space at either end, or "#"
  // at its start or after a space (a trailing comment): the file's plain format, which the
  // game reads too, cannot hold them.
  void set(const std::string& section, const std::string& key, const std::string& value);
  // set for values of any text without a line break (paths, whatever their names hold): a
  // value that set would refuse, or that begins with a double quote, is written in double
  // quotes with each quote inside doubled, as in disc = "D:\Games #2\VK". Read such keys
  // with get_exact; get gives the line's plain reading. The same value changes nothing.
  void set_exact(const std::string& section, const std::string& key, const std::string& value);
  // The last occurrence's value as set_exact wrote it: a value that begins with a double quote
  // and has its closing quote, followed by nothing but white space or a "#" comment, is the
  // text between the quotes with doubled quotes made single; any other value is get's.
  std::optional<std::string> get_exact(const std::string& section, const std::string& key) const;
  // Deletes every occurrence; true when there was one.
  bool remove(const std::string& section, const std::string& key);
  std::vector<std::pair<std::string, std::string>> entries(const std::string& section) const;
  // Adds a plain line (comment or blank) at the end of the section's keys, creating the
  // section at the end of the document when missing. Consecutive calls for one section keep
  // their order. Refuses a line with a line break, or one that would read back as a key or a
  // header.
  void add_line(const std::string& section, const std::string& line);

  const std::vector<Line>& lines() const { return lines_; }

 private:
  // Where keys of the lower-case section s are added: below its last key or header line;
  // for "" without such lines above the first header. None when the section is missing.
  std::optional<std::size_t> section_end(const std::string& s) const;
  // section_end, after appending the header (caller's letter case) when the section is missing.
  std::size_t ensure_section(const std::string& section);
  // set and set_exact: written is the value's text on the line, value what must read back.
  void store(const std::string& section, const std::string& key, const std::string& value,
             const std::string& written, bool exact);

  std::vector<Line> lines_;
  // Where the last add_line put its line and for which section, so that a run of add_line
  // calls keeps its order; cleared by every other change.
  std::optional<std::size_t> last_added_;
  std::string last_added_section_;
};

}  // namespace vkx
