/*
 * Checks that state lines and an install record read back as they were written. add_line builds up
 * text of a key, a blank and a value, lines_of takes it apart again, and has_line answers for one
 * exact line. The install record instead travels through an Ini document, its text and a second
 * parse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ini.h"
#include "records.h"

namespace records = vkx::records;
using vkx::Ini;

TEST(StateRecord, LinesReadBackAsWritten) {
  std::string r;
  records::add_line(r, "disc", "C:/Games/VK 1");
  records::add_line(r, "eboot", "");
  records::add_line(r, "collected", "ab");
  // The line feed stands between lines, not after the last, and an empty value leaves "eboot "
  // with its trailing blank.
  EXPECT_EQ(r, "disc C:/Games/VK 1\neboot \ncollected ab");
  EXPECT_EQ(records::lines_of(r),
            (std::vector<std::pair<std::string, std::string>>{{"disc", "C:/Games/VK 1"}, {"eboot", ""}, {"collected", "ab"}}));
  EXPECT_TRUE(records::lines_of("").empty());
}

TEST(StateRecord, HasLineMatchesWholeLinesOnly) {
  const std::string r = "prepared 11\nxcollected ab\ncollected abc\ncollected ab\r";
  struct Case {
    const char* key;
    const char* value;
    bool found;
  };
  const Case cases[] = {
      {"prepared", "11", true}, {"prepared", "1", false}, {"collected", "abc", true},
      {"collected", "ab", false},  // only inside "xcollected ab" and before "c" or "\r"
      {"collected", "ab\r", true},
  };
  for (const Case& c : cases) EXPECT_EQ(records::has_line(r, c.key, c.value), c.found) << c.key << " " << c.value;
}

TEST(InstallRecord, ReadsBackWhatWasWrittenAndRefusesWhatNoLineHolds) {
  Ini record = Ini::parse("# mine\n[other]\nk = v\n");
  records::write_install(record, {std::string("D:\\Games #2\\VK"), std::string("\"q\""), "1.2", std::nullopt,
                                  std::string("a\nb"), std::string(""), std::string("E:\\pup")});
  const Ini back = Ini::parse(record.text());
  const std::optional<records::InstallText> t = records::read_install(back);
  ASSERT_TRUE(t);
  // The unset value, the one with a line feed and the empty one read back alike, as "".
  EXPECT_EQ(*t, (records::InstallText{"D:\\Games #2\\VK", "\"q\"", "1.2", "", "", "", "E:\\pup"}));
  EXPECT_EQ(back.get("other", "k"), "v");
  EXPECT_FALSE(records::read_install(Ini::parse("[other]\n")));
}
