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

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Tool tool(const std::string& name, const std::string& use = "build", const std::string& url = "https://h/x.zip") {
  return Tool{name, kSha, ".", name + "-dir", name + "-dir/bin", use, url};
}

std::string line(const Tool& t, const std::string& gap = " ") {
  return t.name + gap + t.sha + gap + t.into + gap + t.check + gap + t.path + gap + t.use + gap + t.url;
}

}  // namespace

TEST(Toolchain, Rows) {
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
  const std::vector<Tool> rows = parse_toolchain("N\xc3\xa9 ABCDEF . ch pa/th use\x01 https://h/a/b/c.zip\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Tool{"N\xc3\xa9", "ABCDEF", ".", "ch", "pa/th", "use\x01", "https://h/a/b/c.zip"}));
}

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
