#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "privacy.h"

namespace {

using vkx::make_patterns;
using vkx::redact_with;

std::string redact(const std::string& line, const std::string& profile = "C:\\Users\\Gamer",
                   const std::string& user = "Gamer") {
  return redact_with(line, make_patterns(profile, user));
}

TEST(Privacy, ExampleAccount) {
  struct Case {
    const char* line;
    const char* rewritten;
  };
  const Case cases[] = {
      {"tar.exe -x -m -f C:\\Users\\Gamer\\Games\\data\\downloads\\ninja-win.zip -C x",
       "tar.exe -x -m -f %USERPROFILE%\\Games\\data\\downloads\\ninja-win.zip -C x"},
      {"c:/users/gamer/AppData/x.txt", "%USERPROFILE%/AppData/x.txt"},
      {"C:\\USERS\\GAMER", "%USERPROFILE%"},
      {"D:\\Games\\gamer\\data", "D:\\Games\\<user>\\data"},
      {"owner: GAMER", "owner: <user>"},
      {"gamer", "<user>"},
      {"gamer gamer/Gamer", "<user> <user>/<user>"},
      {"(gamer)", "(<user>)"},
      {"gamer.log", "gamer.log"},
      {"gamer_2", "gamer_2"},
      {"agamer", "agamer"},
      {"-gamer", "-gamer"},
      {"gamer9", "gamer9"},
      {".gamer", ".gamer"},
      {"C:\\Users\\GamerB\\x", "%USERPROFILE%B\\x"},
      // The name inside a replaced folder is not looked at again.
      {"C:\\Users\\Gamer\\gamer", "%USERPROFILE%\\<user>"},
      {"C:\\Users\\Gamer C:/Users/Gamer", "%USERPROFILE% %USERPROFILE%"},
      // Mixed slashes are neither form.
      {"C:\\Users/Gamer", "C:\\Users/<user>"},
      {"", ""},
      {"nothing personal here\r\n\t\x01", "nothing personal here\r\n\t\x01"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.line), c.rewritten) << c.line;
}

TEST(Privacy, MakePatterns) {
  vkx::Patterns p = make_patterns("C:\\Users\\Gamer\\/\\", "GaMeR");
  ASSERT_EQ(p.profiles.size(), 2u);
  EXPECT_EQ(p.profiles[0], "c:\\users\\gamer");
  EXPECT_EQ(p.profiles[1], "c:/users/gamer");
  EXPECT_EQ(p.user, "gamer");

  // A forward-slash profile gives two equal forms.
  p = make_patterns("/home/Gamer/", "");
  ASSERT_EQ(p.profiles.size(), 2u);
  EXPECT_EQ(p.profiles[0], "/home/gamer");
  EXPECT_EQ(p.profiles[1], "/home/gamer");
  EXPECT_EQ(p.user, "");

  // Three bytes or fewer after trimming: no folder pattern; 4 bytes are enough.
  for (const char* shortest : {"C:\\", "C:\\\\", "C:/", "C:", "\\", "", "abc"})
    EXPECT_TRUE(make_patterns(shortest, "").profiles.empty()) << shortest;
  EXPECT_EQ(make_patterns("C:\\a", "").profiles.size(), 2u);

  EXPECT_EQ(make_patterns("", "G").user, "");
  EXPECT_EQ(make_patterns("", "Go").user, "go");
}

TEST(Privacy, EverySpellingOfTheProfileFolder) {
  // The long form and the 8.3 short form Windows gives the same folder (common in Temp paths).
  const vkx::Patterns p = make_patterns(
      std::vector<std::string>{"C:\\Users\\John Smith", "C:\\Users\\JOHNSM~1\\", "c:\\users\\john smith"}, "John Smith");
  EXPECT_EQ(p.profiles, (std::vector<std::string>{"c:\\users\\john smith", "c:/users/john smith",
                                                  "c:\\users\\johnsm~1", "c:/users/johnsm~1"}));
  struct Case {
    const char* line;
    const char* rewritten;
  };
  const Case cases[] = {
      {"C:\\Users\\JOHNSM~1\\AppData\\Local\\Temp\\vkmr-1\\x.zip", "%USERPROFILE%\\AppData\\Local\\Temp\\vkmr-1\\x.zip"},
      {"c:/users/johnsm~1/AppData", "%USERPROFILE%/AppData"},
      {"C:\\Users\\John Smith\\Games", "%USERPROFILE%\\Games"},
      {"from C:\\Users\\JOHNSM~1 to C:\\Users\\John Smith", "from %USERPROFILE% to %USERPROFILE%"},
      {"C:\\Users\\JOHNSM~2\\x", "C:\\Users\\JOHNSM~2\\x"},  // another folder
  };
  for (const Case& c : cases) EXPECT_EQ(redact_with(c.line, p), c.rewritten) << c.line;

  // A shorter spelling that begins a longer one does not cut the longer one's match short.
  const vkx::Patterns nested = make_patterns(std::vector<std::string>{"C:\\Users\\ab", "C:\\Users\\ab~c"}, "");
  EXPECT_EQ(redact_with("C:\\Users\\ab~c\\x", nested), "%USERPROFILE%\\x");
  // One spelling alone is the two-argument form.
  EXPECT_EQ(make_patterns(std::vector<std::string>{"C:\\Users\\Gamer"}, "Gamer").profiles,
            make_patterns("C:\\Users\\Gamer", "Gamer").profiles);
  EXPECT_TRUE(make_patterns(std::vector<std::string>{}, "").profiles.empty());
#ifndef _WIN32
  // Natively a folder has no other spelling.
  EXPECT_EQ(vkx::profile_forms("/home/gamer"), std::vector<std::string>{"/home/gamer"});
#endif
  EXPECT_TRUE(vkx::profile_forms("").empty());
}

TEST(Privacy, ShortValuesAreNotReplaced) {
  // A bare drive and a one-letter name would blank out ordinary text.
  EXPECT_EQ(redact("C:\\x and a b G", "C:\\", "G"), "C:\\x and a b G");
  EXPECT_EQ(redact("D:\\data g", "D:", "g"), "D:\\data g");
  // Nothing to replace: the line comes back byte for byte.
  const std::string odd("a\0b\xff\xc3", 5);
  EXPECT_EQ(redact(odd, "", ""), odd);
  // The smallest accepted values.
  EXPECT_EQ(redact("C:\\a\\b go", "C:\\a", "Go"), "%USERPROFILE%\\b <user>");
  // Replaced text is never looked at again, so "<user>" does not grow for the name "user".
  EXPECT_EQ(redact("user <user>", "", "user"), "<user> <<user>>");
  EXPECT_EQ(redact("C:\\Users\\user", "C:\\Users\\user", "user"), "%USERPROFILE%");
  // Only one of the two patterns.
  EXPECT_EQ(redact("C:\\Users\\Gamer gamer", "C:\\Users\\Gamer", ""), "%USERPROFILE% gamer");
  EXPECT_EQ(redact("C:\\Users\\Gamer gamer", "", "Gamer"), "C:\\Users\\<user> <user>");
}

TEST(Privacy, NonAsciiNames) {
  const std::string jorg = "J\xc3\xb6rg";         // Jörg
  const std::string JORG = "J\xc3\x96RG";         // JÖRG: another case of a non-ASCII letter
  const std::string profile = "C:\\Users\\" + jorg;
  struct Case {
    std::string line, rewritten;
  };
  const Case cases[] = {
      {"C:\\Users\\" + jorg + "\\x", "%USERPROFILE%\\x"},
      {"c:/users/j\xc3\xb6rg/x", "%USERPROFILE%/x"},
      {"owner " + jorg, "owner <user>"},
      {"owner j\xc3\xb6RG", "owner <user>"},  // the ASCII letters may differ in case
      {"owner " + JORG, "owner " + JORG},     // the non-ASCII one may not
      {"C:\\Users\\" + JORG + "\\x", "C:\\Users\\" + JORG + "\\x"},
      // Bytes of 128 and above are no word characters, so a name beside them stands alone.
      {"\xc3\xa9" + jorg + "\xc3\xa9", "\xc3\xa9<user>\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.line, profile, jorg), c.rewritten) << c.line;

  // A name that is itself a multi-byte character matches as a whole and never by halves.
  const std::string ae = "\xc3\xa6";  // æ, 2 bytes
  EXPECT_EQ(redact("x " + ae + " \xc3\xa6\xc3 \xa6", "", ae), "x <user> <user>\xc3 \xa6");
}

// The rewrite as first written, position by position on a lower-case copy of the whole line:
// the walk that jumps from one possible start of a match to the next must give the same text.
std::string reference_redact(const std::string& line, const vkx::Patterns& p) {
  if (p.profiles.empty() && p.user.empty()) return line;
  std::string low = line;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto holds = [&](std::size_t i, const std::string& pat) {
    return low.size() - i >= pat.size() && low.compare(i, pat.size(), pat) == 0;
  };
  auto word = [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
           b == '.';
  };
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    bool replaced = false;
    for (const std::string& pat : p.profiles) {
      if (holds(i, pat)) {
        out += "%USERPROFILE%";
        i += pat.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (!p.user.empty() && holds(i, p.user) && (i == 0 || !word(line[i - 1])) &&
        (i + p.user.size() == line.size() || !word(line[i + p.user.size()]))) {
      out += "<user>";
      i += p.user.size();
      continue;
    }
    out += line[i++];
  }
  return out;
}

TEST(Privacy, BatchedRewriteIsTheLineByLineOne) {
  const vkx::Patterns sets[] = {
      make_patterns("C:\\Users\\Gamer", "Gamer"),
      make_patterns(std::vector<std::string>{"C:\\Users\\John Smith", "C:\\Users\\JOHNSM~1"}, "John Smith"),
      make_patterns(std::vector<std::string>{"C:\\Users\\ab", "C:\\Users\\ab~c"}, "ab"),
      make_patterns("/home/Gamer", "user"),
      make_patterns("", "Go"),
      make_patterns("C:\\a", ""),
      make_patterns("C:\\Users\\J\xc3\xb6rg", "J\xc3\xb6rg"),
      make_patterns("", ""),
      // A pattern that holds a line end must not match across two lines of a joined text.
      make_patterns("C:\\Users\\x\ngo", "ab\ngo"),
  };
  std::vector<std::string> lines = {
      "",
      "line 1",
      "line 200000",
      "[3/7] Building CXX object gen/ppu/f_0001.cpp.obj",
      "C:\\Users\\Gamer",
      "c:/USERS/gamer/AppData/x.txt and C:\\Users\\Gamer\\gamer",
      "C:\\Users\\GamerB\\x",
      "C:\\Users\\Gam",  // a pattern's start at the line's end
      "C:\\Users/Gamer",
      "gamer",
      "gamergamer gamer gamer.log gamer_2 -gamer (GAMER)",
      "owner: GAMER",
      "from C:\\Users\\JOHNSM~1 to C:\\Users\\John Smith\\john smith",
      "C:\\Users\\ab~c\\x C:\\Users\\ab\\x ab ab~c",
      "/home/gamer/user <user> user",
      "go Go gO go9 \xc3\xa9go\xc3\xa9",
      "c:\\a c:\\A\\b C:\\ab",
      "J\xc3\xb6rg j\xc3\xb6RG J\xc3\x96RG c:/users/j\xc3\xb6rg/x",
      std::string("a\0gamer\xff\xc3 C:\\Users\\Gamer\0", 25),
      "nothing personal here\t\x01",
      std::string(5000, 'g') + " gamer " + std::string(5000, 'c'),
      "in ab",  // with the next line, "ab\ngo" once joined
      "go C:\\Users\\x",
      "go",
  };
  // Lines put together from pieces of every pattern, next to each other and to word characters.
  const char* pieces[] = {"C:\\Users\\", "c:/users/", "Gamer", "gAMER", "John Smith", "JOHNSM~1", "ab", "~c",
                          "/home/", "user", "go", "J\xc3\xb6rg", "\xc3\xb6", "\\", "/", "x", ".", "-", " ", "C:\\a"};
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int n = 0; n < 400; ++n) {
    std::string line;
    for (unsigned k = next() % 9; k > 0; --k) line += pieces[next() % (sizeof pieces / sizeof *pieces)];
    lines.push_back(line);
  }
  for (const vkx::Patterns& p : sets) {
    std::string expected = "kept\n";
    for (const std::string& line : lines) {
      const std::string one = reference_redact(line, p);
      EXPECT_EQ(redact_with(line, p), one) << line;
      expected += one + "\n";
    }
    std::string out = "kept\n";  // appended to, never replaced
    vkx::redact_lines_with(lines, p, out);
    EXPECT_EQ(out, expected);
    out = "kept";
    vkx::redact_lines_with({}, p, out);
    EXPECT_EQ(out, "kept");
    // The same lines joined first, rewritten in one call; a last line without its "\n" too.
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    out = "kept\n";
    vkx::redact_text_with(joined, p, out);
    EXPECT_EQ(out, expected);
    out = "kept\n";
    vkx::redact_text_with(std::string_view(joined).substr(0, joined.size() - 1), p, out);
    EXPECT_EQ(out, expected.substr(0, expected.size() - 1));
  }
}

#ifndef _WIN32
// The Windows read (UTF-16 units) is tested in tests/unit/privacy_win_test.cpp.
TEST(Privacy, EnvironmentBound) {
  const char* name = "VKMR_PRIVACY_TEST_VALUE";
  ::unsetenv(name);
  EXPECT_EQ(vkx::env_utf8(name), "");
  ::setenv(name, "", 1);
  EXPECT_EQ(vkx::env_utf8(name), "");
  const std::string longest(1023, 'x');
  ::setenv(name, longest.c_str(), 1);
  EXPECT_EQ(vkx::env_utf8(name), longest);
  ::setenv(name, (longest + "x").c_str(), 1);
  EXPECT_EQ(vkx::env_utf8(name), "");
  ::unsetenv(name);
}
#endif

}  // namespace
