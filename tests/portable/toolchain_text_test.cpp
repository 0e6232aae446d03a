/*
 * Runs the toolchain text functions over tables of literal cases: rows parsed from text, the
 * archive name cut from an address, names and whole rows judged as paths, and bytes judged as
 * UTF-8. The parsing cases build the input text and the expected rows from the same Tool values
 * through shared helpers, so the two cannot drift apart. The table loops use EXPECT, so a failing
 * row is reported and the rows after it still run.
 */
#include "toolchain_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vkx::toolchain {
// Rows readable in a failure message.
void PrintTo(const Tool& t, std::ostream* out) {
  *out << "{" << t.name << " " << t.sha << " " << t.into << " " << t.check << " " << t.path << " " << t.use
       << " " << t.url << "}";
}
}  // namespace vkx::toolchain

namespace {

using vkx::toolchain::archive_name;
using vkx::toolchain::parse_toolchain;
using vkx::toolchain::Tool;

// Sixty-four hex digits, shared by the rows the helpers build; the parser has to hand them back
// unchanged.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The check and path fields derive from the name: tool("cmake") has "cmake-dir" and
// "cmake-dir/bin", so rows with different names also differ there.
Tool tool(const std::string& name, const std::string& use = "build", const std::string& url = "https://h/x.zip") {
  return Tool{name, kSha, ".", name + "-dir", name + "-dir/bin", use, url};
}

// Joins the fields in the order the parser reads them and adds no line end, so each case picks
// "\n", "\r\n" or none. A field that is empty or holds a blank would shift the ones after it.
std::string line(const Tool& t, const std::string& gap = " ") {
  return t.name + gap + t.sha + gap + t.into + gap + t.check + gap + t.path + gap + t.use + gap + t.url;
}

}  // namespace

TEST(Toolchain, Rows) {
  // The third row has another use, so a parser that filled in "build" for everything would fail.
  const Tool a = tool("llvm-mingw"), b = tool("cmake"), c = tool("ninja", "dev");
  struct Row {
    const char* what;
    std::string text;
    std::vector<Tool> rows;
  } rows[] = {
      {"empty", "", {}},
      {"rows in file order", line(a) + "\n" + line(b) + "\n" + line(c) + "\n", {a, b, c}},
      {"a last row without a line end", line(a) + "\n" + line(b), {a, b}},
      {"CR LF line ends", line(a) + "\r\n" + line(b) + "\r\n", {a, b}},
      {"runs of blanks and tabs, leading and trailing", "  \t" + line(a, " \t  ") + " \t\n", {a}},
      {"a comment line", "# " + line(a) + "\n" + line(b), {b}},
      {"a # after leading blanks is a field", std::string(" ").append(line(tool("#x"))) + "\n", {tool("#x")}},
      {"a # further right is part of a field", line(tool("x#y")) + " #8th\n", {tool("x#y")}},
      {"six fields", "a b c d e f\n" + line(a), {a}},
      {"fields beyond the seventh are ignored", line(a) + " extra more\n", {a}},
      {"blank lines", "\n\n   \n\t\r\n" + line(a) + "\n\n", {a}},
      {"a header comment and nothing else", "# name sha into check path use url\n", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_toolchain(r.text), r.rows) << r.what;
}

TEST(Toolchain, FieldsKeepTheirBytes) {
  // The blank after \xa9 also ends the hex escape; without it the letters ABCDEF would be read as
  // more of its digits. The short upper-case hash and the control byte show that parsing judges no
  // field.
  const std::vector<Tool> rows = parse_toolchain("N\xc3\xa9 ABCDEF . ch pa/th use\x01 https://h/a/b/c.zip\n");
  // Stops here on any other count, as rows[0] of an empty vector is undefined.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Tool{"N\xc3\xa9", "ABCDEF", ".", "ch", "pa/th", "use\x01", "https://h/a/b/c.zip"}));
}

// The name is what follows the last "/": nothing when the address ends in one, the whole address
// when it has none.
TEST(Toolchain, ArchiveName) {
  const struct {
    std::string url, name;
  } rows[] = {
      {"https://example.invalid/releases/download/v1/ninja-win.zip", "ninja-win.zip"},
      {"https://h/a.zip", "a.zip"},
      {"https://h/dir/", ""},
      {"no-slash.zip", "no-slash.zip"},
  };
  for (const auto& r : rows) EXPECT_EQ(archive_name(tool("t", "build", r.url)), r.name) << r.url;
}

// Each text is judged as a relative path, then as a single name, which allows no separator:
// "llvm/bin" passes the first and fails the second. Windows rules apply to every part, so "x/NUL"
// fails for its second part and "con.txt" despite its extension, while "CONSOLE" merely begins
// like a device name.
TEST(Toolchain, PlainNames) {
  using vkx::toolchain::plain_name;
  const struct {
    // A std::string, so that the row with a null inside keeps its three bytes; a plain literal
    // would end at "a", which is a good name.
    std::string text;
    bool plain, single;
  } rows[] = {
      {"ninja", true, true},
      {"ninja-win.zip", true, true},
      {"llvm/bin", true, false},
      {"a\\b/c.exe", true, false},
      {"caf\xc3\xa9", true, true},
      {".hidden", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"...", false, false},
      {".. ", false, false},
      {"a.", false, false},
      {"a ", false, false},
      {"../x", false, false},
      {"a/../b", false, false},
      {"a\\..\\..\\b", false, false},
      {"a/./b", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {"/a", false, false},
      {"\\a", false, false},
      {"\\\\server\\share", false, false},
      {"C:", false, false},
      {"C:\\x", false, false},
      {"c:x", false, false},
      {"x::$DATA", false, false},
      {"a?b", false, false},
      {"\\\\?\\C:\\x", false, false},
      {"a*", false, false},
      {"a<b", false, false},
      {"a>b", false, false},
      {"a|b", false, false},
      {"a\"b", false, false},
      {"a\tb", false, false},
      {std::string("a\0b", 3), false, false},
      {"CON", false, false},
      {"con.txt", false, false},
      {"x/NUL", false, false},
      {"Aux .log", false, false},
      {"COM1", false, false},
      {"lpt9.zip", false, false},
      {"COM0", true, true},
      {"CONSOLE", true, true},
      {"LPT10", true, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(plain_name(r.text), r.plain) << r.text;
    EXPECT_EQ(plain_name(r.text, true), r.single) << r.text;
  }
}

// One field is reported even when several are bad, with into judged before check and check before
// path.
TEST(Toolchain, UnsafeField) {
  using vkx::toolchain::NameField;
  using vkx::toolchain::unsafe_field;
  auto with = [](std::string into, std::string check, std::string path, std::string url) {
    return Tool{"t", kSha, std::move(into), std::move(check), std::move(path), "build", std::move(url)};
  };
  const struct {
    Tool tool;
    NameField field;
  } rows[] = {
      {with(".", "llvm/bin/clang.exe", "llvm/bin", "https://h/llvm.zip"), NameField::None},
      {with("ninja", "ninja/ninja.exe", "ninja", "https://h/v1/ninja-win.zip"), NameField::None},
      {with("..", "x", "x", "https://h/a.zip"), NameField::Into},
      {with("./x", "x", "x", "https://h/a.zip"), NameField::Into},
      {with(".", ".", "x", "https://h/a.zip"), NameField::Check},  // "." is for into only
      {with(".", "x", ".", "https://h/a.zip"), NameField::Path},
      {with(".", "x", "x", "https://h/a.zip?\\..\\..\\x.zip"), NameField::Archive},
      {with(".", "x", "x", "https://h/"), NameField::Archive},
      {with(".", "x", "x", "a\\b.zip"), NameField::Archive},  // no "/": the whole address is the name
      {with("C:\\x", "..", "..", "https://h/"), NameField::Into},  // the first in order
      {with(".", "..", "..", "https://h/"), NameField::Check},
  };
  for (const auto& r : rows) EXPECT_EQ(unsafe_field(r.tool), r.field) << r.tool.into << " " << r.tool.check;
}

TEST(Toolchain, Utf8Text) {
  using vkx::toolchain::utf8_text;
  using vkx::toolchain::without_bom;
  const struct {
    // The row with nulls is given its length of 5. Its bytes are all ASCII, so the nulls alone
    // make it refused.
    std::string text;
    bool utf8;
  } rows[] = {
      {"", true},
      {"# tools\nninja a b c d e f\n", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7", true},
      {"\xef\xbb\xbf# tools", true},
      {"\xed\x9f\xbf", true},      // U+D7FF
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {std::string("#\0 t\0", 5), false},
      {"\xff\xfe#\0", false},
      {"caf\xe9", false},
      {"\xc3", false},
      {"\xc0\xaf", false},          // an overlong "/"
      {"\xe0\x80\xaf", false},      // another
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
  };
  for (const auto& r : rows) EXPECT_EQ(utf8_text(r.text), r.utf8) << r.text;
  EXPECT_EQ(without_bom("\xef\xbb\xbf# a"), "# a");
  EXPECT_EQ(without_bom("# a"), "# a");
  // Two of the mark's three bytes are not a mark, so they stay.
  EXPECT_EQ(without_bom("\xef\xbb"), "\xef\xbb");
}
