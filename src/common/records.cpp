/*
 * Reads and writes two kinds of record: an ini section held by Ini, and "<key> <value>" lines
 * joined in one string. exact_text gives empty text for a missing key, and put_exact stores empty
 * text for a value it cannot write. add_line builds the string that lines_of splits and has_line
 * searches. Nothing is escaped, so a key must hold no space or '\n' and a value no '\n'.
 */
#include "records.h"

#include <algorithm>
#include <exception>

namespace vkx::records {

std::string exact_text(const Ini& ini, const std::string& section, const std::string& key) {
  return ini.get_exact(section, key).value_or(std::string());
}

bool put_exact(Ini& ini, const std::string& section, const std::string& key, const std::optional<std::string>& text) {
  // Only a successful write returns from here; a missing text and a throwing set_exact both fall
  // through to the empty set.
  try {
    if (text) {
      ini.set_exact(section, key, *text);
      return true;
    }
  } catch (const std::exception&) {
    // a line break: no Windows name holds one, and no line could hold it
  }
  ini.set(section, key, "");
  return false;
}

std::optional<InstallText> read_install(const Ini& record) {
  if (!record.has_section(kInstallSection)) return std::nullopt;
  InstallText i;
  i.data = exact_text(record, kInstallSection, "data");
  i.launcher = exact_text(record, kInstallSection, "launcher");
  i.version = record.get_or(kInstallSection, "version", "");
  i.disc = exact_text(record, kInstallSection, "disc");
  i.files = exact_text(record, kInstallSection, "files");
  i.rpcs3 = exact_text(record, kInstallSection, "rpcs3");
  i.pup = exact_text(record, kInstallSection, "pup");
  return i;
}

void write_install(Ini& record, const InstallPaths& i) {
  put_exact(record, kInstallSection, "data", i.data);
  put_exact(record, kInstallSection, "launcher", i.launcher);
  // Plain set here pairs with get_or in read_install; the paths pair set_exact with get_exact, so
  // change both sides together.
  record.set(kInstallSection, "version", i.version);
  put_exact(record, kInstallSection, "disc", i.disc);
  put_exact(record, kInstallSection, "files", i.files);
  put_exact(record, kInstallSection, "rpcs3", i.rpcs3);
  put_exact(record, kInstallSection, "pup", i.pup);
}

void add_line(std::string& record, std::string_view key, std::string_view value) {
  if (!record.empty()) record += '\n';
  record += key;
  record += ' ';
  record += value;
}

std::vector<std::pair<std::string, std::string>> lines_of(std::string_view record) {
  std::vector<std::pair<std::string, std::string>> out;
  if (record.empty()) return out;
  for (;;) {
    const std::size_t end = record.find('\n');
    const std::string_view line = record.substr(0, end);
    // Only the first space splits, so "disc D:\My Games" gives "disc" and "D:\My Games".
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      out.emplace_back(std::string(line), std::string());
    else
      out.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
    // A record that ends in '\n' yields one last entry with an empty key.
    if (end == std::string_view::npos) return out;
    record.remove_prefix(end + 1);
  }
}

bool has_line(std::string_view record, std::string_view key, std::string_view value) {
  const std::size_t size = key.size() + 1 + value.size();
  for (std::size_t at = 0; at <= record.size();) {
    const std::size_t end = std::min(record.find('\n', at), record.size());
    const std::string_view line = record.substr(at, end - at);
    // The size test comes first and keeps line[key.size()] in range. A bare "a" does not match key
    // "a" with an empty value, though lines_of reports it so; "a " does.
    if (line.size() == size && line.substr(0, key.size()) == key && line[key.size()] == ' ' &&
        line.substr(key.size() + 1) == value)
      return true;
    at = end + 1;
  }
  return false;
}

}  // namespace vkx::records
