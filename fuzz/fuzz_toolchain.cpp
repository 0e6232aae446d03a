// libFuzzer target for the tool list: any bytes give rows without crashing, exactly the rows a
// plain reading of the rules gives (whole lines, a stream split at whitespace), every field a
// non-empty run without blanks or line ends, and the archive name the part after the last "/".
// The checks of the names agree with a reference written another way (components cut with
// find, a list of what a component must not be), a field judged plain can never lead out of
// its folder (no "..", no leading separator, no ":"), and the UTF-8 test agrees with one that
// follows the table of well-formed byte sequences.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain_text.h"

namespace {

using vkx::toolchain::Tool;

void check(bool ok) {
  if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A component Windows would read as something other than a name below its folder, or cannot hold.
bool bad_component(const std::string& c) {
  if (c.empty() || c == "." || c == "..") return true;
  if (c.back() == '.' || c.back() == ' ') return true;
  if (c.find_first_of(std::string("<>:\"|?*") + std::string(1, '\0')) != std::string::npos) return true;
  for (unsigned char b : c)
    if (b < 0x20) return true;
  std::string base = c.substr(0, c.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& ch : base) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const char* d : {"CON", "PRN", "AUX", "NUL"})
    if (base == d) return true;
  for (int n = 1; n <= 9; ++n)
    if (base == "COM" + std::to_string(n) || base == "LPT" + std::to_string(n)) return true;
  return false;
}

bool reference_plain(const std::string& text, bool single) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of("/\\", start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (single && parts.size() != 1) return false;
  for (const std::string& p : parts)
    if (bad_component(p)) return false;
  return true;
}

// Well-formed UTF-8 by the table of byte ranges (Unicode, table 3-7), NUL refused.
bool reference_utf8(std::string_view t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b == 0) return false;
    if (b <= 0x7F) { ++i; continue; }
    std::size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (in(b, 0xC2, 0xDF)) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (in(b, 0xF1, 0xF3)) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else return false;
    if (n - i <= need) return false;
    if (!in(p[i + 1], lo, hi)) return false;
    for (std::size_t k = 2; k <= need; ++k)
      if (!in(p[i + k], 0x80, 0xBF)) return false;
    i += need + 1;
  }
  return true;
}

// What a plain name can never hold.
void check_plain(const std::string& text) {
  check(!text.empty() && text.front() != '/' && text.front() != '\\');
  check(text.find(':') == std::string::npos);
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of("/\\", start);
    const std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    check(part != ".." && part != ".");
    if (at == std::string::npos) break;
    start = at + 1;
  }
}

std::vector<Tool> reference(std::string_view text) {
  std::vector<Tool> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Whitespace of the C locale without '\n', which cannot occur inside a line.
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    if (f.size() < 7) continue;
    out.push_back(Tool{f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(vkx::toolchain::utf8_text(text) == reference_utf8(text));
  const std::string_view body = vkx::toolchain::without_bom(text);
  check(body.size() == text.size() || (body.size() + 3 == text.size() && text.substr(0, 3) == "\xEF\xBB\xBF"));
  // The whole input and each of its lines as names.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line(text.substr(start, end - start));
    for (bool single : {false, true}) {
      const bool plain = vkx::toolchain::plain_name(line, single);
      check(plain == reference_plain(line, single));
      if (plain) check_plain(line);
    }
    start = end + 1;
  }
  const std::vector<Tool> rows = vkx::toolchain::parse_toolchain(text);
  check(rows == reference(text));
  for (const Tool& t : rows) {
    for (const std::string* f : {&t.name, &t.sha, &t.into, &t.check, &t.path, &t.use, &t.url}) {
      check(!f->empty());
      for (char c : *f) check(!blank(c) && c != '\n');
    }
    const std::string name = vkx::toolchain::archive_name(t);
    check(name.find('/') == std::string::npos);
    check(t.url.size() >= name.size() && t.url.compare(t.url.size() - name.size(), name.size(), name) == 0);
    // A row judged safe has only plain names where it names files and folders.
    using vkx::toolchain::NameField;
    const NameField field = vkx::toolchain::unsafe_field(t);
    const bool into_ok = t.into == "." || reference_plain(t.into, false);
    const NameField expected = !into_ok                         ? NameField::Into
                               : !reference_plain(t.check, false) ? NameField::Check
                               : !reference_plain(t.path, false)  ? NameField::Path
                               : !reference_plain(name, true)     ? NameField::Archive
                                                                  : NameField::None;
    check(field == expected);
    if (field == NameField::None) {
      if (t.into != ".") check_plain(t.into);
      check_plain(t.check);
      check_plain(t.path);
      check_plain(name);
      check(name.find('\\') == std::string::npos);
    }
  }
  return 0;
}
