// Finding RPCS3 and the update file, and the two versions, on folders the tests make. The walk
// and its bounds are tested on places of the tests' own; the usual places on the test prefix,
// with Downloads pointed at a fresh folder of the test's for the while.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "install/install.h"
#include "install_support.h"
#include "prepare/finder.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace std::chrono_literals;
using test_support::known;
using test_support::link_fixture;
using test_support::plain_base;
using test_support::read_file;
using test_support::Scratch;
using test_support::write_file;

namespace {

using Paths = std::vector<fs::path>;

// The first `n` bytes of an update file whose only entry is the version "4.93", followed by a
// line feed and zero bytes.
std::string pup_bytes(std::size_t n = 92) {
  std::string b(48 + 32, '\0');
  b.replace(0, 5, "SCEUF");
  b[31] = 1;              // one entry
  b[48 + 6] = 0x01;       // identifier 0x100
  b[48 + 15] = 48 + 32;   // its data right after the table
  b[48 + 23] = 12;        // 12 bytes long
  b += std::string("4.93\n\0\0\0\0\0\0\0", 12);
  b.resize(std::min(n, b.size()));
  return b;
}


// A known folder pointed elsewhere for a test.
using Redirect = testbed::KnownFolderAt;

constexpr const wchar_t* kDownloadsValue = L"{374DE290-123F-4565-9164-39C4925E467B}";

// A file held open by "another program" that shares nothing; closed on destruction.
class Held {
 public:
  explicit Held(const fs::path& p)
      : h_(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

Paths sorted(Paths p) {
  std::sort(p.begin(), p.end());
  return p;
}

std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
  return s;
}

fs::path short_form(const fs::path& p) {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH * 2);
  return n == 0 || n >= MAX_PATH * 2 ? fs::path() : fs::path(std::wstring(buf, n));
}

// ---- The walk and its bounds --------------------------------------------------------------

TEST(Search, FilesOfTheNameInAnyCaseUpToTheLevelsBelowThePlace) {
  Scratch t(plain_base());
  write_file(t / "PS3UPDAT.PUP");
  write_file(t / "a" / "ps3updat.pup");
  write_file(t / "a" / "b" / "Ps3UpDaT.pUp");
  write_file(t / "a" / "b" / "c" / "PS3UPDAT.PUP");
  write_file(t / "a" / "b" / "c" / "d" / "PS3UPDAT.PUP");  // four levels below
  write_file(t / "a" / "PS3UPDAT.PUP.part");
  write_file(t / "a" / "xPS3UPDAT.PUP");
  fs::create_directories(t / "e" / "PS3UPDAT.PUP");  // a folder of the name is no match
  const Paths three = {t / "PS3UPDAT.PUP", t / "a" / "ps3updat.pup", t / "a" / "b" / "Ps3UpDaT.pUp",
                       t / "a" / "b" / "c" / "PS3UPDAT.PUP"};
  EXPECT_EQ(search_files({{t.path(), 3}}, L"PS3UPDAT.PUP", false), sorted(three));
  EXPECT_EQ(search_files({{t.path(), 3}}, L"ps3updat.pup", false), sorted(three));
  EXPECT_EQ(search_files({{t.path(), 1}}, L"PS3UPDAT.PUP", false), sorted({three[0], three[1]}));
  EXPECT_EQ(search_files({{t.path(), 0}}, L"PS3UPDAT.PUP", false), Paths{three[0]});
  EXPECT_EQ(search_files({{t / "missing", 3}, {{}, 3}}, L"PS3UPDAT.PUP", false), Paths{});
}

TEST(Search, FoldersNeverEnteredInAnyCase) {
  Scratch t(plain_base());
  const wchar_t* const skipped[] = {L"Windows", L"$Recycle.Bin", L"System Volume Information", L"ProgramData",
                                    L"node_modules", L".git", L"SteamApps", L"AppData", L"APPDATA"};
  for (const wchar_t* name : skipped) write_file(t / name / "PS3UPDAT.PUP");
  write_file(t / "x" / "AppData" / "PS3UPDAT.PUP");       // at any level
  write_file(t / "x" / "Node_Modules" / "PS3UPDAT.PUP");
  // Names that only resemble them are entered.
  const Paths entered = {t / "AppData2" / "PS3UPDAT.PUP", t / "App Data" / "PS3UPDAT.PUP",
                         t / "x" / "git" / "PS3UPDAT.PUP", t / "windows.old" / "PS3UPDAT.PUP"};
  for (const fs::path& p : entered) write_file(p);
  EXPECT_EQ(search_files({{t.path(), 3}}, L"PS3UPDAT.PUP", false), sorted(entered));
  // A place is walked whatever its name.
  EXPECT_EQ(search_files({{t / "AppData", 3}}, L"PS3UPDAT.PUP", false), Paths{t / "AppData" / "PS3UPDAT.PUP"});
}

TEST(Search, FolderLinksAreNotEntered) {
  const fs::path f = link_fixture();
  if (f.empty()) GTEST_SKIP() << "the build made no folder link";
  write_file(f / "outside" / "PS3UPDAT.PUP");
  write_file(f / "tree" / "PS3UPDAT.PUP");
  EXPECT_EQ(search_files({{f / "tree", 3}}, L"PS3UPDAT.PUP", false), Paths{f / "tree" / "PS3UPDAT.PUP"});
  // The link is an entry like any other, counted but not entered.
  Search s{L"ps3updat.pup", {}, 0, std::chrono::steady_clock::now() + 1h, false};
  walk(s, f / "tree", 3);
  EXPECT_EQ(s.found, Paths{f / "tree" / "PS3UPDAT.PUP"});
  const auto entries = std::distance(fs::directory_iterator(f / "tree"), fs::directory_iterator());
  EXPECT_EQ(s.visited, static_cast<std::size_t>(entries));
  fs::remove(f / "outside" / "PS3UPDAT.PUP");
  fs::remove(f / "tree" / "PS3UPDAT.PUP");
}

TEST(Search, OneFileReachedThroughAPlaceThatIsAFolderLinkIsListedOnce) {
  const fs::path f = link_fixture();
  if (f.empty()) GTEST_SKIP() << "the build made no folder link";
  write_file(f / "outside" / "PS3UPDAT.PUP");
  write_file(f / "outside" / "sub" / "PS3UPDAT.PUP");
  // A place is walked even when it is a link, as a known folder may be.
  const Paths got = search_files({{f / "tree" / "link", 1}, {f / "outside", 1}}, L"PS3UPDAT.PUP", false);
  EXPECT_EQ(got, sorted({std::min(f / "tree" / "link" / "PS3UPDAT.PUP", f / "outside" / "PS3UPDAT.PUP"),
                         std::min(f / "tree" / "link" / "sub" / "PS3UPDAT.PUP", f / "outside" / "sub" / "PS3UPDAT.PUP")}));
  fs::remove_all(f / "outside" / "sub");
  fs::remove(f / "outside" / "PS3UPDAT.PUP");
}

TEST(Search, EveryEntryIsCountedAlsoOfFoldersNotEntered) {
  Scratch t(plain_base());
  write_file(t / "one.txt");
  write_file(t / "AppData" / "a.txt");  // counted as one entry, not entered
  write_file(t / "AppData" / "b.txt");
  write_file(t / "a" / "x.txt");
  write_file(t / "a" / "b" / "y.txt");  // one level too deep to be read
  write_file(t / "a" / "b" / "z.txt");
  Search s{L"rpcs3.exe", {}, 0, std::chrono::steady_clock::now() + 1h, false};
  walk(s, t.path(), 1);
  // one.txt, AppData, a; then in a: x.txt, b.
  EXPECT_EQ(s.visited, 5u);
  EXPECT_TRUE(s.found.empty());
  walk(s, t.path(), 2);
  EXPECT_EQ(s.visited, 5u + 7u);
}

TEST(Search, FirstOnlyStopsAtTheFirstMatchInPlaceOrder) {
  Scratch t(plain_base());
  // The first place's match sorts after the second's: the order met decides.
  write_file(t / "z-first" / "rpcs3.exe");
  write_file(t / "a-second" / "rpcs3.exe");
  const std::vector<Place> places = {{t / "z-first", 2}, {t / "a-second", 2}};
  EXPECT_EQ(search_files(places, L"rpcs3.exe", true), Paths{t / "z-first" / "rpcs3.exe"});
  EXPECT_EQ(search_files(places, L"rpcs3.exe", false),
            (Paths{t / "a-second" / "rpcs3.exe", t / "z-first" / "rpcs3.exe"}));

  Search s{L"rpcs3.exe", {}, 0, std::chrono::steady_clock::now() + 1h, true};
  for (const Place& p : places) walk(s, p.dir, p.levels);
  EXPECT_EQ(s.found, Paths{t / "z-first" / "rpcs3.exe"});
  EXPECT_TRUE(over(s));
}

TEST(Search, OverOnceMoreThanTheLimitOfEntriesWereLookedAtOverAllPlaces) {
  Scratch t(plain_base());
  // Places of one entry each: a limit of n lets n + 1 entries be looked at.
  std::vector<Place> places;
  Paths all;
  for (int i = 0; i < 4; ++i) {
    const fs::path dir = t / (L"p" + std::to_wstring(i));
    write_file(dir / "PS3UPDAT.PUP");
    places.push_back({dir, 3});
    all.push_back(dir / "PS3UPDAT.PUP");
  }
  for (std::size_t limit = 0; limit < 4; ++limit) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(search_files(places, L"PS3UPDAT.PUP", false, limit), Paths(all.begin(), all.begin() + limit + 1));
  }
  // Entries below a place count the same: the folder's entry and the file's.
  write_file(t / "deep" / "sub" / "PS3UPDAT.PUP");
  EXPECT_EQ(search_files({{t / "deep", 3}}, L"PS3UPDAT.PUP", false, 0), Paths{});
  EXPECT_EQ(search_files({{t / "deep", 3}}, L"PS3UPDAT.PUP", false, 1), Paths{t / "deep" / "sub" / "PS3UPDAT.PUP"});

  Search s{L"ps3updat.pup", {}, 0, std::chrono::steady_clock::now() + 1h, false, 2};
  for (const Place& p : places) walk(s, p.dir, p.levels);
  EXPECT_EQ(s.visited, 3u);
  EXPECT_TRUE(over(s));
  EXPECT_EQ(kSearchEntries, 40000u);
  EXPECT_EQ(Search{}.max_visited, kSearchEntries);
}

TEST(Search, NothingIsLookedAtPastTheDeadline) {
  Scratch t(plain_base());
  write_file(t / "PS3UPDAT.PUP");
  Search s{L"ps3updat.pup", {}, 0, std::chrono::steady_clock::now() - 1ms, false};
  EXPECT_TRUE(over(s));
  walk(s, t.path(), 3);
  EXPECT_EQ(s.visited, 0u);
  EXPECT_TRUE(s.found.empty());
  EXPECT_EQ(search_files({{t.path(), 3}}, L"PS3UPDAT.PUP", false, kSearchEntries, -1ms), Paths{});
  EXPECT_EQ(search_files({{t.path(), 3}}, L"PS3UPDAT.PUP", false), Paths{t / "PS3UPDAT.PUP"});
  EXPECT_EQ(kSearchTime, 4s);
}

TEST(Search, OneFileReachedByTwoRoadsIsListedOnce) {
  Scratch t(plain_base());
  write_file(t / "Update" / "PS3UPDAT.PUP");
  write_file(t / "Other" / "PS3UPDAT.PUP");  // another file of the name stays
  const fs::path spelled_short = short_form(t / "Update");
  ASSERT_FALSE(spelled_short.empty());
  const std::vector<fs::path> roads = {t / "Update", upper((t / "Update").wstring()), spelled_short,
                                       (t / "Update").wstring() + L"\\"};
  std::vector<Place> places = {{t.path(), 1}};
  Paths met = {t / "Update" / "PS3UPDAT.PUP"};
  for (const fs::path& road : roads) {
    places.push_back({road, 1});
    met.push_back(road / "PS3UPDAT.PUP");
  }
  const Paths got = search_files(places, L"PS3UPDAT.PUP", false);
  ASSERT_EQ(got.size(), 2u);
  // Of the spellings, the first in sorted order.
  EXPECT_EQ(got, sorted({*std::min_element(met.begin(), met.end()), t / "Other" / "PS3UPDAT.PUP"}));
}

// ---- The usual places ----------------------------------------------------------------------

TEST(UsualPlaces, KnownFoldersThenFixedDrivesInOrder) {
  std::vector<Place> want;
  for (const auto& [id, levels] : {std::pair{&FOLDERID_Downloads, 3}, {&FOLDERID_Desktop, 3}, {&FOLDERID_Documents, 3},
                                   {&FOLDERID_ProgramFiles, 2}, {&FOLDERID_ProgramFilesX86, 2}}) {
    const fs::path p = known(*id);
    if (!p.empty()) want.push_back({p, levels});
  }
  want.push_back({known(FOLDERID_LocalAppData) / "Programs", 2});
  wchar_t drives[256] = {};
  ASSERT_GT(GetLogicalDriveStringsW(255, drives), 0u);
  bool c_drive = false;
  for (const wchar_t* d = drives; *d; d += wcslen(d) + 1) {
    if (GetDriveTypeW(d) == DRIVE_FIXED) want.push_back({d, 2});
    c_drive = c_drive || std::wstring(d) == L"C:\\";
  }
  ASSERT_TRUE(c_drive);

  const std::vector<Place> got = search_places();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].dir);
    EXPECT_EQ(got[i].dir, want[i].dir);
    EXPECT_EQ(got[i].levels, want[i].levels);
  }
  EXPECT_EQ(got.front().dir, known(FOLDERID_Downloads));
  EXPECT_EQ(got.back().levels, 2);
}

TEST(UsualPlaces, AKnownFolderWindowsDoesNotReportIsLeftOut) {
  const std::vector<Place> before = search_places();
  ASSERT_GE(before.size(), 4u);
  ASSERT_EQ(before[2].dir, known(FOLDERID_Documents));
  Redirect gone(L"Personal", FOLDERID_Documents, L"Q:\\vkmr-no-such-drive\\Documents");
  if (!known(FOLDERID_Documents).empty()) GTEST_SKIP() << "Documents could not be hidden from this prefix";
  const std::vector<Place> after = search_places();
  ASSERT_EQ(after.size(), before.size() - 1);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const Place& was = before[i < 2 ? i : i + 1];
    EXPECT_EQ(after[i].dir, was.dir);
    EXPECT_EQ(after[i].levels, was.levels);
  }
}

// Downloads pointed at a fresh folder below Local AppData (which no other place reaches), and
// a fresh folder on the C: drive's root and in Program Files.
class Usual : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!downloads_redirect_.done()) GTEST_SKIP() << "Downloads could not be pointed at a folder of the test";
  }
  Scratch downloads_{plain_base(), L"vkmr-downloads"};
  Redirect downloads_redirect_{kDownloadsValue, FOLDERID_Downloads, downloads_.path()};
  Scratch root_{L"C:\\"};
  Scratch program_files_{known(FOLDERID_ProgramFiles)};
};

TEST_F(Usual, Rpcs3InDownloadsComesBeforeOneOnADriveRoot) {
  write_file(root_ / "rpcs3.exe", "root");
  write_file(downloads_ / "RPCS3" / "rpcs3.exe", "downloads");
  EXPECT_EQ(search_places().front().dir, downloads_.path());
  EXPECT_EQ(find_rpcs3(), downloads_ / "RPCS3" / "rpcs3.exe");
  fs::remove(downloads_ / "RPCS3" / "rpcs3.exe");
  EXPECT_EQ(find_rpcs3(), root_ / "rpcs3.exe");
}

TEST_F(Usual, UpdateFilesEachOnceNoneInSkippedFoldersOrTooDeep) {
  // Reached through Program Files (one level below it) and through C:\ (two levels below).
  const fs::path in_program_files = program_files_ / "PS3UPDAT.PUP";
  const Paths found_ones = {in_program_files, downloads_ / "ps3updat.pup", downloads_ / "a" / "b" / "c" / "PS3UPDAT.PUP",
                            root_ / "x" / "PS3UPDAT.PUP"};
  for (const fs::path& p : found_ones) write_file(p, pup_bytes());
  const Paths missed = {downloads_ / "a" / "b" / "c" / "d" / "PS3UPDAT.PUP", downloads_ / "AppData" / "PS3UPDAT.PUP",
                        downloads_ / "node_modules" / "PS3UPDAT.PUP", root_ / "x" / "y" / "PS3UPDAT.PUP"};
  for (const fs::path& p : missed) write_file(p, pup_bytes());

  const Paths got = find_pups();
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  for (const fs::path& p : found_ones) {
    SCOPED_TRACE(p);
    EXPECT_EQ(std::count(got.begin(), got.end(), p), 1);
    EXPECT_EQ(pup_version(p), "4.93");
  }
  for (const fs::path& p : missed) {
    SCOPED_TRACE(p);
    EXPECT_EQ(std::count(got.begin(), got.end(), p), 0);
  }
  // Nothing else of the test's folders, in any spelling.
  std::size_t ours = 0;
  for (const fs::path& p : got)
    for (const fs::path& dir : {downloads_.path(), root_.path(), program_files_.path()})
      ours += inside(p, dir) ? 1 : 0;
  EXPECT_EQ(ours, found_ones.size());
}

// ---- The versions --------------------------------------------------------------------------

TEST(Versions, UpdateFileVersion) {
  Scratch t(plain_base());
  write_file(t / "PS3UPDAT.PUP", pup_bytes());
  write_file(t / "short.pup", pup_bytes(47));
  write_file(t / "no-version.pup", pup_bytes(48));  // the table is cut off
  EXPECT_EQ(pup_version(t / "PS3UPDAT.PUP"), "4.93");
  EXPECT_EQ(pup_version(t / "short.pup"), "");
  EXPECT_EQ(pup_version(t / "no-version.pup"), "");
  EXPECT_EQ(pup_version(t / "missing.pup"), "");
  EXPECT_EQ(pup_version(t.path()), "");
  EXPECT_EQ(pup_version({}), "");
  {
    Held held(t / "PS3UPDAT.PUP");
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(pup_version(t / "PS3UPDAT.PUP"), "");
  }
  EXPECT_EQ(pup_version(t / "PS3UPDAT.PUP"), "4.93");
}

TEST(Versions, InstalledSystemSoftwareOfAnRpcs3Folder) {
  Scratch t(plain_base());
  const fs::path exe = t / "RPCS3" / "rpcs3.exe";
  write_file(exe, "MZ");
  const fs::path version_txt = t / "RPCS3" / "dev_flash" / "vsh" / "etc" / "version.txt";
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"release:04.9300:\n", "4.93"},
      {"target:CEX\r\nrelease:04.9300:build:1\r\n", "4.93"},
      {"release:04.9:\n", ""},
      {"release:04.8800:\n", "4.88"},
      {"build:1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(version_txt, c.text);
    EXPECT_EQ(rpcs3_system_software(exe), c.want);
  }
  // The folder of the given exe is what counts, not the exe itself.
  write_file(version_txt, "release:04.9300:\n");
  EXPECT_EQ(rpcs3_system_software(t / "RPCS3" / "other.exe"), "4.93");
  EXPECT_EQ(rpcs3_system_software(t / "elsewhere" / "rpcs3.exe"), "");
  fs::remove_all(t / "RPCS3" / "dev_flash");
  EXPECT_EQ(rpcs3_system_software(exe), "");
  EXPECT_EQ(rpcs3_system_software({}), "");
}

}  // namespace
