// The game data's place from the window: the place questions, the folder chooser's checks and
// taking or moving the folder, answered from a second thread the way a player answers them.
// A stand-in main window carries the launcher's controls; the launcher's state, its
// launcher.ini, the player's folder and the prefix's Local AppData\VKMR Port\Game data and
// installs.ini are the test's own and are restored afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "dialog_answerer.h"
#include "file.h"
#include "install/install.h"
#include "install/installs.h"
#include "install/placement.h"
#include "install_support.h"
#include "setup/setup.h"
#include "startup/state.h"
#include "window/place_questions.h"
#include "base/text.h"
#include "window/rules.h"
#include "window/window.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace test_support;

namespace {

// Drives the place questions as a player meets them. A test points the launcher's globals at
// scratch folders, starts an Answerer with the acts for the coming dialogs, and calls a launcher
// function such as confirm_place() or pick_data_folder(), which blocks until its dialogs are
// answered. After finish() has ended the answering thread's work, the dialogs seen are compared
// with the texts wanted, and g_cfg, g_place_ok, the ini file and the disk with the outcome. The
// Place fixture saves the globals when it is built, replaces them in SetUp and puts them back in
// TearDown. The PlaceWords tests need none of this and call the text functions directly.
const std::wstring kDownloadsText =
    L"It is in your Downloads folder: Windows' cleanup (Storage Sense) and cleanup tools can delete old files there.";
// Both warnings are spelled out here and not taken from the launcher, so a change of its wording
// fails the comparisons below.
const std::wstring kCloudText =
    L"OneDrive (or another cloud service) syncs this folder: the game data would be uploaded, and its files can "
    L"become online-only.";

class Place : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. A window class name can be registered only once in a
  // process, so doing this in SetUp would fail from the second test on. g_inst has to be set
  // first, because the class and later the windows belong to it.
  static void SetUpTestSuite() {
    g_inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = g_inst;
    wc.lpszClassName = L"VkmrPlaceTest";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    // An empty path joined with a name gives a relative path, so without this check the tests
    // would write into the current folder. A fatal failure in SetUp makes gtest skip the test's
    // body.
    ASSERT_FALSE(safe_place().empty());
    // Shell dialogs need a single-threaded apartment on the thread that shows them. S_FALSE, the
    // answer when the thread already has one, is a success too and needs its own CoUninitialize,
    // so the result is kept for TearDown.
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    g_wnd = CreateWindowExW(0, L"VkmrPlaceTest", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 420, nullptr,
                            nullptr, g_inst, nullptr);
    ASSERT_NE(g_wnd, nullptr);
    g_dpi = 96;
    create_controls();
    // Only the path is set. The file comes into being when the launcher first saves something,
    // which is how ClosedOrCancelledChangesNothing can tell that nothing was saved.
    g_ini_path = t_ / "launcher.ini";
    g_user_override = t_ / "user";
    g_embedded = false;
    g_src = t_ / "port";
    g_self = g_src / "VKMR-Launcher.exe";
    g_offer_pending = false;
    // The reset drops every setting, so src is filled in after it.
    g_cfg = {};
    g_cfg.src = g_src;
    // A place kept earlier would let confirm_place() return true without a question.
    g_place_ok.clear();
    g_data_counted = false;
    // These variables decide whether a folder counts as synced. They are emptied so that the
    // machine's own OneDrive has no say; a test that wants a cloud folder sets one to a folder in
    // t_.
    onedrive_.clear();
    consumer_.clear();
    commercial_.clear();
  }
  // The window is destroyed while g_wnd still names it; restoring the saved handle first would aim
  // DestroyWindow at the wrong window.
  void TearDown() override {
    DestroyWindow(g_wnd);
    g_wnd = saved_wnd_;
    if (SUCCEEDED(com_)) CoUninitialize();
    g_cfg = saved_cfg_;
    g_ini_path = saved_ini_;
    g_user_override = saved_user_;
    g_embedded = saved_embedded_;
    g_src = saved_src_;
    g_self = saved_self_;
    g_place_ok = saved_place_ok_;
  }

  // Makes `data` the game data folder as start-up would.
  void use(const fs::path& data) {
    // Sets just the configuration and the edit field. set_data(), which stands for a change of
    // folder, also forgets a kept place and may delete the folder it leaves, so it would spoil a
    // test's starting state.
    g_cfg.data = data;
    set_text(kDataEdit, data.wstring());
  }
  static std::wstring message_text(const Seen& s) {
    // A dialog without the message control yields a marker text, so a comparison fails with
    // something readable and no null pointer is followed.
    const Control* c = s.by_id(kMessageText);
    return c ? c->text : L"(not a message box)";
  }
  static bool has_text(const Seen& s, const std::wstring& text) { return s.by_text(text) != nullptr; }
  // The answers' ids in their order, and which one is the default command link.
  static std::vector<int> links(const Seen& s, int* def = nullptr) {
    std::vector<int> ids;
    for (const Control& c : s.controls) {
      // The button types are values in the low four bits and not flags: 0xE is a command link and
      // 0xF the default one. They have to be masked out and compared as a whole, since a test for
      // the bits of 0xE would also match 0xF.
      const DWORD type = c.style & BS_TYPEMASK;
      if (c.cls != L"Button" || (type != BS_COMMANDLINK && type != BS_DEFCOMMANDLINK)) continue;
      ids.push_back(c.id);
      // def is written only when a default link is found, so callers start it at 0 to make a
      // missing default show up as a wrong id.
      if (def && type == BS_DEFCOMMANDLINK) *def = c.id;
    }
    return ids;
  }
  static const std::wstring& link_text(const Seen& s, int id) {
    // The function returns a reference, so the fallback text must outlive the call; hence static.
    // Otherwise the reference points into s and is good only as long as that Seen is.
    static const std::wstring none = L"(no such answer)";
    const Control* c = s.by_id(id);
    return c ? c->text : none;
  }

  // These copies are taken during construction, which is before SetUp overwrites the globals.
  HWND saved_wnd_ = g_wnd;
  SetupConfig saved_cfg_ = g_cfg;
  fs::path saved_ini_ = g_ini_path, saved_user_ = g_user_override, saved_src_ = g_src, saved_self_ = g_self,
           saved_place_ok_ = g_place_ok;
  bool saved_embedded_ = g_embedded;
  // Starts as a failure so that TearDown does not call CoUninitialize when SetUp stopped before
  // CoInitializeEx.
  HRESULT com_ = E_FAIL;
  EnvVar onedrive_{L"OneDrive"}, consumer_{L"OneDriveConsumer"}, commercial_{L"OneDriveCommercial"};
  // Keeps a real game data folder and install record out of the way. Several tests need the safe
  // place to be missing at the start, and some check that it is still missing at the end.
  SetAside safe_{safe_place()};
  SetAside record_{record_path()};
  // t_ lies where no risk is seen, which SafeFolderAsksNothing depends on, while downloads_ lies
  // in the real Downloads folder, so that paths below it carry Risk::Downloads.
  Scratch t_{plain_base()};
  Scratch downloads_{known(FOLDERID_Downloads)};
};

// ---- The words --------------------------------------------------------------------------

TEST(PlaceWords, ChangeOfAnInstall) {
  // The second argument says whether the new folder is on the same drive. Only then is a move
  // offered, and it is then the default.
  Question both = change_question(L"D:\\VKMR\\local", true);
  EXPECT_EQ(both.main, L"Move the game data?");
  EXPECT_EQ(both.content, L"The game data is in D:\\VKMR\\local.");
  ASSERT_EQ(both.choices.size(), 2u);
  EXPECT_EQ(both.choices[0].id, kMoveIt);
  EXPECT_EQ(both.choices[0].text, L"Move the game data there\nOn the same drive, at once. Set up then builds the game again.");
  EXPECT_EQ(both.choices[1].id, kNewInstall);
  EXPECT_EQ(both.choices[1].text, L"Start a new install there\nPrepare files and Set up again there; the current game "
                                  L"data stays in D:\\VKMR\\local until you delete it.");
  EXPECT_EQ(both.def, kMoveIt);

  Question other_drive = change_question(L"D:\\VKMR\\local", false);
  EXPECT_EQ(other_drive.content, L"The game data is in D:\\VKMR\\local; the new folder is on another drive.");
  // With the move gone, the default has to change as well: kMoveIt would name an answer that the
  // dialog does not have. The size is asserted because the next line indexes the list.
  ASSERT_EQ(other_drive.choices.size(), 1u);
  EXPECT_EQ(other_drive.choices[0].id, kNewInstall);
  EXPECT_EQ(other_drive.def, kNewInstall);
}

TEST(PlaceWords, Refusals) {
  EXPECT_EQ(refusal_text(PickCheck::Temp), L"That is a temporary folder, which Windows empties. Choose another one.");
  EXPECT_EQ(refusal_text(PickCheck::GameFolders), L"The game data cannot go into the game's folders. Choose another one.");
  EXPECT_EQ(refusal_text(PickCheck::Ok), L"");
  // A risky folder is not refused but asked about, so its words come from a function of their own
  // and end in a question.
  EXPECT_EQ(risky_folder_text(L"D:\\Down\\VKMR", Risk::Downloads),
            L"D:\\Down\\VKMR\n\n" + kDownloadsText + L"\n\nUse this folder anyway?");
}

// ---- No install yet: where should it go? ------------------------------------------------

TEST_F(Place, ThreeChoicesTheSafePlaceFirst) {
  const fs::path data = downloads_ / "VKMR" / "local";
  use(data);
  // The question names what Set up puts into the folder it names, as that folder's row says.
  fs::create_directories(data / "tools" / "cmake-4.4.3-windows-x86_64");
  refresh_data_row();
  // Computed after the tools folder was made, because what is already in the data folder lowers
  // the need. Row and question are both compared with this one figure.
  const std::wstring needed = size_text(Setup::space_needed(g_cfg));
  EXPECT_EQ(needed, L"2.6 GB") << "the build tools are there already";
  EXPECT_TRUE(get_text(kDataState).starts_with(L"In Downloads")) << "the row names the risk first";
  {
    // The live row names the risk first and so hides the size. Facts with place_kept set bring out
    // the other wording, which shows that the row and the question agree on the size.
    DataRowFacts row;
    row.data_ok = true;
    row.place_kept = true;  // as the row reads once the place is kept
    row.risk = Risk::Downloads;
    row.needed = Setup::space_needed(g_cfg);
    EXPECT_TRUE(data_row_text(row).starts_with(L"Set up puts about " + needed + L" here"));
  }
  const std::wstring free = size_text(free_bytes(safe_place()));

  // The answerer must be running before the call, since confirm_place() does not return until its
  // dialog is closed.
  Answerer a({click(kPlaceAppData)});
  EXPECT_TRUE(confirm_place());
  a.finish();
  // The streamed front() is evaluated only when the check fails, so an empty list is never asked
  // for its first element.
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 1u);
  const Seen& q = a.seen[0];
  EXPECT_EQ(q.title, kTitle);
  EXPECT_TRUE(has_text(q, L"Where should the game data go?"));
  EXPECT_TRUE(has_text(q, L"Set up puts about " + needed + L" of game data (build tools, the prepared files and the "
                          L"game) into\n" + data.wstring() + L"\n\n" + kDownloadsText));
  int def = 0;
  EXPECT_EQ(links(q, &def), (std::vector<int>{kPlaceAppData, kPlacePick, kPlaceKeep}));
  EXPECT_EQ(def, kPlaceAppData);
  // The free space is read when asking; other programs may change it meanwhile.
  const std::wstring& safe_link = link_text(q, kPlaceAppData);
  EXPECT_TRUE(safe_link.starts_with(L"Put it in your Local AppData folder\n" + safe_place().wstring() + L" (")) << safe_link;
  EXPECT_TRUE(safe_link.ends_with(L" free on that drive)")) << safe_link;
  // Only the last three characters are compared, for example \" GB\" out of \"2.6 GB\", as the
  // number may have changed between the two readings.
  EXPECT_NE(safe_link.find(free.substr(free.size() - 3)), std::wstring::npos) << "the unit of " << free;
  EXPECT_EQ(link_text(q, kPlacePick), L"Choose another folder...");
  EXPECT_EQ(link_text(q, kPlaceKeep), L"Keep it here\n" + data.wstring());

  // The game data goes to Local AppData from now on.
  EXPECT_EQ(g_cfg.data, safe_place());
  EXPECT_EQ(get_text(kDataEdit), safe_place().wstring());
  const std::string ini = read_file(g_ini_path);
  // The line end is part of the search, so a longer path that merely begins with the safe place
  // does not pass.
  EXPECT_NE(ini.find("install = " + vkx::utf8_of(safe_place()) + "\r\n"), std::string::npos) << ini;
}

TEST_F(Place, SafePlaceTakenLeavesTwoChoices) {
  // One foreign file is enough to make the safe place unusable: it is neither empty nor an
  // install. Its answer then disappears and choosing another folder becomes the default.
  write_file(safe_place() / "somebody's notes.txt");
  const fs::path data = downloads_ / "VKMR";
  use(data);
  const fs::path chosen = t_ / "Games";  // empty: used itself
  fs::create_directories(chosen);
  Answerer a({click(kPlacePick), type_and_open(chosen)});
  EXPECT_TRUE(confirm_place());
  a.finish();
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 2u);
  int def = 0;
  EXPECT_EQ(links(a.seen[0], &def), (std::vector<int>{kPlacePick, kPlaceKeep}));
  EXPECT_EQ(def, kPlacePick);
  EXPECT_EQ(a.seen[1].title, L"Where the game data goes");
  // The chooser may spell the path differently from the test, so the folders are compared and not
  // the strings.
  EXPECT_TRUE(same_path(g_cfg.data, chosen)) << g_cfg.data;
  EXPECT_TRUE(fs::is_directory(chosen));
  // The chooser tries whether the folder can be written to with this file and must take it away
  // again.
  EXPECT_FALSE(fs::exists(chosen / ".write-test"));
}

TEST_F(Place, SafePlaceWithAnInstallIsOffered) {
  // The safe place is not empty here either, but what it holds is an install, so it is still
  // offered and is taken over without changes.
  make_install(safe_place());
  use(downloads_ / "VKMR");
  Answerer a({click(kPlaceAppData)});
  EXPECT_TRUE(confirm_place());
  a.finish();
  ASSERT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(links(a.seen[0]), (std::vector<int>{kPlaceAppData, kPlacePick, kPlaceKeep}));
  EXPECT_EQ(g_cfg.data, safe_place());
  EXPECT_EQ(read_file(safe_place() / "state" / "built.txt"), "built") << "its install is used as it is";
}

TEST_F(Place, ClosedOrCancelledChangesNothing) {
  const fs::path data = downloads_ / "VKMR";
  use(data);
  struct Case {
    const char* name;
    std::vector<Act> acts;
  } cases[] = {
      {"Esc", {escape()}},
      {"close box", {close_box()}},
      {"chooser cancelled", {click(kPlacePick), press(IDCANCEL)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer a(c.acts);
    EXPECT_FALSE(confirm_place());
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    EXPECT_EQ(a.unexpected, 0);
    // The cases share one fixture without a reset between them, which works because each has to
    // leave everything as it was. The safe place in particular must not be created just because it
    // was offered.
    EXPECT_EQ(g_cfg.data, data);
    EXPECT_TRUE(g_place_ok.empty());
    EXPECT_FALSE(fs::exists(g_ini_path));
    EXPECT_FALSE(fs::exists(safe_place()));
  }
}

TEST_F(Place, KeptPlaceIsNotAskedAgainUntilAnotherFolderIsChosen) {
  const fs::path data = downloads_ / "VKMR";
  use(data);
  {
    Answerer a({click(kPlaceKeep)});
    EXPECT_TRUE(confirm_place());
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  }
  // What is remembered is the path that was kept, not a mere yes, and it is also saved to the ini
  // file.
  EXPECT_EQ(g_place_ok, data);
  EXPECT_EQ(g_cfg.data, data);
  EXPECT_NE(read_file(g_ini_path).find("place_ok = " + vkx::utf8_of(data) + "\r\n"), std::string::npos);
  {
    // Without any acts, a dialog that appears is counted in unexpected; this is how the tests
    // prove that nothing was asked.
    Answerer none({});
    EXPECT_TRUE(confirm_place());
    none.finish();
    EXPECT_EQ(none.unexpected, 0) << "a kept place is not questioned";
  }
  // Another folder, then the risky one again: asked again.
  set_data(t_ / "elsewhere");
  // Choosing any other folder forgets the kept one. Coming back to the same risky folder therefore
  // brings the question again.
  EXPECT_TRUE(g_place_ok.empty());
  set_data(data);
  Answerer again({escape()});
  EXPECT_FALSE(confirm_place());
  again.finish();
  EXPECT_EQ(again.seen.size(), 1u);
}

TEST_F(Place, SafeFolderAsksNothing) {
  use(t_ / "VKMR");
  Answerer none({});
  EXPECT_TRUE(confirm_place());
  none.finish();
  EXPECT_EQ(none.unexpected, 0);
}

// ---- An install in a risky place: move it? ------------------------------------------------

TEST_F(Place, InstallInACloudFolderMovesToTheSafePlace) {
  const fs::path cloud = t_ / "OneDrive";
  // The variable alone turns an ordinary scratch folder into a cloud folder, so it has to be set
  // before the place is judged.
  onedrive_.set(cloud.wstring());
  const fs::path data = cloud / "VKMR" / "local";
  make_install(data);
  // The decrypted files lie inside the data folder, so after the move this setting would point to
  // a folder that is gone unless it is carried along.
  g_cfg.files = data / "decrypted";
  use(data);
  // Counted now because the folder no longer exists under this name after the move.
  const std::wstring bytes = size_text(path_bytes(data));

  Answerer a({click(kPlaceMove)});
  EXPECT_TRUE(confirm_place());
  a.finish();
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 1u);
  const Seen& q = a.seen[0];
  EXPECT_TRUE(has_text(q, L"Move the game data to a safer place?"));
  EXPECT_TRUE(has_text(q, L"The game data (" + bytes + L") is in\n" + data.wstring() + L"\n\n" + kCloudText));
  int def = 0;
  EXPECT_EQ(links(q, &def), (std::vector<int>{kPlaceMove, kPlaceKeep}));
  EXPECT_EQ(def, kPlaceMove);
  EXPECT_EQ(link_text(q, kPlaceMove), L"Move it to your Local AppData folder\n" + safe_place().wstring() +
                                          L": on the same drive, at once. Set up then builds the game again.");
  EXPECT_EQ(link_text(q, kPlaceKeep), L"Keep it here\nNot asked again for this folder.");

  // Renamed, the CMake cache cleared, the decrypted files moved along.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(g_cfg.data, safe_place());
  EXPECT_EQ(read_file(safe_place() / "state" / "built.txt"), "built");
  // CMake's cache records the absolute path of its build folder, and CMake rejects it in another
  // place. Only the cache and CMakeFiles go; the built game stays.
  EXPECT_FALSE(fs::exists(safe_place() / "build" / "CMakeCache.txt"));
  EXPECT_FALSE(fs::exists(safe_place() / "build" / "CMakeFiles"));
  EXPECT_EQ(read_file(safe_place() / "build" / "vkmr.exe"), "game");
  EXPECT_EQ(g_cfg.files, safe_place() / "decrypted");
  EXPECT_EQ(get_text(kFilesEdit), (safe_place() / "decrypted").wstring());
  EXPECT_EQ(get_text(kDataEdit), safe_place().wstring());
}

TEST_F(Place, InstallKeptWhereItIs) {
  const fs::path cloud = t_ / "OneDrive";
  onedrive_.set(cloud.wstring());
  const fs::path data = cloud / "VKMR";
  make_install(data);
  use(data);
  Answerer a({click(kPlaceKeep)});
  EXPECT_TRUE(confirm_place());
  a.finish();
  EXPECT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(g_place_ok, data);
  // The cache is cleared as part of a move, so an install that is kept must still have it.
  EXPECT_TRUE(fs::exists(data / "build" / "CMakeCache.txt"));
  Answerer closed({});
  EXPECT_TRUE(confirm_place());
  closed.finish();
  EXPECT_EQ(closed.unexpected, 0);
}

TEST_F(Place, InstallWithTheSafePlaceTakenAsksNothing) {
  const fs::path cloud = t_ / "OneDrive";
  onedrive_.set(cloud.wstring());
  make_install(cloud / "VKMR");
  use(cloud / "VKMR");
  // Without an install, a taken safe place still leaves two choices. With one, moving to the safe
  // place is the only thing to suggest, so no question is left.
  write_file(safe_place() / "other.txt");
  Answerer none({});
  EXPECT_TRUE(confirm_place());
  none.finish();
  EXPECT_EQ(none.unexpected, 0);
  EXPECT_EQ(g_cfg.data, cloud / "VKMR");
}

TEST_F(Place, InstallOnAnotherDriveThanTheSafePlaceAsksNothing) {
  // The test program's folder is on Z: (the host's root), which Wine keeps apart from C:.
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  Scratch z(fs::path(exe).parent_path());
  // Where both folders share a drive the move would rightly be offered, so the test has nothing to
  // show and is skipped.
  if (same_volume(z.path(), safe_place())) GTEST_SKIP() << "the test program's drive is the safe place's drive";
  onedrive_.set(z.path().wstring());
  make_install(z / "VKMR");
  use(z / "VKMR");
  // Proves that the folder does count as risky. Otherwise the silence below could come from a
  // missing risk and not from the other drive.
  ASSERT_EQ(place_risk(g_cfg.data), Risk::Cloud);
  Answerer none({});
  EXPECT_TRUE(confirm_place());
  none.finish();
  EXPECT_EQ(none.unexpected, 0);
  EXPECT_EQ(g_cfg.data, z / "VKMR");
  EXPECT_FALSE(fs::exists(safe_place()));
}

TEST_F(Place, FailedMoveSaysWhyAndKeepsTheFolder) {
  const fs::path cloud = t_ / "OneDrive";
  onedrive_.set(cloud.wstring());
  const fs::path data = cloud / "VKMR";
  make_install(data);
  use(data);
  // A program showing the folder holds it open without delete sharing.
  HANDLE shown = CreateFileW(data.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(shown, INVALID_HANDLE_VALUE);
  Answerer a({click(kPlaceMove), press(IDOK)});
  // The result is stored and the handle closed before the checks, since a failed ASSERT returns at
  // once and would leave the folder locked for the clean-up.
  const bool went_on = confirm_place();
  a.finish();
  CloseHandle(shown);
  EXPECT_FALSE(went_on);
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  ASSERT_EQ(a.seen.size(), 2u);
  const std::wstring text = message_text(a.seen[1]);
  // The error number is left open; only the words before and after it are fixed.
  EXPECT_TRUE(text.starts_with(L"Moving the game data failed (Windows error ")) << text;
  EXPECT_TRUE(text.ends_with(L"): a file in it may be in use (close the game and programs showing that folder)."
                             L"\n\nThe game data stays in " + data.wstring() + L".")) << text;
  EXPECT_EQ(g_cfg.data, data);
  // The cache survives because it is cleared only once the rename has worked.
  EXPECT_TRUE(fs::exists(data / "build" / "CMakeCache.txt"));
}

// ---- The chooser's checks ---------------------------------------------------------------

TEST_F(Place, ChooserRefusesAndPicksAgain) {
  g_cfg.disc = t_ / "Voranth";
  fs::create_directories(g_cfg.disc / "PS3_GAME");
  g_cfg.files = t_ / "decrypted";
  fs::create_directories(g_cfg.files / "data");
  Scratch temp(fs::temp_directory_path());
  use(t_ / "data");
  struct Case {
    const char* name;
    fs::path typed;
    std::wstring warning;
  } cases[] = {
      {"inside the game's folder", g_cfg.disc / "PS3_GAME",
       L"The game data cannot go into the game's folders. Choose another one."},
      {"inside the decrypted files", g_cfg.files / "data", L"The game data cannot go into the game's folders. Choose another one."},
      {"temporary", temp.path(), L"That is a temporary folder, which Windows empties. Choose another one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three dialogs per case: the chooser, the warning, and the chooser again, which is cancelled.
    // The empty path returned stands for that cancel, as a refusal by itself does not end the
    // choice.
    Answerer a({type_and_open(c.typed), press(IDOK), press(IDCANCEL)});
    EXPECT_EQ(pick_data_folder(L"Where the game data goes"), fs::path());
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.seen.size(), 3u);
    EXPECT_EQ(message_text(a.seen[1]), c.warning);
    EXPECT_EQ(a.seen[2].title, L"Where the game data goes") << "the chooser comes again";
  }
}

TEST_F(Place, ChooserAsksAboutDownloads) {
  use(t_ / "data");
  const fs::path there = downloads_ / "VKMR";
  fs::create_directories(there);
  {
    // No leads back to the chooser, so a third act is needed to cancel it; Yes below ends the
    // choice with the folder typed.
    Answerer a({type_and_open(there), press(IDNO), press(IDCANCEL)});
    EXPECT_EQ(pick_data_folder(L"Where the game data goes"), fs::path());
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.seen.size(), 3u);
    EXPECT_EQ(message_text(a.seen[1]), there.wstring() + L"\n\n" + kDownloadsText + L"\n\nUse this folder anyway?");
  }
  Answerer yes({type_and_open(there), press(IDYES)});
  EXPECT_TRUE(same_path(pick_data_folder(L"Where the game data goes"), there));
  yes.finish();
  ASSERT_TRUE(yes.problems.empty()) << yes.problems.front();
}

TEST_F(Place, ChooserPutsTheDataIntoAFolderOfItsOwn) {
  use(t_ / "data");
  // The letter makes the folder a non-empty one that is not an install, so the data gets a
  // subfolder of its own and does not mix with the player's files.
  write_file(t_ / "Documents" / "letter.txt");
  Answerer a({type_and_open(t_ / "Documents")});
  const fs::path got = pick_data_folder(L"Where the game data goes");
  a.finish();
  ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  EXPECT_TRUE(same_path(got, t_ / "Documents" / "VKMR Port")) << got;
  EXPECT_TRUE(fs::is_directory(t_ / "Documents" / "VKMR Port"));
  EXPECT_FALSE(fs::exists(t_ / "Documents" / "VKMR Port" / ".write-test"));
}

// A folder the build cannot use is refused in the chooser with what is wrong and what would
// work, before the question about a risky place or the write probe; the chooser comes again.
TEST_F(Place, ChooserRefusesAFolderTheBuildCannotUse) {
  use(t_ / "data");
  // CMake separates the items of a list with a semicolon, so a path holding one would be split in
  // two.
  const fs::path semicolon = t_ / "Games;old";
  fs::create_directories(semicolon);
  // Each step adds 17 characters, a separator and the 16 of the name, so the path ends at most 17
  // over the limit. With the 128 named in the warning that is 129 to 145, still short enough for
  // Windows to create the folder.
  fs::path deep = t_.path();
  while (normal_text(deep).size() <= kLongestDataPath) deep /= L"long folder name";
  fs::create_directories(deep);
  struct Case {
    const char* name;
    fs::path typed;
    std::wstring warning;
  } cases[] = {
      {"a semicolon", semicolon,
       L"The build tools cannot use a folder whose path holds \";\". A folder whose path has no \";\" works."},
      {"too long", deep,
       L"The build's files would pass Windows' limit of 260 characters in this folder. A path of at most 128 "
       L"characters works."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer a({type_and_open(c.typed), press(IDOK), press(IDCANCEL)});
    EXPECT_EQ(pick_data_folder(L"Where the game data goes"), fs::path());
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.seen.size(), 3u);
    EXPECT_EQ(message_text(a.seen[1]), c.warning);
    EXPECT_EQ(a.seen[2].title, L"Where the game data goes") << "the chooser comes again";
    // Neither a subfolder nor the probe file may be there, which shows that the refusal came
    // before anything was written.
    EXPECT_FALSE(fs::exists(c.typed / "VKMR Port"));
    EXPECT_FALSE(fs::exists(c.typed / ".write-test"));
  }
}

// "Use this folder anyway?" answered Yes keeps that folder: Set up does not ask about its
// place again, through the place question or Change....
TEST_F(Place, AFolderUsedAnywayIsNotQuestionedAgain) {
  use(downloads_ / "VKMR");
  const fs::path there = downloads_ / "Other";
  fs::create_directories(there);
  {
    // Three dialogs: the place question, the chooser, and the question about the risky folder. The
    // Yes to the last one must also count as keeping the place.
    Answerer a({click(kPlacePick), type_and_open(there), press(IDYES)});
    EXPECT_TRUE(confirm_place());
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.seen.size(), 3u);
  }
  EXPECT_TRUE(same_path(g_cfg.data, there));
  EXPECT_TRUE(same_path(g_place_ok, there));
  EXPECT_NE(read_file(g_ini_path).find("place_ok = " + vkx::utf8_of(g_cfg.data) + "\r\n"), std::string::npos);
  {
    Answerer none({});
    EXPECT_TRUE(confirm_place());
    none.finish();
    EXPECT_EQ(none.unexpected, 0) << "asked again after Use this folder anyway";
  }

  // Change... to another risky folder, used anyway: the same.
  const fs::path third = downloads_ / "Third";
  fs::create_directories(third);
  {
    // Change... opens the chooser directly. There is no install to move, so the risky folder is
    // the only thing asked about.
    Answerer a({type_and_open(third), press(IDYES)});
    change_data_folder();
    a.finish();
    ASSERT_TRUE(a.problems.empty()) << a.problems.front();
  }
  EXPECT_TRUE(same_path(g_cfg.data, third));
  EXPECT_TRUE(same_path(g_place_ok, third));
  Answerer none({});
  EXPECT_TRUE(confirm_place());
  none.finish();
  EXPECT_EQ(none.unexpected, 0);
}

// ---- Taking a folder --------------------------------------------------------------------

TEST_F(Place, EmptyDefaultFolderIsNotLeftBehind) {
  // This is the local folder next to the launcher's sources. set_data() removes it on leaving when
  // it holds nothing of the player's.
  const fs::path local = g_src / "local";
  fs::create_directories(local);
  use(local);
  set_data(t_ / "elsewhere");
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(g_cfg.data, t_ / "elsewhere");
  EXPECT_EQ(get_text(kDataEdit), (t_ / "elsewhere").wstring());

  // Nor one holding only the sources a release launcher unpacked there.
  write_file(local / "source" / ".launcher-source", "identity\n");
  write_file(local / "source" / "CMakeLists.txt");
  write_file(local / "source.zip.tmp");
  use(local);
  set_data(t_ / "elsewhere");
  EXPECT_FALSE(fs::exists(local));

  // One with something else in it stays as it is.
  write_file(local / "source" / ".launcher-source", "identity\n");
  // One file beyond the unpacked sources is enough to keep the whole folder, the sources included.
  write_file(local / "launcher.log");
  use(local);
  set_data(t_ / "elsewhere");
  EXPECT_TRUE(fs::exists(local / "source" / ".launcher-source"));
  EXPECT_TRUE(fs::exists(local / "launcher.log"));
  write_file(local / "source" / "CMakeLists.txt");
  std::error_code ec;
  fs::remove(local / "launcher.log", ec);
  // Now only a source folder without the stamp is left. The stamp is what marks the sources as
  // unpacked by the launcher, so without it they must not be deleted.
  fs::remove(local / "source" / ".launcher-source", ec);
  use(local);
  set_data(t_ / "elsewhere");
  EXPECT_TRUE(fs::exists(local / "source" / "CMakeLists.txt")) << "sources without the launcher's stamp are not its own";
}

// The row of an install shows its counted size only while the install is there.
TEST_F(Place, TheRowForgetsTheSizeOfAnInstallThatWent) {
  const fs::path data = t_ / "VKMR";
  make_install(data);
  use(data);
  // A planted size of 12 * 1048576 bytes, shown as 12 MB, so the row can be recognised without
  // waiting for a count.
  g_data_bytes = 12ull << 20;
  g_data_counted = true;
  refresh_data_row();
  EXPECT_TRUE(get_text(kDataState).starts_with(L"Holds 12 MB; ")) << narrow(get_text(kDataState));
  std::error_code ec;
  fs::remove_all(data, ec);
  // The low word says the window became active and the high word 0 that it is not minimised.
  // Activation is the moment when the launcher notices a folder deleted in the meantime.
  on_activate(MAKEWPARAM(WA_ACTIVE, 0));  // the player comes back from deleting it
  EXPECT_TRUE(get_text(kDataState).starts_with(L"Set up puts about ")) << narrow(get_text(kDataState));
  EXPECT_FALSE(g_data_counted);
  // The same path holds an install again, but the old figure belonged to the deleted one and must
  // not come back.
  make_install(data);
  refresh_data_row();
  EXPECT_EQ(get_text(kDataState).find(L"Holds 12 MB"), std::wstring::npos) << "an install there again is counted anew";
}

}  // namespace
