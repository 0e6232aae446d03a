// Questions and choosers, driven the way a player answers them: the test thread asks, a second
// thread finds the dialog owned by the stand-in main window, reads it and answers. Every wait
// is a poll with a deadline; a dialog left open is closed so that no test can hang.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/inputs.h"
#include "install/install.h"
#include "window/keys.h"
#include "base/text.h"
#include "window/questions.h"
#include "startup/state.h"
#include "support.h"
#include "dialog_answerer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

namespace {

using namespace test_support;

// A plain top-level window stands in for the main window; COM for the choosers.
class Questions : public ::testing::Test {
 protected:
  // Also runs for ChooseKeys, which inherits it. The result of RegisterClassW is not checked: a
  // second registration in the same process fails, and the class from the first one goes on
  // serving.
  static void SetUpTestSuite() {
    launcher::g_inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = launcher::g_inst;
    wc.lpszClassName = L"VkmrQuestionsTest";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    // The result is kept because S_FALSE (COM already initialised on this thread) counts as
    // success too and must be balanced by a CoUninitialize in TearDown.
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    owner_ = CreateWindowExW(0, L"VkmrQuestionsTest", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                             nullptr, nullptr, launcher::g_inst, nullptr);
    ASSERT_NE(owner_, nullptr);
    // The code under test takes its owner window from this global, so it must be set before a test
    // asks anything.
    launcher::g_wnd = owner_;
  }
  // Runs even when the assertion in SetUp failed, hence the check of owner_. The global is cleared
  // first so that it never names a destroyed window.
  void TearDown() override {
    launcher::g_wnd = nullptr;
    if (owner_) DestroyWindow(owner_);
    if (SUCCEEDED(com_)) CoUninitialize();
  }

  HWND owner_ = nullptr;
  // Starts as a failure, so TearDown leaves COM alone unless CoInitializeEx has succeeded.
  HRESULT com_ = E_FAIL;
};

// ---- ask -------------------------------------------------------------------------------------

struct AskCase {
  const char* name;
  bool links;
  // Empty means no check box is shown; the same holds for the expanded text below.
  std::wstring check;
  std::wstring expanded;
  TASKDIALOG_COMMON_BUTTON_FLAGS common;
  // What the answering thread does to the dialog once it has found it.
  Act act;
  int want;
  bool want_checked;  // the state reported (the sentinel true stays when nothing is reported)
};

// Runs each row through one dialog, checking both what ask returns and what the dialog looked like
// while it was open.
TEST_F(Questions, AskAnswers) {
  // The first text has two lines, and the check further down wants the button to carry both, line
  // break included.
  const std::vector<launcher::Choice> choices = {{launcher::kUseIt, L"Use it\nThe install stays where it is."},
                                       {launcher::kNewInstall, L"Set up a new install here"}};
  const AskCase cases[] = {
      // Esc and the close box give Cancel, never the default, with or without a Cancel button.
      {"esc, no cancel button", true, {}, {}, 0, escape(), IDCANCEL, true},
      {"close box, no cancel button", true, {}, {}, 0, close_box(), IDCANCEL, true},
      {"esc with a cancel button", true, {}, {}, TDCBF_CANCEL_BUTTON, escape(), IDCANCEL, true},
      {"cancel button", true, {}, {}, TDCBF_CANCEL_BUTTON, click(IDCANCEL), IDCANCEL, true},
      {"esc with a check box", true, L"Do not ask again", {}, 0, escape(), IDCANCEL, false},
      // A chosen answer's id comes back, links or buttons.
      {"link chosen", true, {}, {}, 0, click(launcher::kUseIt), launcher::kUseIt, true},
      {"button chosen", false, {}, {}, 0, click(launcher::kUseIt), launcher::kUseIt, true},
      // The check box: ticked or clear is reported when the box was shown, nothing otherwise.
      {"ticked", true, L"Do not ask again", {}, 0, tick_and_click(launcher::kUseIt), launcher::kUseIt, true},
      {"left clear", true, L"Do not ask again", {}, 0, click(launcher::kUseIt), launcher::kUseIt, false},
      {"no box", true, {}, {}, 0, click(launcher::kNewInstall), launcher::kNewInstall, true},
      {"expanded", true, {}, L"C:\\Games\\old\\local (12 GB)", 0, click(launcher::kUseIt), launcher::kUseIt, true},
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each row. With a box left clear, ask must write false over it; without a box
    // it must still be true afterwards.
    bool checked = true;
    // Must exist before the call to ask, which blocks this thread until the dialog has been
    // answered.
    Answerer a({c.act});
    // The default is kNewInstall while most choosing rows click kUseIt, so an ask that merely
    // returned its default would fail them.
    int got = launcher::ask(L"Use the earlier install?", L"An install was found.", choices, launcher::kNewInstall,
                            c.links, TD_WARNING_ICON, c.check, &checked, c.expanded, c.common);
    // Comes before any look at problems, seen and unexpected, which are filled while the dialog is
    // being answered.
    a.finish();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(checked, c.want_checked);
    // The streamed part is evaluated only when the assertion fails, so front() is not called on an
    // empty vector.
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.unexpected, 0);
    const Seen& s = a.seen[0];
    EXPECT_EQ(s.title, launcher::kTitle);
    EXPECT_NE(s.by_text(L"Use the earlier install?"), nullptr);
    EXPECT_NE(s.by_text(L"An install was found."), nullptr);
    EXPECT_EQ(s.has_check_box(), !c.check.empty());
    if (!c.check.empty()) {
      EXPECT_NE(s.by_text(c.check), nullptr);
    }
    if (!c.expanded.empty()) {
      EXPECT_NE(s.by_text(c.expanded), nullptr);
    }
    // The answers carry their ids and whole texts; links are command links, the default one
    // marked as such; plain buttons otherwise.
    for (const launcher::Choice& ch : choices) {
      const Control* b = s.by_id(ch.id);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->text, ch.text);
      bool def = ch.id == launcher::kNewInstall;
      // The button kind is a number in the low bits of the style, not a set of flags, so it is
      // masked out and compared whole.
      DWORD type = b->style & BS_TYPEMASK;
      if (c.links)
        EXPECT_EQ(type, static_cast<DWORD>(def ? BS_DEFCOMMANDLINK : BS_COMMANDLINK));
      else
        EXPECT_EQ(type, static_cast<DWORD>(def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
    }
    // A Cancel button appears only when the caller asked for one, although Esc gives IDCANCEL in
    // the rows without it as well.
    EXPECT_EQ(s.by_id(IDCANCEL) != nullptr, c.common == TDCBF_CANCEL_BUTTON);
  }
}

// A caller must be able to treat a dialog that failed to open like one the player dismissed:
// IDCANCEL, with the check box variable untouched.
TEST_F(Questions, AskThatCannotShowIsCancelAndReportsNothing) {
  // An owner window that no longer exists: the dialog cannot be created.
  HWND gone = CreateWindowExW(0, L"VkmrQuestionsTest", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, launcher::g_inst, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  // The handle is stale but not null: a null owner would be valid and the dialog would open.
  // TearDown resets the global and still destroys owner_.
  launcher::g_wnd = gone;
  bool checked = true;
  // No acts are given because no dialog should come; one that did would show up in unexpected.
  Answerer a({});
  int got = launcher::ask(L"Main", L"Content", {{launcher::kUseIt, L"Use it"}}, launcher::kUseIt, true, nullptr,
                          L"Do not ask again", &checked);
  a.finish();
  EXPECT_EQ(got, IDCANCEL);
  EXPECT_TRUE(checked);
  EXPECT_EQ(a.unexpected, 0);
}

// ---- message ---------------------------------------------------------------------------------

TEST_F(Questions, MessageReturnsThePressedButton) {
  // Both answers are tried, so a message that returned the same button whatever was pressed would
  // fail one of the rounds.
  for (int id : {IDYES, IDNO}) {
    Answerer a({press(id)});
    int got = launcher::message(L"Start anyway?", MB_YESNO | MB_ICONQUESTION);
    a.finish();
    EXPECT_EQ(got, id);
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.seen[0].title, launcher::kTitle);
    ASSERT_NE(a.seen[0].by_id(kMessageText), nullptr);
    EXPECT_EQ(a.seen[0].by_id(kMessageText)->text, L"Start anyway?");
  }
}

// ---- pick ------------------------------------------------------------------------------------

// A drive letter that names no drive; empty when all are taken.
std::wstring free_drive() {
  // Bit 0 stands for A, bit 1 for B and so on: D is in use when bit 3 is set.
  DWORD used = GetLogicalDrives();
  // Goes down from Y to D, so A, B, C and Z are not tried. With Y taken and X free the result is
  // "X:\".
  for (wchar_t letter = L'Y'; letter >= L'D'; --letter)
    if (!(used & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":\\";
  return {};
}

// Needs neither window nor COM, hence no fixture. From a/missing/deeper the search climbs past two
// names that do not exist and stops at a.
TEST(QuestionsStartFolder, NearestExistingFolder) {
  TempDir t("vkmr-pick");
  fs::create_directories(t / "a" / "sub");
  std::ofstream(t / "a" / "file.txt") << "x";
  std::wstring drive = free_drive();
  struct Case {
    fs::path start, want;
  } cases[] = {
      {t / "a", t / "a"},
      {t / "a" / "missing" / "deeper", t / "a"},
      {t / "a" / "missing" / "", t / "a"},
      {t / "a" / "file.txt", t / "a"},  // a file is not a folder
      {fs::path(), fs::path()},
      {fs::path(L"no-such-folder-vkmr") / "x", fs::path()},  // relative parts run out
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::existing_folder(c.start), c.want) << c.start;
  // On a drive that does not exist, climbing ends at a root that is missing too, so the answer is
  // an empty path.
  if (!drive.empty()) {
    EXPECT_EQ(launcher::existing_folder(fs::path(drive) / "gone" / "x"), fs::path()) << drive;
  }
}

TEST_F(Questions, PickFolderAndFile) {
  TempDir t("vkmr-pick");
  fs::create_directories(t / "a" / "sub");
  std::ofstream(t / "a" / "keys.txt") << "x";
  const fs::path start = t / "a" / "missing" / "deeper";  // opens in a
  // An empty want stands for a cancelled chooser.
  struct Case {
    const char* name;
    bool folder;
    Act act;
    fs::path want;
  } cases[] = {
      {"folder by full path", true, type_and_open(t / "a" / "sub"), t / "a" / "sub"},
      // A bare name is taken in the folder the chooser opened in: the nearest existing one.
      {"folder by name in the start folder", true, type_and_open(L"sub"), t / "a" / "sub"},
      {"file by name in the start folder", false, type_and_open(L"keys.txt"), t / "a" / "keys.txt"},
      {"folder cancelled", true, press(IDCANCEL), fs::path()},
      {"file cancelled", false, close_box(), fs::path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer a({c.act});
    fs::path got = c.folder ? launcher::pick_folder(L"The game's folder", start)
                            : launcher::pick(false, L"Your keys.txt", start, L"keys.txt", L"*.txt");
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    EXPECT_EQ(a.unexpected, 0);
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.seen[0].title, c.folder ? L"The game's folder" : L"Your keys.txt");
    // The rows with a path go through same_path, since comparing two fs::path objects with == goes
    // by their text and would tell two spellings of one folder apart.
    EXPECT_TRUE(c.want.empty() ? got.empty() : launcher::same_path(got, c.want)) << got;
  }
}

TEST_F(Questions, PickFileOffersTheCallersTypeAndAllFiles) {
  Answerer a({press(IDCANCEL)});
  launcher::pick(false, L"PS3UPDAT.PUP", {}, L"PS3UPDAT.PUP", L"*.PUP");
  a.finish();
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 1u);
  const Control* types = a.seen[0].by_id(kFileTypeCombo);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->items, (std::vector<std::wstring>{L"PS3UPDAT.PUP", L"All files"}));
  // Index 0 is the caller's own type, so the chooser opens filtered to it and "All files" has to
  // be picked.
  EXPECT_EQ(types->selected, 0);
}

TEST_F(Questions, PickStartingOnAMissingDriveOpens) {
  std::wstring drive = free_drive();
  if (drive.empty()) GTEST_SKIP() << "every drive letter is in use";
  Answerer a({press(IDCANCEL)});
  fs::path got = launcher::pick_folder(L"Folder", fs::path(drive) / "gone");
  a.finish();
  // Empty because of the cancel, so this alone does not show that the chooser opened; the count of
  // dialogs seen below does.
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  EXPECT_EQ(a.seen.size(), 1u);
}

// ---- choose_keys -----------------------------------------------------------------------------

const std::string kGoodKeys =
    "# keys of the game's script files\r\n"
    "SDAT_KEY = 00112233445566778899AABBCCDDEEFF\r\n"
    "EDAT_KEY_0 = 0f1e2d3c 4b5a6978 8796a5b4 c3d2e1f0\r\n"
    "EDAT_KEY_1=ffeeddccbbaa99887766554433221100\r\n";
// Follows the text of check_keys in the message about a bad file. The test compares the whole
// message, so a change of wording in choose_keys has to be made here too.
const std::wstring kKeysHelp =
    L"\n\nEach of the three lines is NAME = 32 hex digits (SDAT_KEY, EDAT_KEY_0, EDAT_KEY_1); the README describes "
    L"the file (Keys for the game's script files).";

// Binary mode keeps "\r\n" as it is, so a copy can be compared byte for byte. A file that cannot
// be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points the global configuration at a temporary folder for each test, so choose_keys writes
// there. A test supplies the player's file through keys(), answers the chooser and then the
// message box, and looks at target() to see what was copied.
class ChooseKeys : public Questions {
 protected:
  void SetUp() override {
    Questions::SetUp();
    saved_ = launcher::g_cfg;
    // The folder is only named, not created: some tests check that choose_keys creates it, others
    // that it stays missing.
    launcher::g_cfg.data = t_ / "data";
  }
  void TearDown() override {
    // The configuration is global, so without this the temporary folder's path would leak into
    // later tests.
    launcher::g_cfg = saved_;
    Questions::TearDown();
  }
  fs::path target() const { return t_ / "data" / "config" / "keys.txt"; }
  // Writes the player's own file outside the data folder, so that making it does not create
  // anything the tests look for there.
  fs::path keys(const std::string& text) const {
    fs::path p = t_ / "mine" / "keys.txt";
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // The fallback text turns a wrong kind of dialog into a readable mismatch instead of a null
  // pointer access.
  static std::wstring message_text(const Seen& s) {
    const Control* c = s.by_id(kMessageText);
    return c ? c->text : L"(not a message box)";
  }

  TempDir t_{"vkmr-keys"};
  launcher::SetupConfig saved_;
};

TEST_F(ChooseKeys, GoodFileIsCopiedOverAnOlderOne) {
  fs::create_directories(target().parent_path());
  std::ofstream(target()) << "older";
  fs::path mine = keys(kGoodKeys);
  // The acts are used in the order the dialogs come: first the file chooser, then the message that
  // reports the outcome.
  Answerer a({type_and_open(mine), press(IDOK)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_TRUE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(a.seen[0].title, L"Your keys.txt (the keys of the game's script files, from your own copy of the game)");
  ASSERT_NE(a.seen[0].by_id(kFileTypeCombo), nullptr);
  EXPECT_EQ(a.seen[0].by_id(kFileTypeCombo)->items, (std::vector<std::wstring>{L"keys.txt", L"All files"}));
  EXPECT_EQ(message_text(a.seen[1]), L"keys.txt is in place:\n" + target().wstring());
  EXPECT_EQ(read_all(target()), kGoodKeys);
  // No temporary file may stay beside the target after a successful copy.
  EXPECT_FALSE(fs::exists(target().wstring() + L".tmp"));
}

TEST_F(ChooseKeys, GoodFileCreatesTheConfigFolder) {
  fs::path mine = keys(kGoodKeys);
  Answerer a({type_and_open(mine), press(IDOK)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_TRUE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  EXPECT_EQ(read_all(target()), kGoodKeys);
}

// Source and target are the same file here, so a copy that emptied or removed the target first
// would lose the keys.
TEST_F(ChooseKeys, TheCopyInPlaceMayBeChosenAgain) {
  fs::create_directories(target().parent_path());
  std::ofstream(target(), std::ios::binary) << kGoodKeys;
  Answerer a({type_and_open(target()), press(IDOK)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_TRUE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  EXPECT_EQ(read_all(target()), kGoodKeys);
}

// The value has 31 hex digits where 32 are needed.
TEST_F(ChooseKeys, BadFileIsExplainedAndNotCopied) {
  // A malformed SDAT_KEY and no EDAT lines; the message names keys only, never a value.
  fs::path mine = keys("SDAT_KEY = 00112233445566778899AABBCCDDEEF\r\n");
  Answerer a({type_and_open(mine), press(IDOK)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_FALSE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 2u);
  // The expected text comes from check_keys on the same file, so this tests that its explanation
  // is passed on with the help added, not how it is worded.
  EXPECT_EQ(message_text(a.seen[1]), launcher::widen(launcher::check_keys(mine).text) + kKeysHelp);
  // These ten digits begin the value in the file, so finding them would mean the message had
  // quoted the key.
  EXPECT_EQ(message_text(a.seen[1]).find(L"0011223344"), std::wstring::npos);
  // A refused file must leave no trace: not even the config folder is created.
  EXPECT_FALSE(fs::exists(t_ / "data" / "config"));
}

TEST_F(ChooseKeys, CopyFailureIsReported) {
  fs::create_directories(target());  // a folder where the file belongs cannot be replaced
  fs::path mine = keys(kGoodKeys);
  Answerer a({type_and_open(mine), press(IDOK)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_FALSE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(message_text(a.seen[1]), L"keys.txt could not be copied to " + target().wstring() + L".");
  // The obstacle must survive the failed copy, and the temporary file must not.
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_FALSE(fs::exists(target().wstring() + L".tmp"));
}

TEST_F(ChooseKeys, CancelledChangesNothing) {
  Answerer a({press(IDCANCEL)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_FALSE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  EXPECT_EQ(a.unexpected, 0);  // no message after a cancel
  // The data folder did not exist before the call, so this shows that nothing is created ahead of
  // the player's choice.
  EXPECT_FALSE(fs::exists(t_ / "data"));
}

TEST_F(ChooseKeys, NoGameDataFolderAsksNothingAndCopiesNothing) {
  launcher::g_cfg.data.clear();
  // The single act is for the message box. A chooser opening first would make the count or the
  // text below fail.
  Answerer a({press(IDOK)});
  bool ok = launcher::choose_keys();
  a.finish();
  EXPECT_FALSE(ok);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(message_text(a.seen[0]), L"Choose the game data folder first: keys.txt is kept in its config folder.");
}

}  // namespace
