// User folders, path comparison, volumes, risky places, install markers and sizes. Runs in
// the test prefix, whose known folders lie under C:\users\<name> and whose Z: is the host's
// root. Cloud services are simulated through the environment and the registry of the prefix.
#include <windows.h>
#include <knownfolders.h>
#include <winioctl.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/file_info.h"
#include "base/text.h"
#include "file.h"
#include "install/install.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace launcher {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Risk. The enum's value indexes the table: the names must follow the order of the enumerators,
// and a new risk needs a name here or the lookup reads past the end.
void PrintTo(Risk risk, std::ostream* os) {
  static const char* const names[] = {"None", "Downloads", "Cloud", "Temp"};
  *os << names[static_cast<int>(risk)];
}
}  // namespace launcher

namespace {

// Works one wchar_t at a time, so the length never changes. Besides making other spellings of a
// path, it brings Windows' volume names to the lower case in which volume_of is expected to
// answer.
std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}
std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}
std::wstring slashes(std::wstring s) {
  for (wchar_t& c : s)
    if (c == L'\\') c = L'/';
  return s;
}

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // The process id keeps two runs apart and the counter keeps folders within one run apart. The
    // first object of a process gets a name ending in -1, the next one -2, so a test may hold
    // several at once.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            (L"vkmr-install-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code does not throw when an entry cannot be removed, as an
    // exception leaving a destructor would end the whole test program. What cannot be deleted
    // simply stays behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

  // A file of `size` bytes, or a folder when rel ends in a backslash.
  fs::path make(const std::wstring& rel, std::size_t size = 1) const {
    // rel has to be relative, because joining an absolute path would replace path_ and the file
    // would land outside the folder that the destructor removes.
    fs::path p = path_ / rel;
    if (!rel.empty() && rel.back() == L'\\') {
      fs::create_directories(p);
      // The returned path keeps its trailing backslash, so its native text ends in a separator as
      // well. Text that a test appends to it comes after that separator.
      return p;
    }
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the file has its full
    // size on disk when the path is returned. A size of 0 still creates the file, only empty.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }

 private:
  fs::path path_;
};

// Sets or clears an environment variable for the test and restores it afterwards.
class EnvVar {
 public:
  explicit EnvVar(const wchar_t* name) : name_(name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    // On success n is the length without the terminating null. A value of 4096 or more is the size
    // that would have been needed, and buf then holds nothing to read.
    if (n > 0 && n < 4096) old_ = std::wstring(buf, n);
    // The test starts with the variable absent, whatever the machine had set. Constructing the
    // object is therefore enough to switch a variable off.
    clear();
  }
  // A null value deletes the variable, which is how one that was not set before becomes unset
  // again instead of staying behind as an empty one.
  ~EnvVar() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  void set(const std::wstring& value) { SetEnvironmentVariableW(name_, value.c_str()); }
  void clear() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the
  // object. String literals, as the fixture passes them, do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// Opens the key only for reading and closes it at once. A failure of any kind counts as absent,
// not just a key that is missing.
bool key_exists(HKEY root, const std::wstring& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// A registry key made by the test. On destruction the topmost key of its path that did not
// exist before is deleted with everything below it.
class MadeKey {
 public:
  MadeKey(HKEY root, const std::wstring& path) : root_(root) {
    // Tries the prefixes of the path from the shortest to the whole and remembers the first that
    // is missing. If Software\Microsoft exists but OneDrive below it does not, top_ becomes
    // Software\Microsoft\OneDrive. This has to run before the key is created, since creating it
    // makes every missing level and the difference could no longer be seen.
    for (std::size_t at = path.find(L'\\');; at = path.find(L'\\', at + 1)) {
      std::wstring prefix = path.substr(0, at);
      if (!key_exists(root, prefix)) {
        top_ = prefix;
        break;
      }
      // When no backslash is left, at is npos and substr has just returned the whole path, so the
      // last component was checked too. Leaving here means that the full key existed already: top_
      // stays empty and the destructor deletes nothing.
      if (at == std::wstring::npos) break;
    }
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~MadeKey() {
    // The handle is closed before the tree is deleted. Where several objects share a missing
    // parent, the first one made owns that parent and is destroyed last, so the later ones can
    // still remove their own subkeys.
    if (key_) RegCloseKey(key_);
    if (!top_.empty()) RegDeleteTreeW(root_, top_.c_str());
  }
  MadeKey(const MadeKey&) = delete;
  MadeKey& operator=(const MadeKey&) = delete;

  bool ok() const { return key_ != nullptr; }
  void set_text(const std::wstring& name, const std::wstring& value) {
    // The byte count includes the terminating null, as REG_SZ data is expected to carry it. An
    // empty text is therefore stored as one null character of two bytes, not as a value without
    // data.
    RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void set_dword(const std::wstring& name, DWORD value) {
    RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
  }

 private:
  HKEY root_;
  HKEY key_ = nullptr;
  std::wstring top_;
};

// Both registry paths end in a backslash because the tests append the name of their own subkey
// directly.
const std::wstring kAccounts = L"Software\\Microsoft\\OneDrive\\Accounts\\";
const std::wstring kSyncRoots =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager\\";

// The process id in the name keeps the key of a test apart from real accounts and from those of
// another run, so that deleting it on destruction hits nothing else.
std::wstring test_key_name(const wchar_t* what) {
  return L"VKMR test " + std::wstring(what) + L" " + std::to_wstring(GetCurrentProcessId());
}

// Windows' own answers, asked directly.
fs::path windows_known(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  // KF_FLAG_DONT_VERIFY returns the path even when the folder does not exist. The Saved Games test
  // depends on this: it has to learn the place without the folder being there or being made by the
  // question.
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  fs::path p = SUCCEEDED(hr) && raw ? fs::path(raw) : fs::path();
  // The buffer is freed whether or not the call succeeded. CoTaskMemFree accepts null, so the
  // failing case needs no branch.
  CoTaskMemFree(raw);
  return p;
}

fs::path windows_temp() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  return n ? fs::path(std::wstring(buf, n)) : fs::path();
}

// The volume of an existing path, straight from the two volume calls.
std::wstring windows_volume(const fs::path& existing) {
  wchar_t mount[MAX_PATH];
  // First finds the root of the volume that holds the path, then asks for the GUID name of that
  // root. Where a volume has no such name, as with a network share, the mount path itself
  // identifies it. Both answers are lowercased to be comparable with volume_of.
  if (!GetVolumePathNameW(existing.c_str(), mount, MAX_PATH)) return {};
  wchar_t guid[64];
  if (GetVolumeNameForVolumeMountPointW(mount, guid, 64)) return lower(guid);
  return lower(mount);
}

// The user's SID found by account name, a different road from the process token.
std::wstring sid_by_account_name() {
  wchar_t user[257];
  // The length goes in as the size of the buffer and comes back as the number of characters used.
  // 257 is the longest Windows user name, 256 characters, plus its null.
  DWORD user_len = 257;
  if (!GetUserNameW(user, &user_len)) return {};
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_len = sizeof sid;
  wchar_t domain[256];
  DWORD domain_len = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, user, sid, &sid_len, domain, &domain_len, &use)) return {};
  wchar_t* text = nullptr;
  // The text is allocated by Windows and must go back through LocalFree, which is why it is copied
  // into out first. Every failure on the way returns an empty string, which the calling test
  // asserts against.
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out = text;
  LocalFree(text);
  return out;
}

fs::path exe_folder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

}  // namespace

// ---- Comparing paths ------------------------------------------------------------------

TEST(InstallPaths, InsideTextComparesWholeComponents) {
  struct Case {
    const wchar_t* child;
    const wchar_t* parent;
    bool inside;
  } cases[] = {
      {L"c:\\games\\vkmr", L"c:\\games\\vkmr", true},
      {L"c:\\games\\vkmr\\data", L"c:\\games\\vkmr", true},
      {L"c:\\games\\vkmr/data", L"c:\\games\\vkmr", true},
      {L"c:\\games\\vkmr data", L"c:\\games\\vkmr", false},
      {L"c:\\games\\vkmrx\\data", L"c:\\games\\vkmr", false},
      {L"c:\\games", L"c:\\games\\vkmr", false},
      {L"c:\\games", L"c:\\", true},
      {L"c:\\", L"c:\\", true},
      {L"d:\\games", L"c:\\", false},
      {L"", L"c:\\", false},
      {L"c:\\games", L"", false},
      {L"", L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inside_text(c.child, c.parent), c.inside) << c.child << L" in " << c.parent;
}

TEST(InstallPaths, InsideOfRealPaths) {
  TempDir tmp;
  const fs::path game = tmp.make(L"Game\\");
  // The neighbour's name starts with the whole name of the game folder. A comparison by plain text
  // prefix would take it for a folder inside.
  tmp.make(L"Game data\\");
  const std::wstring g = game.native(), base = tmp.path().native();
  const fs::path drive = tmp.path().root_path();  // C:\ in the prefix
  // A relative path is judged from the current folder, which makes that folder the expected parent
  // of the relative row below.
  const fs::path here = fs::current_path();
  struct Case {
    // The rows with ".." show that such steps are resolved before comparing: Game data\..\Game\x
    // lies in Game, while Game\..\Game data does not, although its text passes through Game. Parts
    // that do not exist, such as not\yet, are compared all the same.
    fs::path child, parent;
    bool inside;
  } cases[] = {
      {game, game, true},
      {upper(g), lower(g), true},
      {slashes(g), base, true},
      {game, slashes(base) + L"/", true},
      {g + L"\\", game, true},
      {game, g + L"\\\\", true},
      {game / L"not" / L"yet", game, true},
      {tmp.path() / L"Game data", game, false},
      {tmp.path() / L"Game data" / L".." / L"Game" / L"x", game, true},
      {game / L".." / L"Game data", game, false},
      {tmp.path(), game, false},
      {game, drive, true},
      {drive, drive, true},
      {game, slashes(drive.native()), true},
      {drive, game, false},
      {L"Z:\\tmp", L"C:\\", false},
      {game, L"Z:\\", false},
      {L"relative\\folder", here, true},
      {L"", game, false},
      {game, L"", false},
      {L"", L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inside(c.child, c.parent), c.inside) << c.child << L" in " << c.parent;
}

TEST(InstallPaths, SamePathNeedsBothWays) {
  TempDir tmp;
  const fs::path game = tmp.make(L"Game\\");
  struct Case {
    // The last two rows are one pair in both orders. The game folder lies inside the temporary
    // folder but not the other way round, so a check in a single direction would wrongly accept
    // one of them. Two empty paths are not the same path either, in line with inside.
    fs::path a, b;
    bool same;
  } cases[] = {
      {L"", L"", false},
      {game, L"", false},
      {L"", game, false},
      {game, upper(game.native()) + L"\\", true},
      {slashes(game.native()), game / L"sub" / L"..", true},
      {game, tmp.path(), false},
      {tmp.path(), game, false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << L" vs " << c.b;
}

// Windows' 8.3 short name of an existing path (the prefix gives its folders such names).
std::wstring short_name(const fs::path& p) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH);
  // GetShortPathNameW returns 0 when it fails, for instance on a path that does not exist, and the
  // needed size when the buffer is too small. In neither case does buf hold a name, so the result
  // is empty.
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buf, n);
}

// The other spellings of one folder that Windows accepts all name that folder: device
// prefixes, 8.3 short names (also above a part that does not exist yet) and stream names.
TEST(InstallPaths, EverySpellingOfAFolderIsThatFolder) {
  TempDir tmp;
  const fs::path game = tmp.make(L"Game folder (USA)\\");
  const fs::path beside = tmp.make(L"Game folder (USA) data\\");
  const std::wstring g = game.native(), s = short_name(game);
  // The rows made from s only add something if the short spelling differs from the long one, so
  // the test stops here when it does not.
  ASSERT_NE(s, g) << "the prefix gives the folder an 8.3 short name";
  const fs::path same[] = {
      L"\\\\?\\" + g,
      L"\\\\?\\" + upper(g) + L"\\",
      L"\\\\.\\" + g,
      L"\\??\\" + g,
      L"//?/" + slashes(g),
      L"\\\\?\\" + g + L"\\sub\\..",
      s,
      L"\\\\?\\" + s,
      lower(s) + L"\\",
      g + L"::$INDEX_ALLOCATION",
      g + L":stream",
      s + L":$I30:$INDEX_ALLOCATION",
  };
  for (const fs::path& p : same) {
    // Both orders are checked because each argument has to be normalised on its own. Handling
    // device prefixes or short names on one side only would pass one line and fail the other.
    EXPECT_TRUE(same_path(p, game)) << p;
    EXPECT_TRUE(same_path(game, p)) << p;
    // This is about the text itself, not just the comparison: every spelling has to end in one and
    // the same string. The facts of a data folder take its length from this text, so the length
    // must not depend on how the player's path was written.
    EXPECT_EQ(normal_text(p), normal_text(game)) << p;
  }
  const fs::path below[] = {
      L"\\\\?\\" + g + L"\\PS3_GAME",
      s + L"\\not\\yet",
      L"\\\\.\\" + s + L"\\x.bin:stream",
      g + L"::$INDEX_ALLOCATION\\x.bin",
  };
  for (const fs::path& p : below) {
    // Only inside one way: a path below the folder must not also hold it. The spelling of the
    // upper part changes from row to row, while the part below it need not exist.
    EXPECT_TRUE(inside(p, game)) << p;
    EXPECT_FALSE(inside(game, p)) << p;
  }
  // The neighbour whose name continues that of the game folder must stay a separate folder after
  // prefixes are stripped and short names are expanded, in both directions.
  for (const fs::path& p : {fs::path(L"\\\\?\\" + beside.native()), fs::path(short_name(beside)),
                            fs::path(L"\\\\.\\" + beside.native() + L"\\x")}) {
    EXPECT_FALSE(inside(p, game)) << p;
    EXPECT_FALSE(inside(game, p)) << p;
  }
  // A folder above: its short name holds the game folder.
  EXPECT_TRUE(inside(L"\\\\?\\" + g, short_name(tmp.path())));
}

TEST(InstallPaths, NormalTextOfDevicePaths) {
  struct Case {
    const wchar_t* path;
    const wchar_t* text;
  } cases[] = {
      {L"\\\\?\\UNC\\Server\\Share\\Dir", L"\\\\server\\share\\dir"},
      {L"\\\\?\\unc\\server\\share\\", L"\\\\server\\share"},
      {L"\\\\.\\UNC\\server\\share\\a:b", L"\\\\server\\share\\a"},
      {L"//server/share/Dir/", L"\\\\server\\share\\dir"},
      {L"\\\\?\\Q:", L"q:\\"},
      {L"\\\\?\\Q:\\", L"q:\\"},
      {L"\\\\.\\Q:\\Games\\..\\Other", L"q:\\other"},
      {L"Q:\\Games:stream\\x", L"q:\\games\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normal_text(c.path), c.text) << c.path;
}

// ---- Volumes --------------------------------------------------------------------------

TEST(InstallVolumes, MissingFolderJudgedByNearestExistingParent) {
  TempDir tmp;
  const fs::path missing = tmp.path() / L"not" / L"yet" / L"made";
  const std::wstring vol = volume_of(tmp.path());
  EXPECT_EQ(vol, windows_volume(tmp.path()));
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix. It is written in lower case because the expected answer is.
  EXPECT_EQ(vol.rfind(L"\\\\?\\volume{", 0), 0u) << vol;  // a local drive has a GUID name
  EXPECT_EQ(volume_of(missing), vol);
  EXPECT_TRUE(same_volume(missing, tmp.path()));
  EXPECT_TRUE(same_volume(missing, tmp.path().root_path() / L"another missing folder"));
  // Asking for the volume of a missing folder must not create any part of it.
  EXPECT_FALSE(fs::exists(tmp.path() / L"not"));
}

TEST(InstallVolumes, DrivesAsWindowsSeesThem) {
  // C: (drive_c) and the program's folder on Z: (the host's root): Wine decides whether they
  // are one volume; the launcher must agree with Windows' own answer either way.
  TempDir tmp;
  const fs::path exe = exe_folder();
  const std::wstring c = windows_volume(tmp.path()), z = windows_volume(exe);
  ASSERT_FALSE(c.empty());
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(volume_of(exe), z);
  // Neither folder exists, so each side is judged by its nearest existing parent, and the result
  // has to equal the comparison of the two volume names Windows gave.
  EXPECT_EQ(same_volume(tmp.path() / L"not yet", exe / L"not yet"), c == z);

  // A drive that does not exist has no volume, and two unknown volumes are not one.
  DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  // Bit 0 of the mask stands for A:, so Y: is bit 24. The search runs from Y: down to D: and stops
  // at the first clear bit, leaving out Z:, which the prefix uses for the host's root.
  for (wchar_t l = L'Y'; l >= L'D' && !letter; --l)
    if (!(drives & (1u << (l - L'A')))) letter = l;
  ASSERT_NE(letter, 0) << "every drive letter is in use";
  const std::wstring root = std::wstring(1, letter) + L":\\";
  EXPECT_EQ(volume_of(root + L"a"), L"");
  EXPECT_FALSE(same_volume(root + L"a", root + L"b"));
  EXPECT_FALSE(same_volume(L"", L""));
}

// ---- User folders ---------------------------------------------------------------------

TEST(KnownFolders, MatchWindowsAndLieInTheProfile) {
  const fs::path profile = windows_known(FOLDERID_Profile);
  ASSERT_FALSE(profile.empty());
  struct Case {
    UserFolder folder;
    // A reference is enough here, since the folder ids are constants that outlive the table.
    const KNOWNFOLDERID& id;
  } cases[] = {
      {UserFolder::LocalAppData, FOLDERID_LocalAppData},
      {UserFolder::Desktop, FOLDERID_Desktop},
      {UserFolder::StartMenuPrograms, FOLDERID_Programs},
      {UserFolder::Downloads, FOLDERID_Downloads},
      {UserFolder::SavedGames, FOLDERID_SavedGames},
  };
  for (const Case& c : cases) {
    const fs::path got = known_folder(c.folder);
    EXPECT_EQ(got, windows_known(c.id)) << static_cast<int>(c.folder);
    // This holds because the prefix keeps all these folders below the profile. On a system where a
    // user has moved one of them elsewhere, the check would not apply.
    EXPECT_TRUE(inside(got, profile)) << got;
  }
  EXPECT_EQ(port_appdata(), known_folder(UserFolder::LocalAppData) / L"VKMR Port");
}

TEST(KnownFolders, SavedGamesIsCreatedWhenMissing) {
  const fs::path saved = windows_known(FOLDERID_SavedGames);
  ASSERT_FALSE(saved.empty());
  // Move the prefix's Saved Games aside for the test and put it back afterwards.
  struct Aside {
    fs::path where, moved;
    ~Aside() {
      std::error_code ec;
      // An empty moved means that there was nothing to set aside, and the folder made by the test
      // may stay. Otherwise that folder has to go first, since the rename needs its place free.
      if (moved.empty()) return;
      fs::remove_all(where, ec);
      fs::rename(moved, where, ec);
    }
  } aside{saved, {}};
  if (fs::exists(saved)) {
    // The new name is a sibling of the old one, so the rename stays on one volume and moves no
    // data.
    aside.moved = saved.native() + L".vkmr-test-" + std::to_wstring(GetCurrentProcessId());
    fs::rename(saved, aside.moved);
  }
  ASSERT_FALSE(fs::exists(saved));
  // The expected path was taken without verifying, so it is known_folder that has to create the
  // folder. The assertion just before makes sure that it did not exist already.
  EXPECT_EQ(known_folder(UserFolder::SavedGames), saved);
  EXPECT_TRUE(fs::is_directory(saved));
}

// ---- Risky places ---------------------------------------------------------------------

// No cloud service: the OneDrive variables are cleared for the test, and the prefix has no
// OneDrive accounts or sync roots of its own.
class PlaceRisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // GoogleTest constructs the fixture before it calls SetUp, so the three OneDrive variables are
    // already cleared here. Any root still found comes from the registry of the prefix and would
    // falsify the rows that expect no cloud.
    ASSERT_TRUE(cloud_roots().empty()) << "the test prefix already has a synced folder";
    temp_ = windows_temp();
    downloads_ = windows_known(FOLDERID_Downloads);
    desktop_ = windows_known(FOLDERID_Desktop);
    local_ = windows_known(FOLDERID_LocalAppData);
    profile_ = windows_known(FOLDERID_Profile);
    ASSERT_FALSE(temp_.empty());
    ASSERT_FALSE(downloads_.empty());
    ASSERT_TRUE(inside(temp_, profile_)) << "the precedence cases need Temp in the profile";
  }

  EnvVar onedrive_{L"OneDrive"}, consumer_{L"OneDriveConsumer"},
      commercial_{L"OneDriveCommercial"};
  fs::path temp_, downloads_, desktop_, local_, profile_;
};

TEST_F(PlaceRisk, WithoutCloudOnlyTempAndDownloads) {
  struct Case {
    // The profile and the root of its drive hold both risky folders, yet are not risky themselves:
    // only a place inside one counts. The last row is a neighbour called after the Downloads
    // folder with " old" appended, which must not match by its prefix.
    fs::path dir;
    Risk risk;
  } cases[] = {
      {downloads_, Risk::Downloads},
      {downloads_ / L"VKMR" / L"Game data", Risk::Downloads},
      {slashes(upper(downloads_.native())) + L"/x/", Risk::Downloads},
      {temp_, Risk::Temp},
      {temp_ / L"vkmr" / L"Game data", Risk::Temp},
      {desktop_ / L"Game data", Risk::None},
      {local_ / L"VKMR Port" / L"Game data", Risk::None},
      {profile_, Risk::None},
      {profile_.root_path(), Risk::None},
      {exe_folder(), Risk::None},
      {downloads_.native() + L" old" + L"\\Game data", Risk::None},
  };
  for (const Case& c : cases) EXPECT_EQ(place_risk(c.dir), c.risk) << c.dir;
}

TEST_F(PlaceRisk, OneDriveVariables) {
  // Each variable alone marks its folder.
  for (EnvVar* var : {&onedrive_, &consumer_, &commercial_}) {
    var->set((profile_ / L"OneDrive").native());
    EXPECT_EQ(place_risk(profile_ / L"OneDrive" / L"Games"), Risk::Cloud);
    // A folder whose name merely begins with that of the synced one is not part of it.
    EXPECT_EQ(place_risk(profile_ / L"OneDrive - Work" / L"Games"), Risk::None);
    // Cleared again so that the next variable is tested alone and not helped by this one.
    var->clear();
  }
  // Precedence: Temp beats a cloud root that holds it; a cloud root beats Downloads.
  struct Case {
    fs::path synced, dir;
    Risk risk;
  } cases[] = {
      {downloads_ / L"OneDrive", downloads_ / L"OneDrive" / L"Game data", Risk::Cloud},
      {downloads_ / L"OneDrive", downloads_ / L"Other", Risk::Downloads},
      {profile_, temp_ / L"Game data", Risk::Temp},
      {profile_, downloads_ / L"Game data", Risk::Cloud},
      {profile_, desktop_ / L"Game data", Risk::Cloud},
  };
  for (const Case& c : cases) {
    onedrive_.set(c.synced.native());
    EXPECT_EQ(place_risk(c.dir), c.risk) << c.dir << L" with OneDrive " << c.synced;
  }
}

TEST_F(PlaceRisk, OneDriveAccountInRegistryIsReadAtEveryCall) {
  const fs::path synced = local_ / L"VKMR test cloud";
  {
    // The key lives only inside this block. Once it is gone the same question has to give None
    // again, which would fail if the launcher kept the roots from an earlier call.
    MadeKey account(HKEY_CURRENT_USER, kAccounts + test_key_name(L"account"));
    ASSERT_TRUE(account.ok());
    account.set_text(L"UserFolder", synced.native());
    EXPECT_EQ(place_risk(synced / L"Game data"), Risk::Cloud);
    EXPECT_EQ(place_risk(local_ / L"Game data"), Risk::None);
  }
  EXPECT_EQ(place_risk(synced / L"Game data"), Risk::None);
  // Confirms that MadeKey cleaned up, so that no account is left to trip the SetUp of a later
  // test.
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kAccounts + test_key_name(L"account")));
}

TEST_F(PlaceRisk, CloudRootsFromAllSourcesInOrder) {
  const std::wstring a = L"C:\\Sync\\A";
  const std::wstring b = L"C:\\" + std::wstring(516, L'b');  // 519 characters: kept
  onedrive_.set(a);
  // Just one character longer than the path kept above, so the two values pin the limit from both
  // sides. The long one is dropped without leaving an empty entry in the list.
  consumer_.set(L"C:\\" + std::wstring(517, L'c'));  // 520 characters: too long
  commercial_.set(b);

  MadeKey account(HKEY_CURRENT_USER, kAccounts + test_key_name(L"a"));
  MadeKey dword(HKEY_CURRENT_USER, kAccounts + test_key_name(L"b"));
  MadeKey blank(HKEY_CURRENT_USER, kAccounts + test_key_name(L"c"));
  ASSERT_TRUE(account.ok() && dword.ok() && blank.ok());
  // Only the first of the three accounts may add a root. The second stores a number where text is
  // expected and the third an empty text, and both have to be passed over.
  account.set_text(L"UserFolder", L"C:\\Sync\\Account");
  dword.set_dword(L"UserFolder", 1);
  blank.set_text(L"UserFolder", L"");

  const std::wstring sid = sid_by_account_name();
  ASSERT_FALSE(sid.empty());
  MadeKey roots(HKEY_LOCAL_MACHINE, kSyncRoots + test_key_name(L"provider") + L"\\UserSyncRoots");
  if (!roots.ok()) GTEST_SKIP() << "cannot register a sync root in HKLM of the test prefix";
  // The value is named after the user's SID. The entry below belongs to another SID, so its folder
  // must neither appear in the list nor count as risky.
  roots.set_text(sid, L"C:\\Sync\\Provider");
  roots.set_text(L"S-1-5-21-1-2-3-1001", L"C:\\Sync\\Someone else");

  // Vectors compare element by element, so the order is tested too: the environment variables
  // first, then the accounts, then the sync roots.
  const std::vector<fs::path> want = {a, b, L"C:\\Sync\\Account", L"C:\\Sync\\Provider"};
  EXPECT_EQ(cloud_roots(), want);
  EXPECT_EQ(place_risk(L"C:\\Sync\\Provider\\Game data"), Risk::Cloud);
  EXPECT_EQ(place_risk(L"C:\\Sync\\Someone else\\Game data"), Risk::None);
}

TEST_F(PlaceRisk, MissingFolderJudgedByItsAbsolutePath) {
  struct Restore {
    fs::path cwd = fs::current_path();
    // Runs on every way out of the test, also when the assertion in the loop returns early, so
    // that later tests with relative paths do not start from a changed folder.
    ~Restore() { SetCurrentDirectoryW(cwd.c_str()); }
  } restore;
  const std::wstring rel = L"VKMR not yet\\Game data";
  struct Case {
    fs::path cwd;
    Risk risk;
  } cases[] = {{downloads_, Risk::Downloads}, {temp_, Risk::Temp}, {desktop_, Risk::None}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetCurrentDirectoryW(c.cwd.c_str())) << c.cwd;
    EXPECT_FALSE(fs::exists(c.cwd / rel));
    // The same relative path gets three different answers, depending only on the current folder.
    EXPECT_EQ(place_risk(rel), c.risk) << c.cwd;
  }
}

TEST_F(PlaceRisk, PlacesGivenDirectly) {
  // With nothing known nothing is risky; the order of the checks decides overlaps.
  EXPECT_EQ(place_risk(L"C:\\x", RiskyPlaces{}), Risk::None);
  // The fields are the temporary folder, the cloud roots and Downloads, in that order. C:\t is
  // both temporary and synced, and Temp wins; C:\c\d is Downloads inside a synced folder, and
  // Cloud wins. The last check drops the cloud roots, and the same folder becomes Downloads.
  const RiskyPlaces all{L"C:\\t", {L"C:\\c", L"C:\\t"}, L"C:\\c\\d"};
  EXPECT_EQ(place_risk(L"C:\\t\\x", all), Risk::Temp);
  EXPECT_EQ(place_risk(L"C:\\c\\d\\x", all), Risk::Cloud);
  EXPECT_EQ(place_risk(L"C:\\c\\d\\x", RiskyPlaces{{}, {}, L"C:\\c\\d"}), Risk::Downloads);
}

TEST(RiskText, Sentences) {
  // No risk gives an empty text. The other sentences are compared word for word, so a change of
  // wording has to be made here as well.
  EXPECT_EQ(risk_text(Risk::None), L"");
  EXPECT_EQ(risk_text(Risk::Downloads),
            L"It is in your Downloads folder: Windows' cleanup (Storage Sense) and cleanup tools "
            L"can delete old files there.");
  EXPECT_EQ(risk_text(Risk::Cloud),
            L"OneDrive (or another cloud service) syncs this folder: the game data would be "
            L"uploaded, and its files can become online-only.");
  EXPECT_EQ(risk_text(Risk::Temp), L"It is in a temporary folder, which Windows empties.");
}

// ---- What a game data folder holds ----------------------------------------------------

TEST(InstallMarkers, BuildAndInstall) {
  struct Case {
    const char* name;
    std::vector<std::wstring> made;  // a trailing backslash makes a folder
    // The single file state\built.txt is enough for both answers, while an imported or decrypted
    // game counts as an install but not as a build. The last row makes each marker a folder, and
    // none of them counts: a marker has to be a file.
    bool build, install;
  } cases[] = {
      {"empty", {}, false, false},
      {"built", {L"state\\built.txt"}, true, true},
      {"imported game", {L"game\\BLUS47730\\eboot.elf"}, false, true},
      {"decrypted only", {L"decrypted\\EBOOT.elf"}, false, true},
      {"tools and sources", {L"tools\\cmake\\bin\\cmake.exe", L"source\\CMakeLists.txt",
                             L"state\\tools.txt"}, false, false},
      {"markers are folders",
       {L"state\\built.txt\\", L"game\\BLUS47730\\eboot.elf\\", L"decrypted\\EBOOT.elf\\"},
       false, false},
  };
  for (const Case& c : cases) {
    // Each row gets its own folder, so markers of one row cannot influence the next.
    TempDir tmp;
    for (const std::wstring& rel : c.made) tmp.make(rel);
    EXPECT_EQ(has_build(tmp.path()), c.build) << c.name;
    EXPECT_EQ(has_install(tmp.path()), c.install) << c.name;
  }
  TempDir tmp;
  EXPECT_FALSE(has_install(tmp.path() / L"missing"));
  EXPECT_FALSE(has_build(tmp.path() / L"missing"));
}

// ---- Whether the build can use a game data folder -------------------------------------------

// A drive letter the prefix does not have.
std::wstring missing_drive() {
  // Returns the letter with its colon but no backslash, because callers append the rest and also
  // need the bare drive name for messages. It is empty when Q: to Z: are all in use, which the
  // callers assert against.
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Q'; letter <= L'Z'; ++letter)
    if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":";
  return {};
}

// Facts of a game data folder as the judgement takes them.
FolderFacts facts(const fs::path& path, std::size_t length, bool long_paths = false,
                  FolderFault disk = FolderFault::None, const fs::path& at = {}, const std::wstring& reason = {}) {
  FolderFacts f;
  f.path = path;
  // The length is given apart from the path and need not match it. The rows on either side of the
  // limit can therefore use the short path D:\G.
  f.length = length;
  f.long_paths = long_paths;
  f.disk = disk;
  f.at = at;
  f.reason = reason;
  return f;
}

TEST(DataFolder, JudgedByItsPathThenByTheDisk) {
  // Two rows end in this sentence. One gives its reason with a full stop and the other without,
  // and both texts must show exactly one before it.
  const std::wstring works = L" A folder you can write to works.";
  struct Case {
    const char* what;
    // Some rows carry a second fault to fix the order of the checks. The semicolon row also has a
    // missing drive and long paths switched on, yet reports the semicolon; the row of 129
    // characters also cannot be written, yet reports the length. Long paths lift only the limit on
    // length.
    FolderFacts given;
    FolderFault fault;
    std::wstring row, text;
  } cases[] = {
      {"a plain folder", facts(L"D:\\Games\\VKMR", 13), FolderFault::None, L"", L""},
      {"the longest path", facts(L"D:\\G", kLongestDataPath), FolderFault::None, L"", L""},
      {"a semicolon", facts(L"D:\\Games;old\\VKMR", 17, true, FolderFault::NoRoot, L"D:\\"), FolderFault::Semicolon,
       L"Its path holds \";\", which the build tools cannot use (Change...).",
       L"The build tools cannot use a folder whose path holds \";\". A folder whose path has no \";\" works."},
      {"one character too long", facts(L"D:\\G", kLongestDataPath + 1, false, FolderFault::CannotWrite), FolderFault::TooLong,
       L"Its path is too long for the build (Change...).",
       L"The build's files would pass Windows' limit of 260 characters in this folder. A path of at most 128 "
       L"characters works."},
      {"too long, but long paths are on", facts(L"D:\\G", kLongestDataPath + 100, true), FolderFault::None, L"", L""},
      {"a file at its place", facts(L"D:\\G", 4, false, FolderFault::File, L"D:\\G"), FolderFault::File,
       L"A file stands in its place (Change...).", L"D:\\G is a file, not a folder. A folder of another name works."},
      {"a file above it", facts(L"D:\\G\\VKMR", 9, false, FolderFault::File, L"D:\\G"), FolderFault::File,
       L"A file stands in its place (Change...).",
       L"D:\\G\\VKMR cannot be made: D:\\G is a file. A folder of another name works."},
      {"no such drive", facts(L"Q:\\Games\\VKMR data", 18, false, FolderFault::NoRoot, L"Q:\\"), FolderFault::NoRoot,
       L"Its drive does not exist (Change...).",
       L"Q:\\Games\\VKMR data cannot be made: the drive Q: does not exist. A folder on a drive of this PC works."},
      {"a share out of reach", facts(L"\\\\nas\\games\\VKMR", 16, false, FolderFault::NoRoot, L"\\\\nas\\"),
       FolderFault::NoRoot, L"Its network folder cannot be reached (Change...).",
       L"\\\\nas\\games\\VKMR cannot be made: \\\\nas\\ cannot be reached. A folder on a drive of this PC works."},
      {"cannot be made", facts(L"D:\\G", 4, false, FolderFault::CannotMake, fs::path(), L"Access denied."), FolderFault::CannotMake,
       L"It cannot be made (Change...).", L"D:\\G cannot be made: Access denied." + works},
      {"cannot be written", facts(L"D:\\G", 4, false, FolderFault::CannotWrite, fs::path(), L"Access denied"),
       FolderFault::CannotWrite, L"It cannot be written (Change...).", L"D:\\G cannot be written: Access denied." + works},
  };
  for (const Case& c : cases) {
    const FolderVerdict v = judge_data_folder(c.given);
    EXPECT_EQ(v.fault, c.fault) << c.what;
    EXPECT_EQ(v.row, c.row) << c.what;
    EXPECT_EQ(v.text, c.text) << c.what;
  }
  // The sentence expected for a path that is too long spells out 128, so the constant and that
  // text have to change together.
  EXPECT_EQ(kLongestDataPath, 128u);
}

TEST(DataFolder, FactsFromTheDisk) {
  TempDir tmp;
  const fs::path file = tmp.make(L"notes.txt");
  const std::wstring q = missing_drive();
  ASSERT_FALSE(q.empty());
  struct Case {
    const char* what;
    fs::path data;
    FolderFault disk;
    // Names what stands in the way, which need not be the folder asked for: for notes.txt\VKMR it
    // is the file notes.txt, for a missing drive its root. Without a fault it is empty.
    fs::path at;
  } cases[] = {
      {"a folder yet to be made", tmp.path() / L"new" / L"VKMR", FolderFault::None, {}},
      {"an existing folder", tmp.path(), FolderFault::None, {}},
      {"a file at its place", file, FolderFault::File, file},
      {"a file above it", file / L"VKMR", FolderFault::File, file},
      {"a drive that does not exist", q + L"\\Games\\VKMR data", FolderFault::NoRoot, q + L"\\"},
  };
  for (const Case& c : cases) {
    // With false the folder is only looked at. The checks after the loop make sure that neither
    // the folder nor a probe file was created.
    const FolderFacts f = data_folder_facts(c.data, false);
    EXPECT_EQ(f.disk, c.disk) << c.what;
    EXPECT_EQ(f.at, c.at) << c.what;
    EXPECT_EQ(f.path, c.data) << c.what;
    // The length is that of the normalised text, not of the path as it was typed, while the path
    // itself is handed back unchanged.
    EXPECT_EQ(f.length, normal_text(c.data).size()) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / L"new")) << "judging makes nothing";
  EXPECT_FALSE(fs::exists(tmp.path() / L".write-test"));

  // Made as Set up makes it: then judged by a file written into it.
  const FolderFacts made = data_folder_facts(tmp.path() / L"new" / L"VKMR", true);
  EXPECT_EQ(made.disk, FolderFault::None);
  EXPECT_TRUE(fs::is_directory(tmp.path() / L"new" / L"VKMR"));
  EXPECT_TRUE(fs::is_empty(tmp.path() / L"new" / L"VKMR")) << "the probe file is gone";
  // Asking for the folder to be made does not change the answer when a file is in the way: the
  // file is still what gets reported.
  EXPECT_EQ(data_folder_facts(file / L"VKMR", true).disk, FolderFault::File);
  EXPECT_FALSE(fs::exists(file / L"VKMR"));
}

// What the standard library throws for the three ways a folder fails (a drive that does not
// exist, a file in the way, no permission) reaches the player as a sentence naming the folder,
// with Windows' own words for the code.
TEST(ErrorText, LibraryErrorsBecomeSentences) {
  TempDir tmp;
  const std::wstring q = missing_drive();
  ASSERT_FALSE(q.empty());
  const fs::path nowhere = q + L"\\Games\\VKMR data";
  const fs::path file = tmp.make(L"data");
  const fs::path locked = tmp.make(L"locked.txt");
  // The read-only mark is what makes the removal in the "no permission" row fail with access
  // denied.
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  struct Case {
    const char* what;
    // The lambdas refer to the local paths above, so they have to run within this test. Each one
    // must throw; returning normally is reported as a failure of its own.
    std::function<void()> fails;
    std::string text;
  } cases[] = {
      {"no such drive", [&] { vkx::write_file(nowhere / L"source.zip.tmp", "x", 1); },
       narrow(nowhere.wstring()) + " cannot be made: the drive " + narrow(q) + " does not exist."},
      {"a file in the way", [&] { vkx::write_file(file / L"source.zip.tmp", "x", 1); },
       narrow(file.wstring()) + " is a file, not a folder."},
      {"a file in the way further up", [&] { fs::create_directories(file / L"source" / L"new"); },
       narrow((file / L"source" / L"new").wstring()) + " cannot be made: " + narrow(file.wstring()) +
           " is a file, not a folder."},
      {"no permission", [&] { fs::remove(locked); },
       narrow(locked.wstring()) + ": " + windows_message(ERROR_ACCESS_DENIED)},
      {"the launcher's own text", [] { throw std::runtime_error("cannot open D:\\x"); }, "cannot open D:\\x"},
  };
  for (const Case& c : cases) {
    try {
      c.fails();
      ADD_FAILURE() << c.what << ": nothing failed";
    } catch (const std::exception& e) {
      EXPECT_EQ(error_text(e), c.text) << c.what << " (the library said: " << e.what() << ")";
    }
  }
  // Without this the folder's destructor could not delete the file either.
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The failed write must not have left any folder behind.
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
  // The "no permission" row appends this message without adding punctuation, so Windows' text has
  // to bring its own full stop.
  EXPECT_EQ(windows_message(ERROR_ACCESS_DENIED).back(), '.');
  EXPECT_EQ(windows_message(0xDEADu), "Windows error 57005.") << "a code Windows has no words for";
}

TEST(ErrorText, MakeFolderNamesWhatStandsInTheWay) {
  TempDir tmp;
  const fs::path file = tmp.make(L"data");
  // An empty string means success, also on the second call for a folder that is already there.
  // Anything else is the sentence to show.
  EXPECT_EQ(make_folder(tmp.path() / L"a" / L"b"), "");
  EXPECT_TRUE(fs::is_directory(tmp.path() / L"a" / L"b"));
  EXPECT_EQ(make_folder(tmp.path() / L"a" / L"b"), "") << "already there";
  EXPECT_EQ(make_folder(file), narrow(file.wstring()) + " is a file, not a folder.");
  const std::wstring q = missing_drive();
  EXPECT_EQ(make_folder(q + L"\\x"), narrow(q) + "\\x cannot be made: the drive " + narrow(q) + " does not exist.");
}

// Leaving the default folder: what the launcher alone put there goes, anything else stays.
TEST(DataFolder, OwnLeftoversGoWithTheFolder) {
  struct Case {
    const char* what;
    std::vector<std::wstring> made;
    bool cleared;
  } cases[] = {
      {"nothing", {}, true},
      {"unpacked sources", {L"source\\.launcher-source", L"source\\CMakeLists.txt", L"source\\src\\main.cpp"}, true},
      {"an unpacking cut short", {L"source.new\\CMakeLists.txt", L"source.zip.tmp"}, true},
      {"sources without the stamp", {L"source\\CMakeLists.txt"}, false},
      {"sources and a log", {L"source\\.launcher-source", L"launcher.log"}, false},
      {"sources and build tools", {L"source\\.launcher-source", L"tools\\ninja\\ninja.exe"}, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path data = tmp.path() / L"local";
    // Made even for the row without files, so that it tests an empty folder. A missing one gives
    // false, as the end of the test shows.
    fs::create_directories(data);
    for (const std::wstring& rel : c.made) tmp.make(L"local\\" + rel);
    EXPECT_EQ(clear_own_leftovers(data), c.cleared) << c.what;
    // Clearing empties the folder but leaves the folder itself, as is_empty would throw if it were
    // gone.
    EXPECT_EQ(fs::is_empty(data), c.cleared) << c.what;
    if (!c.cleared) {
      // All or nothing: one foreign file, such as a log, keeps even the stamped sources that could
      // have been deleted alone.
      for (const std::wstring& rel : c.made) EXPECT_TRUE(fs::exists(data / rel)) << c.what << ": " << narrow(rel);
    }
  }
  TempDir tmp;
  EXPECT_FALSE(clear_own_leftovers(tmp.path() / L"missing"));
}

// ---- Sizes ----------------------------------------------------------------------------

TEST(PathBytes, FilesFoldersAndMissing) {
  TempDir tmp;
  // Each size fills its own decimal digit, so a wrong total tells which file was missed or counted
  // twice: 10 + 100 + 1000 is 1110 for the whole folder, and 1100 for sub without a.bin.
  const fs::path a = tmp.make(L"a.bin", 10);
  tmp.make(L"sub\\b.bin", 100);
  tmp.make(L"sub\\deeper\\c.bin", 1000);
  tmp.make(L"sub\\deeper\\zero.bin", 0);
  tmp.make(L"sub\\empty\\");
  struct Case {
    fs::path p;
    std::uint64_t bytes;
  } cases[] = {
      {a, 10},
      {tmp.path(), 1110},
      {tmp.path().native() + L"\\", 1110},
      {tmp.path() / L"sub", 1100},
      {tmp.path() / L"sub" / L"empty", 0},
      {tmp.path() / L"missing", 0},
      {tmp.path() / L"missing" / L"deeper", 0},
      {L"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(path_bytes(c.p), c.bytes) << c.p;
}

TEST(PathBytes, FilesOverFourGigabytes) {
  // A sparse file: its size needs both halves of the size the walk reads.
  TempDir tmp;
  // This is 5368709123 bytes, which is 1 in the upper 32 bits and 1073741827 in the lower. A sum
  // that ignored the upper half would report the second number.
  const std::uint64_t size = (5ull << 30) + 3;
  const fs::path big = tmp.path() / L"tree" / L"big.bin";
  fs::create_directories(big.parent_path());
  HANDLE h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // The result is not checked because the test only needs the size. Marking the file sparse just
  // spares the disk from setting aside five gigabytes.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  // Closed before the assertion, which may return: an open handle would keep the file from being
  // deleted with its folder.
  CloseHandle(h);
  ASSERT_TRUE(sized);
  // The file is asked for directly and then found by walking a folder, since the size has to
  // survive both ways.
  EXPECT_EQ(path_bytes(big), size);
  EXPECT_EQ(path_bytes(tmp.path()), size);
}

TEST(PathBytes, WalkSkipsFolderLinksOnly) {
  struct Case {
    // A reparse point alone does not decide. Mount points and symbolic links lead elsewhere and
    // are skipped, but a folder with the cloud tag holds its own files and is walked. Anything
    // without the directory attribute is never walked, whatever its tag.
    std::uint32_t attributes, tag;
    bool walk;
  } cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, 0, true},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, true},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_CLOUD, true},
      // No tag: how Wine shows a folder link made on its host.
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, false},
      {FILE_ATTRIBUTE_NORMAL, 0, false},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(walk_into(c.attributes, c.tag), c.walk) << std::hex << c.attributes << " " << c.tag;
}

TEST(PathBytes, FolderLinkIsNotFollowed) {
  TempDir tmp;
  tmp.make(L"outside\\big.bin", 5000);
  tmp.make(L"tree\\small.bin", 7);
  tmp.make(L"tree\\sub\\more.bin", 3);
  const testbed::FolderLink out(tmp.path() / L"tree" / L"link", tmp.path() / L"outside");
  // This link points back to a folder above it. A walk that followed it would go round in circles
  // instead of coming to an end.
  const testbed::FolderLink loop(tmp.path() / L"tree" / L"sub" / L"up", tmp.path() / L"tree");
  if (!out.made() || !loop.made()) GTEST_SKIP() << "this system makes no folder links";
  EXPECT_TRUE(is_folder_link(out.path()));
  EXPECT_TRUE(is_folder_link(loop.path()));
  EXPECT_FALSE(is_folder_link(tmp.path() / L"tree"));
  EXPECT_FALSE(is_folder_link(tmp.path() / L"tree" / L"small.bin"));
  EXPECT_FALSE(is_folder_link(tmp.path() / L"missing"));
  // Only 7 + 3 bytes belong to the tree. The 5000 behind the link are left out here, and in the
  // total below they count once, through the real folder, giving 5010.
  EXPECT_EQ(path_bytes(tmp.path() / L"tree"), 10u);
  EXPECT_EQ(path_bytes(tmp.path()), 5010u);
}
