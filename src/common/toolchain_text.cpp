/*
 * Splits a table of tools into rows and judges whether the names and bytes in it are acceptable.
 * parse_toolchain only cuts the text and checks no field's content; unsafe_field is a separate
 * step the caller runs on a row, built on plain_name, which tests one component after another.
 * without_bom and utf8_text work on the raw text and are not called by the parser. Nothing here
 * keeps state between calls.
 */
#include "toolchain_text.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vkx::toolchain {

namespace {

// "\n" is absent because parse_toolchain has already cut the text there.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Tool's fields in file order.
constexpr std::array<std::string Tool::*, 7> kFields = {&Tool::name, &Tool::sha,  &Tool::into, &Tool::check,
                                                        &Tool::path, &Tool::use, &Tool::url};

}  // namespace

std::vector<Tool> parse_toolchain(std::string_view text) {
  std::vector<Tool> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    Tool tool;
    std::size_t fields = 0, at = 0;
    while (fields < kFields.size()) {
      while (at < line.size() && blank(line[at])) ++at;
      // Reached after trailing blanks or when the line has run out of fields; without it an empty
      // field would be stored and counted.
      if (at == line.size()) break;
      const std::size_t start = at;
      while (at < line.size() && !blank(line[at])) ++at;
      // kFields holds pointers to members, so the running count picks the member to fill; the
      // array's order is what ties a column to its field.
      tool.*kFields[fields++] = std::string(line.substr(start, at - start));
    }
    if (fields == kFields.size()) rows.push_back(std::move(tool));
  }
  return rows;
}

std::string archive_name(const Tool& tool) {
  const std::size_t slash = tool.url.rfind('/');
  return slash == std::string::npos ? tool.url : tool.url.substr(slash + 1);
}

namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

// ASCII letters only, independent of the locale; other bytes, such as those of UTF-8 sequences,
// pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The component names a device whatever its extension: CON, PRN, AUX, NUL, COM1-9, LPT1-9.
bool device_name(std::string_view part) {
  // Cut at the first point, not the last: "nul.tar.gz" gives "nul", and "con .txt" gives "con"
  // once the blank is dropped below.
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string u;
  for (char c : base) u += upper(c);
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
  return u.size() == 4 && (u.compare(0, 3, "COM") == 0 || u.compare(0, 3, "LPT") == 0) && u[3] >= '1' && u[3] <= '9';
}

bool plain_component(std::string_view part) {
  if (part.empty() || part.back() == '.' || part.back() == ' ') return false;  // also "." and ".."
  for (char c : part) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test below,
    // refusing every non-ASCII name.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*': return false;
      default: break;
    }
  }
  return !device_name(part);
}

}  // namespace

bool plain_name(std::string_view text, bool single) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The extra round at i == text.size() closes the last component, and the size test keeps text[i]
  // from being read there. "a//b" gives "a", then an empty component, and is refused.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !separator(text[i])) continue;
    if (single && i < text.size()) return false;
    if (!plain_component(text.substr(start, i - start))) return false;  // also a leading or doubled separator
    start = i + 1;
  }
  return true;
}

NameField unsafe_field(const Tool& tool) {
  if (tool.into != "." && !plain_name(tool.into)) return NameField::Into;
  if (!plain_name(tool.check)) return NameField::Check;
  if (!plain_name(tool.path)) return NameField::Path;
  // An address that ends in "/" has an empty archive name, which plain_name refuses.
  if (!plain_name(archive_name(tool), true)) return NameField::Archive;
  return NameField::None;
}

std::string_view without_bom(std::string_view text) {
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  return text;
}

bool utf8_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length, the first bits of the code point and the least value that
    // needs this length. C0 80 decodes to 0, below 0x80, so it is refused as overlong.
    std::size_t len = 0;
    unsigned long cp = 0, least = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without reading past it.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace vkx::toolchain
