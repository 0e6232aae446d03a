// The window's rules as functions of values: buttons, the idle status line, the game data row.
#include <gtest/gtest.h>

#include "base/text.h"
#include "window/rules.h"

namespace {

using namespace launcher;

// Pins down what the launcher window shows and accepts, mostly with tables of inputs and exact
// results. For the buttons, the idle line and the game data row, each table row changes a copy of
// a base set of facts; rows that set several facts at once settle which one wins. Typed folders
// pass through typed_path, whose result box_changed then weighs against the folder held and the
// row's status. The texts are compared word for word, so a new wording in the rules needs the same
// change here.
TEST(Rules, SizeText) {
  // Sizes are rounded, not cut: 1023 bytes read 1 KB, and 4080218931, a fraction of a byte under
  // 3.8 times 2^30, reads 3.8 GB. The unit is chosen before rounding, so one byte less than 1 MB
  // reads 1024 KB. Gigabytes get one decimal.
  struct Case {
    std::uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 KB"},
      {1023, L"1 KB"},
      {(1u << 20) - 1, L"1024 KB"},
      {1u << 20, L"1 MB"},
      {(1ull << 30) - 1, L"1024 MB"},
      {1ull << 30, L"1.0 GB"},
      {1932735283, L"1.8 GB"},
      {4080218931, L"3.8 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// Set up possible: inputs good, a good game data folder, nothing running, not built yet.
ButtonFacts ready_to_set_up() {
  // The table below starts from these facts, so a row names just what differs. Changing a fact
  // here changes the meaning of every row.
  ButtonFacts f;
  f.inputs_ok = f.data_ok = f.data_set = true;
  return f;
}

TEST(Rules, ButtonsBeforeTheFirstCheck) {
  // Differs from ready_to_set_up in that inputs_ok is not set: Set up is shown but cannot be
  // pressed.
  ButtonFacts f;
  f.data_ok = f.data_set = true;
  ButtonView v = button_view(f);
  EXPECT_FALSE(v.prep_shown) << "Prepare files waits for a stored check";
  EXPECT_TRUE(v.setup_shown);
  EXPECT_FALSE(v.setup_enabled);
  EXPECT_FALSE(v.play_enabled);
  EXPECT_FALSE(v.cancel_shown);
  EXPECT_FALSE(v.progress_shown);
  EXPECT_TRUE(v.folders_enabled);
  EXPECT_TRUE(v.display_enabled);
  EXPECT_TRUE(v.idle);
}

TEST(Rules, ButtonsFollowTheState) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(ButtonFacts&);
    // The rows give these values as 0 or 1 in this order. Shown and enabled are separate: in the
    // "built" row Set up is hidden yet still enabled, and with files missing during play Prepare
    // files is shown but disabled.
    bool prep_shown, prep_enabled, setup_shown, setup_enabled, cancel, progress, play, folders, display,
        resolution, idle;
  } cases[] = {
      {"ready to set up", [](ButtonFacts&) {}, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1},
      {"built", [](ButtonFacts& f) { f.ready = true; }, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1},
      {"files missing", [](ButtonFacts& f) { f.files_missing = true; f.inputs_ok = false; },
       1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1},
      {"game data inside the game folder", [](ButtonFacts& f) { f.data_ok = false; },
       0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
      {"a game data folder the build cannot use", [](ButtonFacts& f) { f.data_usable = false; },
       0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
      {"no game data folder", [](ButtonFacts& f) { f.data_ok = f.data_set = false; },
       0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1},
      {"set up runs", [](ButtonFacts& f) { f.setup_running = true; }, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0},
      {"prepare files runs", [](ButtonFacts& f) { f.prep_running = true; f.files_missing = true; },
       0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {"removing", [](ButtonFacts& f) { f.removing = true; f.ready = true; }, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1},
      {"playing", [](ButtonFacts& f) { f.playing = true; f.ready = true; }, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"playing, files missing", [](ButtonFacts& f) { f.playing = true; f.files_missing = true; },
       1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"borderless", [](ButtonFacts& f) { f.borderless = true; }, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1},
      {"built, inputs changed", [](ButtonFacts& f) { f.ready = true; f.inputs_ok = false; },
       0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that no change carries over to the next.
    ButtonFacts f = ready_to_set_up();
    c.change(f);
    ButtonView v = button_view(f);
    EXPECT_EQ(v.prep_shown, c.prep_shown) << c.what;
    EXPECT_EQ(v.prep_enabled, c.prep_enabled) << c.what;
    EXPECT_EQ(v.setup_shown, c.setup_shown) << c.what;
    EXPECT_EQ(v.setup_enabled, c.setup_enabled) << c.what;
    EXPECT_EQ(v.cancel_shown, c.cancel) << c.what;
    EXPECT_EQ(v.progress_shown, c.progress) << c.what;
    EXPECT_EQ(v.play_enabled, c.play) << c.what;
    // The folders are locked while Set up, Prepare files, a removal or the game runs; the display
    // choices stay open in the first three and close during play.
    EXPECT_EQ(v.folders_enabled, c.folders) << c.what;
    EXPECT_EQ(v.display_enabled, c.display) << c.what;
    // Borderless turns off the resolution alone. Without a game data folder, or during play, the
    // display choices go as well.
    EXPECT_EQ(v.resolution_enabled, c.resolution) << c.what;
    // Idle is false just while Set up or Prepare files runs; removing the game data and playing
    // still count as idle.
    EXPECT_EQ(v.idle, c.idle) << c.what;
    // At most one of the three buttons that share a place.
    EXPECT_LE(int(v.prep_shown) + int(v.setup_shown) + int(v.cancel_shown), 1) << c.what;
  }
}

TEST(Rules, IdleStatusInItsOrder) {
  // The rows fix this order: a note, removing, ready, data in a game folder, an unusable folder,
  // too little space, no game folder, files missing, wrong inputs, and last the two Set up texts.
  // Many rows also set a fact from further down, to show that it loses.
  IdleFacts base;  // Set up can run: the fallback text
  base.data_ok = base.disc_set = base.inputs_ok = true;
  base.free = 100ull << 30;
  // Reads 3.8 GB in the texts. The row with 3 GB free falls short of it, while the base with 100
  // GB does not.
  base.needed = 4080218931;
  struct Case {
    const char* what;
    void (*change)(IdleFacts&);
    // Empty for a ready game and for wrong inputs: the idle line then stays blank, even if an
    // earlier build exists.
    std::wstring text;
  } cases[] = {
      {"fresh", [](IdleFacts&) {}, L"Set up builds the game once (a few minutes)."},
      {"built before", [](IdleFacts& f) { f.has_build = true; },
       L"Set up updates the game to version 0.1.1 (it rebuilds only what changed)."},
      {"a note wins", [](IdleFacts& f) { f.note = L"Set up failed."; f.removing = f.ready = true; f.data_ok = false; },
       L"Set up failed."},
      {"removing", [](IdleFacts& f) { f.removing = true; f.ready = true; }, L"Removing the game data..."},
      {"ready", [](IdleFacts& f) { f.ready = true; f.data_ok = false; }, L""},
      {"game data in a game folder", [](IdleFacts& f) { f.data_ok = false; f.free = 0; f.unusable = L"unusable"; },
       L"The game data cannot go into a game folder: Change... beside Game data chooses another place."},
      {"a folder the build cannot use", [](IdleFacts& f) { f.unusable = L"Why, and what works."; f.free = 0; },
       L"Why, and what works."},
      {"not enough space", [](IdleFacts& f) { f.free = 3ull << 30; f.disc_set = false; },
       L"Not enough space: Set up needs 3.8 GB, the drive has 3.0 GB. Change... beside Game data chooses another place."},
      {"no game folder", [](IdleFacts& f) { f.disc_set = false; f.files_missing = true; },
       L"Choose the game's folder: the copy of your disc, the folder with PS3_GAME in it."},
      {"files missing", [](IdleFacts& f) { f.files_missing = true; f.inputs_ok = false; },
       L"Prepare files makes the decrypted files with your RPCS3 (rpcs3.net) and the PS3 update file "
       L"PS3UPDAT.PUP 4.93 (playstation.com); or Browse... chooses files you decrypted yourself."},
      {"inputs wrong", [](IdleFacts& f) { f.inputs_ok = false; f.has_build = true; }, L""},
  };
  for (const Case& c : cases) {
    IdleFacts f = base;
    c.change(f);
    EXPECT_EQ(idle_text(f), c.text) << c.what;
  }
}

TEST(Rules, GameDataRow) {
  // A folder inside a game folder wins over an unusable one, and both win over a risky place. A
  // risk in turn hides the sizes, unless place_kept is set: then the row reads as if there were no
  // risk.
  DataRowFacts base;
  base.data_ok = true;
  base.free = 50ull << 30;
  base.needed = 4080218931;
  struct Case {
    const char* what;
    void (*change)(DataRowFacts&);
    std::wstring text;
    // Expected from data_row_bad, which works from separate values rather than from the text. The
    // two functions must agree, so every row checks both.
    bool bad;
  } cases[] = {
      {"fresh", [](DataRowFacts&) {}, L"Set up puts about 3.8 GB here; 50.0 GB free on that drive.", false},
      {"inside a game folder", [](DataRowFacts& f) { f.data_ok = false; f.risk = Risk::Downloads; },
       L"Inside a game folder: Change... chooses another place.", true},
      {"downloads", [](DataRowFacts& f) { f.risk = Risk::Downloads; f.has_install = true; },
       L"In Downloads: Windows' cleanup can delete files there (Change...).", true},
      {"cloud", [](DataRowFacts& f) { f.risk = Risk::Cloud; },
       L"In a cloud-synced folder (OneDrive): gigabytes to upload (Change...).", true},
      {"temp", [](DataRowFacts& f) { f.risk = Risk::Temp; },
       L"In a temporary folder, which Windows empties (Change...).", true},
      {"kept in downloads", [](DataRowFacts& f) { f.risk = Risk::Downloads; f.place_kept = true; },
       L"Set up puts about 3.8 GB here; 50.0 GB free on that drive.", false},
      {"install not counted yet", [](DataRowFacts& f) { f.has_install = true; f.bytes = 7; },
       L"50.0 GB free on that drive.", false},
      {"install counted", [](DataRowFacts& f) { f.has_install = f.counted = true; f.bytes = 5ull << 29; },
       L"Holds 2.5 GB; 50.0 GB free on that drive.", false},
      {"the build cannot use it", [](DataRowFacts& f) { f.unusable = L"Its drive does not exist (Change...)."; f.has_install = true; },
       L"Its drive does not exist (Change...).", true},
      {"inside a game folder wins", [](DataRowFacts& f) { f.data_ok = false; f.unusable = L"unusable"; },
       L"Inside a game folder: Change... chooses another place.", true},
  };
  // An install's size appears only once it is counted: the row with 7 bytes and no count shows
  // free space alone, while 5 times 2^29 bytes, counted, read 2.5 GB.
  for (const Case& c : cases) {
    DataRowFacts f = base;
    c.change(f);
    EXPECT_EQ(data_row_text(f), c.text) << c.what;
    // The second argument means that the build can use the folder, so an empty `unusable` text is
    // passed as true.
    EXPECT_EQ(data_row_bad(f.data_ok, f.unusable.empty(), f.risk, f.place_kept), c.bad) << c.what;
  }
}

// Both refusals must match the rules' own wording exactly: they are compared with what typed_path
// returns and also stand in the Status values that is_refusal has to recognise.
const std::string kNotFull = "Not a full path: type it from the drive on, such as D:\\Games.";
const std::string kNoPath = "Not a folder path: longer than any path Windows allows.";

TEST(Rules, TypedPaths) {
  // The drive part "C:\" takes 3 units, so this path is exactly kLongestPath units long and is
  // accepted; one more unit is refused.
  const std::wstring longest = L"C:\\" + std::wstring(kLongestPath - 3, L'x');
  // Blanks go first, then a quote at either end, then blanks inside the quotes. A relative path
  // stays in the box for correction but gives no folder, whereas a path that is too long is also
  // cleared from the box. An empty text is no error: it gives no folder and no refusal.
  struct Case {
    std::wstring typed;
    std::wstring text;    // what the box shows afterwards
    std::wstring folder;  // what is used
    std::string refusal;
  } cases[] = {
      {L"D:\\Games\\VK", L"D:\\Games\\VK", L"D:\\Games\\VK", ""},
      {L"", L"", L"", ""},
      {L" \t ", L"", L"", ""},
      // Explorer's "Copy as path", pasted with blanks or a line break around it.
      {L"\"D:\\Games\\VK\"", L"D:\\Games\\VK", L"D:\\Games\\VK", ""},
      {L"  \"D:\\Games #2\\VK\"\r\n", L"D:\\Games #2\\VK", L"D:\\Games #2\\VK", ""},
      {L"\" D:\\Games\\VK \"", L"D:\\Games\\VK", L"D:\\Games\\VK", ""},
      {L"\t D:\\Games\\VK  ", L"D:\\Games\\VK", L"D:\\Games\\VK", ""},
      {L"\"\"", L"", L"", ""},
      // Blanks inside the path and names beginning with a blank stay.
      {L"D:\\My Games\\ VK", L"D:\\My Games\\ VK", L"D:\\My Games\\ VK", ""},
      // A quote at one end only, as a selection that missed the other gives.
      {L"\"D:\\Games", L"D:\\Games", L"D:\\Games", ""},
      {L"D:\\Games\" ", L"D:\\Games", L"D:\\Games", ""},
      {L"\"", L"", L"", ""},
      {L"d:/games", L"d:/games", L"d:/games", ""},
      {L"Z:\\", L"Z:\\", L"Z:\\", ""},
      {L"\\\\server\\share\\VK", L"\\\\server\\share\\VK", L"\\\\server\\share\\VK", ""},
      {L"\\\\?\\D:\\Games", L"\\\\?\\D:\\Games", L"\\\\?\\D:\\Games", ""},
      // Relative: to the current folder, the current drive's root or drive D:'s current folder.
      {L"Games\\VK", L"Games\\VK", L"", kNotFull},
      {L".\\VK", L".\\VK", L"", kNotFull},
      {L"..\\VK", L"..\\VK", L"", kNotFull},
      {L"\\", L"\\", L"", kNotFull},
      {L"\\Games\\VK", L"\\Games\\VK", L"", kNotFull},
      {L"D:Games", L"D:Games", L"", kNotFull},
      {L"D:", L"D:", L"", kNotFull},
      {L"1:\\Games", L"1:\\Games", L"", kNotFull},
      // The longest path there is, and one unit more: no path, and not kept in the box.
      {longest, longest, longest, ""},
      {longest + L"x", L"", L"", kNoPath},
      {L"\"" + longest + L"x\"", L"", L"", kNoPath},
      {L"C:\\" + std::wstring(20'000'000, L'x'), L"", L"", kNoPath},
  };
  for (const Case& c : cases) {
    const TypedPath t = typed_path(c.typed);
    // The label takes at most 40 units, because one row types a path of more than 20 million.
    const std::string what = narrow(c.typed.substr(0, 40));
    EXPECT_EQ(t.text, c.text) << what;
    EXPECT_EQ(t.folder.native(), c.folder) << what;
    EXPECT_EQ(t.refusal, c.refusal) << what;
  }
}

TEST(Rules, WhenLeavingABoxChangesSomething) {
  // `unchecked` is a row without a result. `other_bad` is a Bad verdict that does not come from
  // typing, so it must not count as a refusal.
  const Status unchecked{}, ok{Verdict::Ok, "fine"}, not_full{Verdict::Bad, kNotFull},
      no_path{Verdict::Bad, kNoPath}, other_bad{Verdict::Bad, "Not a PS3 game folder: PS3_GAME\\PARAM.SFO is missing."};
  EXPECT_TRUE(is_refusal(not_full));
  EXPECT_TRUE(is_refusal(no_path));
  EXPECT_FALSE(is_refusal(other_bad));
  // The refusal's text alone is not enough; the verdict must be Bad too.
  EXPECT_FALSE(is_refusal(Status{Verdict::Warn, kNotFull}));
  // A usable path counts as a change when it differs from the held folder as text, so a closing
  // backslash is enough. A refused one is no change once nothing is held and the row already shows
  // that same refusal.
  struct Case {
    const wchar_t* typed;
    // The folder in use before the box is left; empty when there is none, as after a refusal.
    const wchar_t* held;
    Status row;
    bool changed;
  } cases[] = {
      {L"D:\\VK", L"D:\\VK", ok, false},
      {L"\"D:\\VK\"", L"D:\\VK", ok, false},  // the same folder, only quoted
      {L"D:\\VK\\", L"D:\\VK", ok, true},     // another spelling is a change, as before
      {L"D:\\Other", L"D:\\VK", ok, true},
      {L"", L"D:\\VK", ok, true},
      {L"", L"", unchecked, false},
      {L"VK", L"D:\\VK", ok, true},           // a good folder replaced by a relative one
      {L"VK", L"", unchecked, true},             // the row does not say so yet
      {L"VK", L"", not_full, false},             // it does
      {L"Other", L"", not_full, false},          // another relative text: nothing changes
      {L"VK", L"", no_path, true},
      {L"", L"", not_full, true},                // the refused text was removed
      {L"", L"", no_path, false},                // the box was emptied by the refusal itself
      {L"D:\\VK", L"", no_path, true},
      {L"D:\\VK", L"", not_full, true},
  };
  // The text goes through typed_path first, so quotes are gone before the comparison: a quoted
  // D:\VK equals the held D:\VK.
  for (const Case& c : cases)
    EXPECT_EQ(box_changed(typed_path(c.typed), c.held, c.row), c.changed) << narrow(c.typed) << " | " << narrow(c.held);
}

TEST(Rules, VerdictColours) {
  EXPECT_EQ(verdict_colour(Verdict::Ok), RGB(0, 120, 40));
  EXPECT_EQ(verdict_colour(Verdict::Warn), RGB(176, 96, 0));
  EXPECT_EQ(verdict_colour(Verdict::Bad), RGB(190, 30, 30));
  // This colour comes from the user's Windows settings, so it is compared with the system's value;
  // the other three are fixed.
  EXPECT_EQ(verdict_colour(Verdict::Empty), GetSysColor(COLOR_GRAYTEXT));
}

}  // namespace

// A text too long for its place keeps its beginning and, behind "...", its end: the setup
// log's note, else a short last sentence. The place here holds `room` units.
TEST(Rules, FittedTexts) {
  // The note is 28 units long with its leading blank. With room for 50, "Building the game..." and
  // the note make 48. One more letter would fit, but the cut falls back to the end of a word.
  const std::wstring hint = L" (More > Open the setup log)";
  struct Case {
    const char* what;
    std::wstring text;
    // Counted in UTF-16 units. An emoji of two units after "ab" needs 2 + 2 + 3 = 7 with the dots,
    // so with room for 6 the whole pair goes.
    std::size_t room;
    std::wstring shown;
  } cases[] = {
      {"fits", L"Set up builds the game once.", 40, L"Set up builds the game once."},
      {"fits exactly", L"abcdef", 6, L"abcdef"},
      {"the log's note stays", L"Building the game failed: cmake.exe ended with code 1: CMake Error at x" + hint, 50,
       L"Building the game..." + hint},
      {"a short last sentence stays", L"D:\\a very long folder name\\VKMR cannot be written: Access denied. A folder "
                                      L"you can write to works.", 70,
       L"D:\\a very long folder name\\VKMR... A folder you can write to works."},
      {"a long last sentence is cut", L"One. " + std::wstring(80, L'x'), 20, L"One. xxxxxxxxxxxx..."},
      {"one sentence is cut at its end", std::wstring(30, L'y'), 10, L"yyyyyyy..."},
      {"no room for the beginning", L"Failed at a long place" + hint, 10, L"..." + hint},
      // A surrogate pair is never split: U+1F600 takes two units.
      {"a whole pair or none", L"ab\U0001F600cdefgh", 6, L"ab..."},
      {"a whole pair", L"ab\U0001F600cdefgh", 7, L"ab\U0001F600..."},
  };
  for (const Case& c : cases) {
    // fitted_text learns the width only through this test, so here a plain count stands for the
    // measuring of drawn text.
    const auto fits = [&](const std::wstring& t) { return t.size() <= c.room; };
    const std::wstring shown = fitted_text(c.text, fits);
    // Only the text is compared, not whether it fits: with room for 10 the dots and the note still
    // come out whole, at 31 units.
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}
