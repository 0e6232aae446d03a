/*
 * Pins down the ini document: a list of raw lines, each sorted into header, key or neither, which
 * edits rewrite, insert or drop while leaving the other lines as they were. The tests move from
 * parsing and lookup to editing, to refusing input that would not read back, to quoted exact
 * values, and last to loading and saving files. Edits are often checked three ways: by the raw
 * lines, by a lookup in memory, and by parsing text() again. Sections and keys match without
 * regard to case, and text() ends its lines with CR LF whatever the input used.
 */
#include "ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "file.h"
#include "file_lock.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using test_support::TempDir;
using test_support::error_of;

std::string bytes_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

// Raw lines come without their line endings, which text() adds, so expected layouts can be written
// as plain lists.
std::vector<std::string> raws(const vkx::Ini& ini) {
  std::vector<std::string> out;
  for (const vkx::Ini::Line& l : ini.lines()) out.push_back(l.raw);
  return out;
}

using Lines = std::vector<std::string>;

struct LineCase {
  const char* raw;
  // Both flags are false for comments, blank lines and text that is neither a header nor a key.
  bool header;
  bool key;
  const char* section;  // after the line
  // The key as the parser stores it, trimmed and lower-cased; the value is trimmed but keeps its
  // case.
  const char* name;
  const char* value;
};

TEST(IniParse, ClassifiesEachLine) {
  // A header needs the whole trimmed line in brackets, so "[a] # header with a comment" is plain
  // text and opens no section. A key line splits at its first "=", which is why "k=a=b" has the
  // value "a=b". A "#" starts a comment inside a value when a space stands before it: "k = #x" is
  // empty, while "k =#x" and "a\t#x" keep the mark. A ";" makes a comment at the start of a line
  // but not within a value.
  const LineCase cases[] = {
      {"[Display]", true, false, "display", "", ""},
      {"  [ Mouse Keys ]\t", true, false, "mouse keys", "", ""},
      {"[]", true, false, "", "", ""},
      {"[a] # header with a comment", false, false, "", "", ""},
      {"[broken", false, false, "", "", ""},
      {"# a comment = not a key", false, false, "", "", ""},
      {"   ; also a comment", false, false, "", "", ""},
      {"", false, false, "", "", ""},
      {"just text", false, false, "", "", ""},
      {"Key = Value", false, true, "", "key", "Value"},
      {"  FPS\t=\t60  ", false, true, "", "fps", "60"},
      {"k=v # note", false, true, "", "k", "v"},
      {"k=v#x", false, true, "", "k", "v#x"},
      {"k = #x", false, true, "", "k", ""},
      {"k =#x", false, true, "", "k", "#x"},
      {"k = a\t#x", false, true, "", "k", "a\t#x"},
      {"k = a  # b # c", false, true, "", "k", "a"},
      {"k=a=b", false, true, "", "k", "a=b"},
      {"=v", false, true, "", "", "v"},
      {"k =", false, true, "", "k", ""},
      {"[x=1", false, true, "", "[x", "1"},
      {"MiXeD Key=Some Value", false, true, "", "mixed key", "Some Value"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.raw);
    // The added line feed gives the empty row a line to classify; parsing "" yields no lines at
    // all.
    const vkx::Ini ini = vkx::Ini::parse(std::string(c.raw) + "\n");
    ASSERT_EQ(ini.lines().size(), 1u);
    const vkx::Ini::Line& l = ini.lines()[0];
    EXPECT_EQ(l.raw, c.raw);
    EXPECT_EQ(l.is_header, c.header);
    EXPECT_EQ(l.is_key, c.key);
    EXPECT_EQ(l.section, c.section);
    EXPECT_EQ(l.key, c.name);
    EXPECT_EQ(l.value, c.value);
  }
}

TEST(IniParse, SplitsLinesAndWritesCrLf) {
  struct Case {
    const char* in;
    Lines raws;
    const char* text;
  };
  // A line feed ends a line and does not open another, so "a=1\n" is one line and "a=1\n\n" is
  // two. A last line without an ending gets one in text(), so the text can differ from the input
  // while the lines are the same.
  const Case cases[] = {
      {"", {}, ""},
      {"\n", {""}, "\r\n"},
      {"a=1", {"a=1"}, "a=1\r\n"},
      {"a=1\nb=2", {"a=1", "b=2"}, "a=1\r\nb=2\r\n"},
      {"a=1\n", {"a=1"}, "a=1\r\n"},
      {"a=1\n\n", {"a=1", ""}, "a=1\r\n\r\n"},
      {"a=1\r\nb=2\r\n", {"a=1", "b=2"}, "a=1\r\nb=2\r\n"},
      // Only one carriage return is a line ending; a lone one inside a line stays.
      {"a=1\r\r\nb\r2\n", {"a=1\r", "b\r2"}, "a=1\r\r\nb\r2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const vkx::Ini ini = vkx::Ini::parse(c.in);
    EXPECT_EQ(raws(ini), c.raws);
    EXPECT_EQ(ini.text(), c.text);
    // empty() is about lines, not keys: the input "\n" has no key and is still not empty.
    EXPECT_EQ(ini.empty(), c.raws.empty());
  }
}

TEST(IniParse, EveryLineCarriesItsSection) {
  const vkx::Ini ini = vkx::Ini::parse("# top\ntop = 1\n[One]\n\n; c\nk=v\n[TWO ]\nx\n");
  // A header line already carries the section it opens, so index 2 is "one" and not "". The name
  // is trimmed and lower-cased, which turns "[TWO ]" into "two".
  const std::vector<std::string> sections = {"", "", "one", "one", "one", "one", "two", "two"};
  ASSERT_EQ(ini.lines().size(), sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(ini.lines()[i].section, sections[i]) << i;
  EXPECT_EQ(ini.get("", "top"), "1");
  EXPECT_EQ(ini.get("one", "k"), "v");
  // The line "x" has no "=", so section two has no keys, and the lookup does not fall back to the
  // k of section one.
  EXPECT_FALSE(ini.get("two", "k"));
}

TEST(IniLookup, SectionsAndKeysIgnoreCaseValuesDoNot) {
  const vkx::Ini upper = vkx::Ini::parse("[DISPLAY]\nMODE = Borderless\n");
  EXPECT_EQ(upper.get("display", "mode"), "Borderless");
  EXPECT_EQ(upper.get("Display", "Mode"), "Borderless");
  const vkx::Ini lower = vkx::Ini::parse("[display]\nmode = borderless\n");
  EXPECT_EQ(lower.get("DISPLAY", "MODE"), "borderless");
  EXPECT_TRUE(lower.has_section("DiSpLaY"));
  EXPECT_FALSE(lower.has_section("mouse"));
  // The fallback serves a missing key; the next line finds one and ignores the "60".
  EXPECT_EQ(lower.get_or("display", "fps", "60"), "60");
  EXPECT_EQ(lower.get_or("display", "mode", "60"), "borderless");
  EXPECT_FALSE(lower.get("mode", "display"));
}

TEST(IniLookup, EmptyDocumentAndTheTopSection) {
  const vkx::Ini none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.text(), "");
  // The top section needs no header, so it exists even in a document without lines, where a named
  // section would not.
  EXPECT_TRUE(none.has_section(""));
  EXPECT_FALSE(none.get("", "x"));
  EXPECT_TRUE(none.entries("").empty());
  const vkx::Ini comments = vkx::Ini::parse("# only a comment\n\n");
  EXPECT_FALSE(comments.empty());
  EXPECT_TRUE(comments.has_section(""));
}

TEST(IniEdit, DuplicateKeys) {
  const std::string text = "[s]\nk = first\nother = x\nK = second\n[t]\nk = elsewhere\n";
  vkx::Ini ini = vkx::Ini::parse(text);
  // With duplicates the last one wins. K and k are the same key, so the lookup gives "second"
  // although its spelling differs.
  EXPECT_EQ(ini.get("s", "k"), "second");
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // entries keeps the duplicates, in document order and with lower-cased names, so a caller that
  // wants one value per key has to let later ones win.
  EXPECT_EQ(ini.entries("S"), (Entries{{"k", "first"}, {"other", "x"}, {"k", "second"}}));

  vkx::Ini changed = ini;
  // set has to change the occurrence that get reads, the last one. Rewriting the first would leave
  // get answering "second". The key keeps the spelling it has in the file, K.
  changed.set("s", "k", "third");
  EXPECT_EQ(raws(changed), (Lines{"[s]", "k = first", "other = x", "K = third", "[t]", "k = elsewhere"}));
  EXPECT_EQ(ini.text(), vkx::Ini::parse(text).text());  // the copy is independent

  // remove drops each duplicate in the section. Taking out the last alone would bring "first" back
  // as the current value. The k of section t is not touched.
  EXPECT_TRUE(ini.remove("S", "K"));
  EXPECT_EQ(raws(ini), (Lines{"[s]", "other = x", "[t]", "k = elsewhere"}));
  EXPECT_FALSE(ini.get("s", "k"));
  EXPECT_EQ(ini.get("t", "k"), "elsewhere");
}

TEST(IniEdit, RemoveKeepsHeadersAndReportsNothingMissing) {
  vkx::Ini ini = vkx::Ini::parse("[s]\n# note\nk = 1\n");
  const std::string before = ini.text();
  // The result tells whether a line was dropped; a missing key or section returns false and leaves
  // the text alone.
  EXPECT_FALSE(ini.remove("s", "missing"));
  EXPECT_FALSE(ini.remove("other", "k"));
  EXPECT_EQ(ini.text(), before);
  EXPECT_TRUE(ini.remove("s", "k"));
  EXPECT_FALSE(ini.remove("s", "k"));
  EXPECT_EQ(raws(ini), (Lines{"[s]", "# note"}));
  // Removing the last key leaves the header and the note, so the section still exists and a later
  // set can use it.
  EXPECT_TRUE(ini.has_section("s"));
}

TEST(IniEdit, SetRewritesTheLineInPlace) {
  struct Case {
    const char* line;
    const char* value;
    const char* after;
  };
  // The part up to and including "=" stays, then come one space and the new value, and the rest of
  // the old line goes, its comment included. So "  K=old   " becomes "  K= fullscreen", and an
  // empty value leaves the space at the end, as in "k\t= ".
  const Case cases[] = {
      {"k = old", "new", "k = new"},
      {"k = old # why", "new", "k = new"},
      {"  K=old   ", "fullscreen", "  K= fullscreen"},
      {"k\t=\told\t", "", "k\t= "},
      {"k = a=b", "c=d", "k = c=d"},
      {"k =", "x", "k = x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    vkx::Ini ini = vkx::Ini::parse(std::string("[s]\n") + c.line + "\n# after\n");
    ini.set("S", "K", c.value);
    EXPECT_EQ(raws(ini), (Lines{"[s]", c.after, "# after"}));
    EXPECT_EQ(ini.get("s", "k"), c.value);
    // The parse of the written text matters most for "c=d", whose second "=" must stay in the
    // value.
    EXPECT_EQ(vkx::Ini::parse(ini.text()).get("s", "k"), c.value);
  }
}

TEST(IniEdit, SetWithTheSameValueChangesNoByte) {
  vkx::Ini ini = vkx::Ini::parse("[s]\n  Key  =  v   # c\n\n");
  const std::string before = ini.text();
  // An equal value leaves the line as it is. Rewriting it would lose the spacing and the "# c"
  // although nothing had changed.
  ini.set("s", "key", "v");
  EXPECT_EQ(ini.text(), before);
  EXPECT_EQ(before, "[s]\r\n  Key  =  v   # c\r\n\r\n");
  ini.set("s", "key", "V");  // values compare exactly
  EXPECT_EQ(raws(ini)[1], "  Key  = V");
}

TEST(IniEdit, SetPlacesNewKeys) {
  struct Case {
    const char* name;
    const char* in;
    const char* section;
    Lines out;
  };
  // A new key goes below the section's last key or last header, whichever comes later, so comments
  // and blanks under it stay below. With a repeated header that is the later one, even if it has
  // no keys yet. A new section goes to the end, after a blank line unless the document is empty or
  // already ends with one. A top-level key without others to follow goes just above the first
  // header, since below it the key would belong to that section.
  const Case cases[] = {
      {"missing section after a key line",
       "[a]\nx = 1\n",
       "Display",
       {"[a]", "x = 1", "", "[Display]", "FPS = 60"}},
      {"missing section after a blank line",
       "[a]\nx = 1\n\n",
       "Display",
       {"[a]", "x = 1", "", "[Display]", "FPS = 60"}},
      {"missing section in an empty document", "", "Display", {"[Display]", "FPS = 60"}},
      {"section with only its header",
       "[display]\n[b]\ny = 2\n",
       "display",
       {"[display]", "FPS = 60", "[b]", "y = 2"}},
      {"trailing comment and blank stay below",
       "[display]\nmode = x\n# about b\n\n[b]\n",
       "display",
       {"[display]", "mode = x", "FPS = 60", "# about b", "", "[b]"}},
      {"later header of the same section",
       "[display]\na = 1\n[b]\n[DISPLAY]\n# c\n",
       "display",
       {"[display]", "a = 1", "[b]", "[DISPLAY]", "FPS = 60", "# c"}},
      {"top level above the first header",
       "# one\n# two\n\n[a]\nx = 1\n",
       "",
       {"# one", "# two", "", "FPS = 60", "[a]", "x = 1"}},
      {"top level below the last top key", "a = 1\n# c\n[a]\n", "", {"a = 1", "FPS = 60", "# c", "[a]"}},
      {"top level without any header", "# c\n\n", "", {"# c", "", "FPS = 60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vkx::Ini ini = vkx::Ini::parse(c.in);
    ini.set(c.section, "FPS", "60");
    EXPECT_EQ(raws(ini), c.out);
    EXPECT_EQ(ini.get(c.section, "fps"), "60");
    // What the document holds in memory is what a reader of its text finds.
    const vkx::Ini again = vkx::Ini::parse(ini.text());
    EXPECT_EQ(again.get(c.section, "fps"), "60");
    // Comparing all entries also catches a key that memory files under one section and a fresh
    // parse under another.
    EXPECT_EQ(again.entries(c.section), ini.entries(c.section));
  }
}

TEST(IniEdit, AddLineKeepsTheOrderOfTheCalls) {
  vkx::Ini ini = vkx::Ini::parse("[a]\nx = 1");
  // Lines added in a row continue where the last one went. If each were placed afresh below the
  // last key or header, the five would come out in reverse.
  for (const char* l : {"# one", "# two", "# three", "# four", "# five"}) ini.add_line("Menu", l);
  EXPECT_EQ(raws(ini),
            (Lines{"[a]", "x = 1", "", "[Menu]", "# one", "# two", "# three", "# four", "# five"}));
  // Comments are not keys, so cross goes right under the header, above "# one", and circle then
  // goes below cross as the last key.
  ini.set("menu", "cross", "Enter");
  ini.set("menu", "circle", "Escape");
  EXPECT_EQ(raws(ini), (Lines{"[a]", "x = 1", "", "[Menu]", "cross = Enter", "circle = Escape", "# one",
                              "# two", "# three", "# four", "# five"}));
  // Inserting keys above them must not change which section the comment lines are recorded under.
  for (const vkx::Ini::Line& l : ini.lines()) {
    if (l.raw.starts_with("# ")) {
      EXPECT_EQ(l.section, "menu");
    }
  }

  // In an existing section the lines go below its last key, in order, above a trailing note.
  vkx::Ini other = vkx::Ini::parse("[s]\nk = 1\n# trailing\n");
  other.add_line("s", "# first");
  other.add_line("s", "");
  other.add_line("s", "# third");
  EXPECT_EQ(raws(other), (Lines{"[s]", "k = 1", "# first", "", "# third", "# trailing"}));
  // Any other change ends the run: the next line goes to the section's end again.
  other.set("s", "k", "2");
  other.add_line("s", "# after the change");
  EXPECT_EQ(raws(other),
            (Lines{"[s]", "k = 2", "# after the change", "# first", "", "# third", "# trailing"}));
}

// What set refuses, it refuses before changing anything; what it takes reads back the same,
// from the document, from its text, and after a second set.
TEST(IniSafety, SetTakesOnlyWhatReadsBack) {
  struct Case {
    const char* what;
    std::string section, key, value;
    const char* error;  // nullptr: accepted
  };
  // The message names the section and key but not the refused value.
  const std::string kValue = "ini value would not read back: [s] k";
  // A value is refused when trimming or comment cutting would change it: "D:\\Games #2\\VK" would
  // read back as "D:\\Games". "#2" fails too, because set writes a space before it, while "a\t#b"
  // passes because a tab does not start a comment. For names the line itself is at stake: key "[k"
  // with value "v]" would give "[k = v]", which is a header. A "]" is refused in a section and
  // allowed inside a key.
  const Case cases[] = {
      // values
      {"a trailing comment", "s", "k", "D:\\Games #2\\VK", kValue.c_str()},
      {"a comment at the start", "s", "k", "#2", kValue.c_str()},
      {"a leading space", "s", "k", " D:\\x", kValue.c_str()},
      {"a trailing space", "s", "k", "D:\\x ", kValue.c_str()},
      {"a leading tab", "s", "k", "\tx", kValue.c_str()},
      {"a trailing form feed", "s", "k", "x\f", kValue.c_str()},
      {"a line feed", "s", "k", "a\nb = c", kValue.c_str()},
      {"a carriage return", "s", "k", "a\rb", kValue.c_str()},
      {"only spaces", "s", "k", "   ", kValue.c_str()},
      {"a hash after a letter", "s", "k", "a#b", nullptr},
      {"a hash after a tab", "s", "k", "a\t#b", nullptr},
      {"semicolons", "s", "k", ";a;b", nullptr},
      {"equals signs", "s", "k", "=a=b", nullptr},
      {"brackets", "s", "k", "[x]", nullptr},
      {"quotes", "s", "k", "\"q\"", nullptr},
      {"inner spaces", "s", "k", "a  b", nullptr},
      {"empty", "s", "k", "", nullptr},
      // keys
      {"a key with =", "s", "a=b", "v", "ini name would not read back: a=b"},
      {"a key starting with #", "s", "#k", "v", "ini name would not read back: #k"},
      {"a key starting with ;", "s", ";k", "v", "ini name would not read back: ;k"},
      {"a key starting with [", "s", "[k", "v]", "ini name would not read back: [k"},
      {"a key with a leading space", "s", " k", "v", "ini name would not read back:  k"},
      {"a key with a trailing tab", "s", "k\t", "v", "ini name would not read back: k\t"},
      {"a key with a line feed", "s", "k\nx", "v", "ini name would not read back: k\nx"},
      {"a key with a carriage return", "s", "k\r", "v", "ini name would not read back: k\r"},
      {"a key with inner # and ]", "s", "a #b]", "v", nullptr},
      {"a key with inner spaces and case", "s", "Mixed Key", "v", nullptr},
      {"an empty key", "s", "", "v", nullptr},
      // sections
      {"a section with ]", "a]b", "k", "v", "ini name would not read back: a]b"},
      {"a section starting with [", "[s", "k", "v", "ini name would not read back: [s"},
      {"a section starting with #", "#s", "k", "v", "ini name would not read back: #s"},
      {"a section starting with ;", ";s", "k", "v", "ini name would not read back: ;s"},
      {"a section with =", "s=1", "k", "v", "ini name would not read back: s=1"},
      {"a section with a trailing space", "s ", "k", "v", "ini name would not read back: s "},
      {"a section with a line feed", "s\n[t", "k", "v", "ini name would not read back: s\n[t"},
      {"a section with inner # and [", "s #1 [x", "k", "v", nullptr},
      {"the top section", "", "k", "v", nullptr},
  };
  // Here k exists with a comment behind it, so set has to replace a line; in the other two texts
  // it has to insert one, and in the empty one also the section.
  const std::string base = "# top\ntop = 1\n[s]\nk = old # note\n[t]\nx = 1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Into a document that has the key, one that lacks it, and an empty one.
    for (const std::string& text : {base, std::string("[t]\nx = 1\n"), std::string()}) {
      vkx::Ini ini = vkx::Ini::parse(text);
      const std::string before = ini.text();
      const std::string error = error_of([&] { ini.set(c.section, c.key, c.value); });
      if (c.error) {
        EXPECT_EQ(error, c.error);
        // A refusal must come before a header or blank line is inserted; otherwise the two texts
        // without section s would show the difference.
        EXPECT_EQ(ini.text(), before);
        EXPECT_EQ(vkx::Ini::parse(ini.text()).lines().size(), ini.lines().size());
        continue;
      }
      ASSERT_EQ(error, "no error");
      EXPECT_EQ(ini.get(c.section, c.key), c.value);
      const vkx::Ini again = vkx::Ini::parse(ini.text());
      EXPECT_EQ(again.get(c.section, c.key), c.value);
      EXPECT_EQ(again.text(), ini.text());
      // The neighbour x in section t has to survive each accepted edit. The empty text has no such
      // key, so there the lookup must find nothing.
      EXPECT_EQ(again.get("t", "x"), text.empty() ? std::nullopt : std::optional<std::string>("1"));
      vkx::Ini twice = again;
      // Setting the same value on the parsed text must be a no-op, so saving settings repeatedly
      // does not make the file drift.
      twice.set(c.section, c.key, c.value);
      EXPECT_EQ(twice.text(), ini.text());
    }
  }
}

TEST(IniSafety, AddLineTakesOnlyPlainLines) {
  // Accepted are lines the parser sorts as neither key nor header. "# [x] = y" passes because the
  // leading "#" makes it a comment, and "[broken" because it lacks the closing bracket.
  for (const char* line : {"# note", "; note", "", "   ", "just text", "[broken", "# [x] = y"}) {
    vkx::Ini ini = vkx::Ini::parse("[s]\nk = 1\n");
    ini.add_line("s", line);
    const vkx::Ini again = vkx::Ini::parse(ini.text());
    // Three lines, the two from before and the new one, show that the added text was not split or
    // lost.
    ASSERT_EQ(again.lines().size(), 3u) << line;
    EXPECT_EQ(again.lines()[2].raw, line);
    EXPECT_FALSE(again.lines()[2].is_key || again.lines()[2].is_header) << line;
    EXPECT_EQ(again.get("s", "k"), "1");
  }
  // These would change what a reader finds: a second k, a new section, or a key hidden behind a
  // line feed. Blanks around "[s]" do not make it less of a header. A carriage return is refused
  // as well.
  for (const char* line : {"k = 2", "x=", "[other]", "  [s] ", "# a\nk = 2", "# a\r"}) {
    vkx::Ini ini = vkx::Ini::parse("[s]\nk = 1\n");
    EXPECT_EQ(error_of([&] { ini.add_line("s", line); }), std::string("ini line would not read back: ") + line);
    EXPECT_EQ(ini.text(), "[s]\r\nk = 1\r\n");
  }
  vkx::Ini ini;
  // The section name is checked before the section is made, so the empty document gains no header.
  EXPECT_EQ(error_of([&] { ini.add_line("a]", "# x"); }), "ini name would not read back: a]");
  EXPECT_TRUE(ini.empty());
}

// Values of any text without a line break come back exactly through set_exact/get_exact.
TEST(IniExact, EveryValueComesBack) {
  struct Case {
    std::string value;
    std::string line;  // the key line set_exact writes
  };
  // Values are written plain where that reads back, and in quotes otherwise. Inside quotes each
  // quote is doubled, so a single quote mark becomes four: the outer pair and the doubled one. A
  // value that starts with a quote is quoted as well, since get_exact would take the outer quotes
  // of "quoted" for its own and drop them. In a"b the quote is not at the start, so it stays
  // plain.
  const Case cases[] = {
      {"D:\\Games\\VK", "k = D:\\Games\\VK"},
      {"D:\\Games #2\\VK", "k = \"D:\\Games #2\\VK\""},
      {"#2", "k = \"#2\""},
      {" D:\\lead", "k = \" D:\\lead\""},
      {"D:\\trail ", "k = \"D:\\trail \""},
      {"  ", "k = \"  \""},
      {"\tx\t", "k = \"\tx\t\""},
      {"D:\\a;b=c", "k = D:\\a;b=c"},
      {";x", "k = ;x"},
      {"a#b", "k = a#b"},
      {"say \"hi\" # there", "k = \"say \"\"hi\"\" # there\""},
      {"\"quoted\"", "k = \"\"\"quoted\"\"\""},
      {"\"", "k = \"\"\"\""},
      {"a\"b", "k = a\"b"},
      {"", "k = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The first text makes set_exact replace a commented line, the second makes it create the
    // section and key.
    for (const std::string& text : {std::string("[s]\nk = old # note\n[t]\n"), std::string()}) {
      vkx::Ini ini = vkx::Ini::parse(text);
      ini.set_exact("s", "k", c.value);
      EXPECT_EQ(ini.get_exact("s", "k"), c.value);
      const vkx::Ini again = vkx::Ini::parse(ini.text());
      EXPECT_EQ(again.get_exact("S", "K"), c.value);
      EXPECT_EQ(again.text(), ini.text());
      std::vector<std::string> lines = raws(again);
      // The line is searched for because its position differs between the two starting texts.
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ini.text();
      // The same value again changes no byte, and the same file saved again stays as it is.
      vkx::Ini twice = again;
      twice.set_exact("s", "k", c.value);
      EXPECT_EQ(twice.text(), ini.text());
    }
  }
  vkx::Ini ini = vkx::Ini::parse("[s]\nk = 1\n");
  // Quotes cannot rescue a line break, because a quoted value does not run on over several lines.
  for (const char* bad : {"a\nb", "a\r", "\n"})
    EXPECT_EQ(error_of([&] { ini.set_exact("s", "k", bad); }), "ini value would not read back: [s] k");
  EXPECT_EQ(error_of([&] { ini.set_exact("s", "#k", "x"); }), "ini name would not read back: #k");
  EXPECT_EQ(ini.text(), "[s]\r\nk = 1\r\n");
}

TEST(IniExact, ReadsWhatAPlayerWrites) {
  struct Case {
    const char* line;
    std::optional<std::string> exact;
  };
  // Quotes count when the value opens with one and a closing quote ends it, with at most blanks or
  // a comment behind. So "\"x\"#note" gives x, although plain text needs a space before the "#".
  // Otherwise the text comes back as written, quotes included: "\"a\" b" has more text after the
  // closing quote, and in "\"a\"\"" the last two quotes are one doubled quote, which leaves the
  // value unclosed.
  const Case cases[] = {
      {"k = plain # note", "plain"},
      {"k = \"D:\\Games #2\" # note", "D:\\Games #2"},
      {"k =\t\"x\"\t", "x"},
      {"k=\"x\"#note", "x"},
      {"k = \"a\"\"b\"", "a\"b"},
      {"k = \"\"", ""},
      {"k = \"unclosed", "\"unclosed"},
      {"k = \"a\" b", "\"a\" b"},
      {"k = \"a\"\"", "\"a\"\""},
      {"k = a \"b\"", "a \"b\""},
      {"k = \"\"\"", "\"\"\""},
      {"other = 1", std::nullopt},
  };
  for (const Case& c : cases) {
    const vkx::Ini ini = vkx::Ini::parse(std::string("[s]\n") + c.line + "\n");
    EXPECT_EQ(ini.get_exact("s", "k"), c.exact) << c.line;
  }
  // The last occurrence counts, as for get.
  EXPECT_EQ(vkx::Ini::parse("k = \"a\"\nk = \"b #\"\n").get_exact("", "k"), "b #");
}

class IniFile : public ::testing::Test {
 protected:
  TempDir dir_;
};

// A missing file, or even a missing folder above it, is not an error: callers get an empty
// document they can fill and save.
TEST_F(IniFile, MissingFileLoadsEmpty) {
  const vkx::Ini ini = vkx::Ini::load(dir_ / "missing.ini");
  EXPECT_TRUE(ini.empty());
  EXPECT_EQ(ini.text(), "");
  EXPECT_TRUE(vkx::Ini::load(dir_ / "no" / "such" / "folder.ini").empty());
}

TEST_F(IniFile, LoadDropsTheByteOrderMarkAndSaveWritesCrLf) {
  const fs::path p = dir_ / "settings.ini";
  // If the mark stayed in the text, the first line would not begin with "[" and would be no
  // header, and fps would land in the top section. The input also has bare line feeds and no final
  // one, so the save below shows both being normalized.
  vkx::write_text(p, "\xEF\xBB\xBF[display]\nfps = 30\nmode = windowed");
  vkx::Ini ini = vkx::Ini::load(p);
  EXPECT_EQ(ini.lines()[0].raw, "[display]");
  EXPECT_EQ(ini.get("display", "fps"), "30");
  ini.save(p);
  EXPECT_EQ(bytes_of(p), "[display]\r\nfps = 30\r\nmode = windowed\r\n");
  // A byte order mark that is not at the very start is ordinary text.
  vkx::write_text(p, "a = \xEF\xBB\xBFx\n");
  EXPECT_EQ(vkx::Ini::load(p).get("", "a"), "\xEF\xBB\xBFx");
}

// Builds the bytes of a UTF-16 file: a byte order mark, then each 16-bit unit in the chosen order.
// The letter A becomes 41 00 in little endian and 00 41 in big endian. Bytes are appended one at a
// time, so the zero bytes are kept.
std::string utf16(const std::u16string& text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little_endian ? lo : hi;
    out += little_endian ? hi : lo;
  }
  return out;
}

TEST_F(IniFile, Utf16WithAByteOrderMarkReadsAsTextAndSavesAsUtf8) {
  const fs::path p = dir_ / "launcher.ini";
  // U+00FC, U+20AC and U+1F3AE (a surrogate pair) in a path.
  const std::u16string text = u"; notes\r\n[Paths]\r\ndisc = D:\\Spiele\\\u00fc \u20ac \U0001F3AE\r\nsim60 = 1";
  const std::string utf8 = "; notes\r\n[Paths]\r\ndisc = D:\\Spiele\\\xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAE\r\nsim60 = 1\r\n";
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little endian" : "big endian");
    vkx::write_text(p, utf16(text, little));
    vkx::Ini ini = vkx::Ini::load(p);
    EXPECT_EQ(ini.get("paths", "disc"), "D:\\Spiele\\\xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAE");
    EXPECT_EQ(ini.get("paths", "sim60"), "1");
    // The document holds UTF-8 once loaded, with the line ending the last input line lacked.
    EXPECT_EQ(ini.text(), utf8);
    ini.set("paths", "sim60", "0");
    ini.save(p);
    // The original encoding is not kept: the save writes UTF-8 without a byte order mark, and the
    // text outside the edited line is the same.
    EXPECT_EQ(bytes_of(p), "; notes\r\n[Paths]\r\ndisc = D:\\Spiele\\\xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAE\r\nsim60 = 0\r\n");
  }
  // A lone surrogate keeps its code point (bytes that are no valid UTF-8, so a reader that
  // checks sees that value as unreadable); an odd last byte is no unit.
  vkx::write_text(p, utf16(u"a = x\xD800y\r\nb = 2\r\n", true) + "\x41");
  const vkx::Ini odd = vkx::Ini::load(p);
  EXPECT_EQ(odd.get("", "a"), "x\xED\xA0\x80y");
  EXPECT_EQ(odd.get("", "b"), "2");
  EXPECT_EQ(odd.lines().size(), 2u);
  // Only at the very start is it a byte order mark.
  vkx::write_text(p, "a = \xFF\xFE\n");
  // In the middle of a file the two bytes stay as they are, and the rest is not read as UTF-16.
  EXPECT_EQ(vkx::Ini::load(p).get("", "a"), "\xFF\xFE");
}

TEST_F(IniFile, LoadOfAFolderCannotRead) {
  const fs::path p = dir_ / "folder.ini";
  fs::create_directory(p);
  // The path exists but cannot be read, so this must not pass for a missing file; an empty
  // document saved later would hide the problem.
  EXPECT_EQ(error_of([&] { vkx::Ini::load(p); }), "cannot read " + vkx::utf8_of(p));
}

TEST_F(IniFile, SaveCreatesFoldersAndReplacesWithoutLeftovers) {
  const fs::path p = dir_ / "new" / "deeper" / "launcher.ini";
  vkx::Ini ini;
  ini.set("paths", "disc", "D:\\Games\\Kessmare");
  ini.save(p);
  EXPECT_EQ(bytes_of(p), "[paths]\r\ndisc = D:\\Games\\Kessmare\r\n");
  ini.set("paths", "disc", "E:\\x");
  ini.save(p);
  EXPECT_EQ(bytes_of(p), "[paths]\r\ndisc = E:\\x\r\n");
  // One entry in the folder means that the temporary file was moved over the target and not left
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
  // A stale temporary file from an interrupted save is overwritten and gone afterwards.
  const fs::path tmp = vkx::temp_path(p);
  // The stale text is longer than the new document, 35 bytes against 22, so writing without
  // truncating would carry its tail into the saved file.
  vkx::write_text(tmp, "stale stale stale stale stale stale");
  ini.save(p);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(vkx::Ini::load(p).text(), ini.text());
}

TEST_F(IniFile, SaveFailuresLeaveTheTargetAsItWas) {
  // The target is a folder that holds a file: the final move fails.
  const fs::path folder = dir_ / "taken.ini";
  // write_text creates "taken.ini" as the parent folder. With a file inside it, the folder cannot
  // be replaced by a file.
  vkx::write_text(folder / "inside.txt", "keep");
  vkx::Ini ini = vkx::Ini::parse("k = v\n");
  const std::string e = error_of([&] { ini.save(folder); });
  // The error number comes from the system and differs between platforms, so the test checks the
  // text around it and that it is not zero. stoul stops reading at the closing bracket.
  const std::string prefix = "cannot replace " + vkx::utf8_of(folder) + " (error ";
  ASSERT_EQ(e.substr(0, prefix.size()), prefix) << e;
  EXPECT_EQ(e.back(), ')');
  EXPECT_GT(std::stoul(e.substr(prefix.size())), 0u);
  const fs::path tmp = vkx::temp_path(folder);
  // After a failed move save has to delete its temporary file itself, since the move did not take
  // it away.
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(bytes_of(folder / "inside.txt"), "keep");

  // The temporary file cannot be created: a folder of that name stands there.
  const fs::path target = dir_ / "blocked.ini";
  vkx::write_text(target, "old = 1\r\n");
  const fs::path blocked = vkx::temp_path(target);
  fs::create_directory(blocked);
  // The message names the temporary path, not the target, because that is the file that could not
  // be created.
  EXPECT_EQ(error_of([&] { ini.save(target); }), "cannot create " + vkx::utf8_of(blocked));
  // The target is replaced only by the final move, so a failure before it leaves the old settings
  // readable.
  EXPECT_EQ(bytes_of(target), "old = 1\r\n");
  EXPECT_TRUE(fs::is_directory(blocked));  // not ours to remove
}

TEST_F(IniFile, SaveInsideAProtectedTreeIsRefused) {
  const fs::path root = dir_ / "Game Files";
  vkx::add_protected_root(root);
  const fs::path p = root / "sub" / "settings.ini";
  const vkx::Ini ini = vkx::Ini::parse("a = 1\n");
  EXPECT_EQ(error_of([&] { ini.save(p); }),
            "refusing to write inside protected read-only tree: " + vkx::utf8_of(p));
  // The refusal has to come before save creates folders, or the root would now exist.
  EXPECT_FALSE(fs::exists(root));
  // Its temporary file would lie inside the tree too: refused before anything is written.
  const fs::path beside = dir_ / "Game Files.ini";
  const fs::path tmp = vkx::temp_path(beside);
  // Registering the temporary path itself makes the two checks differ: "Game Files.ini" is not
  // inside "Game Files" and may be written, but its temporary file may not. Guarding the target
  // alone would let this save through.
  vkx::add_protected_root(tmp);
  EXPECT_EQ(error_of([&] { ini.save(beside); }),
            "refusing to write inside protected read-only tree: " + vkx::utf8_of(tmp));
  EXPECT_FALSE(fs::exists(beside));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(IniFile, LoadedDocumentsAreIndependent) {
  const fs::path p = dir_ / "a.ini";
  vkx::write_text(p, "[s]\nk = 1\n");
  vkx::Ini one = vkx::Ini::load(p);
  const vkx::Ini two = vkx::Ini::load(p);
  // The second document was loaded before this change and must not see it, so loads of one path
  // cannot share their lines.
  one.set("s", "k", "2");
  EXPECT_EQ(two.get("s", "k"), "1");
  EXPECT_EQ(vkx::Ini::load(p).get("s", "k"), "1");  // nothing is written before save
}

}  // namespace
