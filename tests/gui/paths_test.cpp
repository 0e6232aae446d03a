// The folders a player chooses, across restarts of the real launcher: whatever their names
// hold they come back, and without any place to keep them nothing is written anywhere.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>
#include <optional>

#include "driver.h"
#include "file.h"
#include "testbed.h"

namespace {

using namespace driver;

enum : int { kDiscEdit = 100, kFilesEdit = 101, kDataEdit = 102, kDiscState = 120, kStatus = 144 };

bool has_line(const std::string& text, const std::string& line) {
  return text.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(Paths, FoldersWithHashesInTheirNamesSurviveARestart) {
  fs::path root = fresh_folder("root");
  fs::path tree = root / "port";
  testbed::make_source_tree(tree);
  fs::path exe = copy_launcher(tree);
  const fs::path disc = root / "Games #2" / "VK";
  const fs::path files = root / "x #3; a=b" / "= files";
  fs::create_directories(disc);
  fs::create_directories(files);
  const fs::path ini = tree / "launcher.ini";

  {
    auto l = Launcher::start(exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    type_path(w, kDiscEdit, disc.wstring());
    type_path(w, kFilesEdit, files.wstring());
    EXPECT_TRUE(poll([&] { return read_text(ini).find("x #3") != std::string::npos; }))
        << read_text(ini);
    EXPECT_EQ(l.close(), 0u);
  }
  const std::string saved = read_text(ini);
  EXPECT_TRUE(has_line(saved, "disc = \"" + vkx::utf8_of(disc) + "\"")) << saved;
  EXPECT_TRUE(has_line(saved, "files = \"" + vkx::utf8_of(files) + "\"")) << saved;

  // Two restarts: the first reads the folders back, the second shows that its save kept them.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("restart " + std::to_string(start));
    auto l = Launcher::start(exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(control_text(w, kDiscEdit), disc.wstring());
    EXPECT_EQ(control_text(w, kFilesEdit), files.wstring());
    // The check judges the folder itself, not a parent cut at the " #".
    EXPECT_NE(wait_text(w, kDiscState, [](const std::wstring& t) { return t != L"Checking..."; }), L"Checking...");
    EXPECT_EQ(l.close(), 0u);
    EXPECT_EQ(read_text(ini), saved);
  }
}

// Points this user's Local AppData at a folder that cannot exist while it lives, so that
// Windows names none, and puts the registry value back afterwards.
class NoLocalAppData {
 public:
  NoLocalAppData() {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[1024];
    DWORD size = sizeof old, type = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
        type == REG_EXPAND_SZ)
      old_ = std::wstring(old, size / sizeof(wchar_t)).c_str();
    set(L"Q:\\vkmr-no-such-drive\\AppData\\Local");
  }
  NoLocalAppData(const NoLocalAppData&) = delete;
  NoLocalAppData& operator=(const NoLocalAppData&) = delete;
  ~NoLocalAppData() {
    if (!key_) return;
    if (old_)
      set(*old_);
    else
      RegDeleteValueW(key_, kValue);
    RegCloseKey(key_);
  }
  // Whether Windows now gives no Local AppData folder.
  bool hidden() const {
    PWSTR p = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p);
    CoTaskMemFree(p);
    return key_ && FAILED(hr);
  }

 private:
  void set(const std::wstring& v) {
    RegSetValueExW(key_, kValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"Local AppData";
  HKEY key_ = nullptr;
  std::optional<std::wstring> old_;
};

TEST(Paths, WithNoPlaceToKeepThemNothingIsWrittenIntoTheCurrentFolder) {
  const char* ro = std::getenv("VKMR_READONLY_TREE");
  if (!ro || !*ro) GTEST_SKIP() << "no read-only launcher folder could be made (chattr +i failed)";
  const fs::path tree = testbed::from_build(ro);
  const fs::path cwd = fresh_folder("cwd");
  NoLocalAppData no_appdata;
  if (!no_appdata.hidden()) GTEST_SKIP() << "Local AppData could not be hidden from this prefix";

  auto l = Launcher::start(tree / "VKMR-Launcher.exe", cwd);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kStatus, [](const std::wstring& t) { return !t.empty(); }),
            L"Your choices cannot be saved and the game data has no place: this launcher's folder cannot be "
            L"written and Windows names no Local AppData folder. Change... beside Game data chooses a place.");
  EXPECT_EQ(control_text(w, kDataEdit), L"");
  // A choice of the player's is not saved either.
  type_path(w, kDiscEdit, (cwd / "disc").wstring());
  EXPECT_EQ(l.close(), 0u);
  EXPECT_TRUE(fs::is_empty(cwd)) << fs::directory_iterator(cwd)->path();
  EXPECT_FALSE(fs::exists(tree / "launcher.ini"));
  EXPECT_FALSE(fs::exists(tree / "local"));
}

}  // namespace
