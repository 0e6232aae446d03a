// Prepare files from the window: which found update file is offered, the words of its
// questions and messages, and how text read from the player's files is shown.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "window/prepare_files.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

using Found = std::vector<std::pair<fs::path, std::string>>;

TEST(PrepareFilesWindow, TheFirstUpdateFileOf493IsOfferedAndTheOtherVersionBeforeItNamed) {
  struct Case {
    const char* name;
    Found found;
    fs::path taken;
    std::string other;
  };
  const fs::path a = L"C:\\a\\PS3UPDAT.PUP", b = L"C:\\b\\PS3UPDAT.PUP", c = L"C:\\c\\PS3UPDAT.PUP";
  const Case cases[] = {
      {"nothing found", {}, {}, ""},
      {"4.89 before 4.93", {{a, "4.89"}, {b, "4.93"}}, b, "4.89"},
      {"4.93 first", {{a, "4.93"}, {b, "4.89"}}, a, ""},
      {"two of 4.93: the first", {{a, "4.93"}, {b, "4.93"}}, a, ""},
      {"only 4.89", {{a, "4.89"}}, {}, "4.89"},
      {"the last other version before it", {{a, "4.88"}, {b, "4.89"}, {c, "4.93"}}, c, "4.89"},
      {"an unreadable one names nothing", {{a, "4.89"}, {b, ""}}, {}, "4.89"},
      {"only unreadable ones", {{a, ""}, {b, ""}}, {}, ""},
      {"versions after the taken one are not looked at", {{a, "4.93"}, {b, "4.80"}}, a, ""},
  };
  for (const Case& t : cases) {
    const FoundPup got = found_pup(t.found);
    EXPECT_EQ(got.taken, t.taken) << t.name;
    EXPECT_EQ(got.other, t.other) << t.name;
  }
}

TEST(PrepareFilesWindow, TextReadFromThePlayersFilesIsShownSafely) {
  struct Case {
    std::string in;
    std::wstring shown;
  };
  const Case cases[] = {
      {"4.93", L"4.93"},
      {"", L""},
      {"4.\xC3\xA9", L"4.\u00e9"},                    // valid UTF-8 stays
      {"\xF0\x9F\x98\x80", L"\U0001F600"},            // a four-byte sequence: a surrogate pair
      {"4.9\xFF", L"4.9\uFFFD"},                      // no UTF-8 lead byte
      {"4.9\xC3", L"4.9\uFFFD"},                      // cut short at the end
      {"\xC3" "A", L"\uFFFD" L"A"},                   // a sequence broken off: the next byte is read afresh
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                  // an overlong form
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", L"\uFFFD"},                        // one maximal start, one replacement
      {"a\tb\nc\rd", L"a b c d"},                     // line breaks and tabs as blanks
      {std::string("4\0" "93", 4), L"4\uFFFD" L"93"},  // a zero byte
      {"\x1B[31m4.93", L"\uFFFD[31m4.93"},            // an escape
      {"4\x7F" "93", L"4\uFFFD" L"93"},               // DEL
      {"4\xC2\x85" "93", L"4\uFFFD" L"93"},           // a C1 control (next line)
      {"\xE2\x80\xAE" "39.4", L"\uFFFD" L"39.4"},     // right-to-left override
      {"4\xE2\x80\xA8" "93", L"4\uFFFD" L"93"},       // line separator
      {"\xE2\x81\xA6x\xE2\x81\xA9", L"\uFFFDx\uFFFD"},  // isolates
      {"\xE2\x80\x8F", L"\uFFFD"},                    // right-to-left mark
  };
  for (const Case& c : cases) EXPECT_EQ(shown_text(c.in), c.shown) << c.in;
}

TEST(PrepareFilesWindow, TheWordsOfTheQuestionsAndMessages) {
  EXPECT_EQ(no_eboot_text(false), L"Choose the game's folder first (the one with PS3_GAME).");
  EXPECT_EQ(no_eboot_text(true),
            L"The game's folder has no PS3_GAME\\USRDIR\\EBOOT.BIN, the game itself. Choose the folder of the "
            L"complete game (the one with PS3_GAME).");
  EXPECT_EQ(found_rpcs3_text(L"C:\\RPCS3\\rpcs3.exe"),
            L"Found RPCS3:\nC:\\RPCS3\\rpcs3.exe\n\nUse it to prepare the files?");
  EXPECT_EQ(rpcs3_not_found_text(),
            L"RPCS3 was not found in the usual places. Choose your rpcs3.exe next (RPCS3 is free from "
            L"https://rpcs3.net; it is only used to decrypt your own files, once).");
  EXPECT_EQ(rpcs3_chooser_title(), L"Your RPCS3 (rpcs3.exe; get it from https://rpcs3.net): it prepares the files once");
  EXPECT_EQ(found_pup_text(L"D:\\PS3UPDAT.PUP"),
            L"Found the PS3 system software 4.93 update file:\nD:\\PS3UPDAT.PUP\n\nUse it?");
  EXPECT_EQ(pup_not_found_text(""),
            L"The PS3 system software update file PS3UPDAT.PUP was not found in the usual places. Choose it next "
            L"(version 4.93, free from https://www.playstation.com).");
  EXPECT_EQ(pup_not_found_text("4.89"),
            L"A PS3UPDAT.PUP was found, but it is system software 4.89; the port needs 4.93 "
            L"(https://www.playstation.com). Choose the right file next.");
  EXPECT_EQ(pup_chooser_title(), L"PS3 system software 4.93 update file (PS3UPDAT.PUP, from https://www.playstation.com)");
  EXPECT_EQ(wrong_pup_text(""), L"This is not a PS3 system software update file (PS3UPDAT.PUP).");
  EXPECT_EQ(wrong_pup_text("4.89"),
            L"This update file is PS3 system software 4.89; the port needs 4.93 (https://www.playstation.com).");
  // A version that holds anything is shown safely in both messages that name it.
  EXPECT_EQ(wrong_pup_text("4.\n\xFF\xE2\x80\xAE"),
            L"This update file is PS3 system software 4. \uFFFD\uFFFD; the port needs 4.93 (https://www.playstation.com).");
  EXPECT_EQ(pup_not_found_text("\x07" "4.89"),
            L"A PS3UPDAT.PUP was found, but it is system software \uFFFD" L"4.89; the port needs 4.93 "
            L"(https://www.playstation.com). Choose the right file next.");
}

}  // namespace
