// The lock on a game data folder: its name from the folder's comparable form, one holder at a
// time whatever the spelling or thread, and the jobs that take it (moving, unpacking the
// sources) refusing with its sentence while another owner holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/data_lock.h"
#include "file.h"
#include "install/placement.h"
#include "install_support.h"
#include "setup/source.h"
#include "testbed.h"
#include "zip.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace test_support;

namespace {

std::wstring short_form(const fs::path& p) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

std::wstring slashes(std::wstring s) {
  for (wchar_t& c : s)
    if (c == L'\\') c = L'/';
  return s;
}

TEST(DataLockName, OneFolderOneNameEveryOtherFolderAnother) {
  // Only the names are compared here: any absolute folder does, and Temp always answers.
  Scratch t(fs::temp_directory_path());
  ASSERT_TRUE(t.path().is_absolute()) << t.path();
  const fs::path data = t / "Game Data Of The Port";
  fs::create_directories(data);
  fs::create_directories(t / "Game Data Of The Port 2");
  const std::wstring d = data.wstring();
  const std::wstring name = data_lock_name(data);
  ASSERT_EQ(name.size(), std::wstring(L"Local\\VKMR-data-").size() + 64) << name;
  EXPECT_TRUE(name.starts_with(L"Local\\VKMR-data-")) << name;
  EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 16), std::wstring::npos) << name;

  const std::wstring short_name = short_form(data);
  ASSERT_FALSE(short_name.empty());
  ASSERT_NE(upper(short_name), upper(d)) << "Wine gives this folder an 8.3 name";
  const std::vector<std::wstring> same = {
      d,
      upper(d),
      d + L"\\",
      slashes(d),
      L"\\\\?\\" + d,
      (t.path() / L"." / L"Game Data Of The Port").wstring(),
      (t.path() / L"x" / L".." / L"Game Data Of The Port").wstring(),
      short_name,
  };
  for (const std::wstring& spelling : same) EXPECT_EQ(data_lock_name(spelling), name) << spelling;

  const std::vector<fs::path> others = {
      t / "Game Data Of The Port 2",
      t.path(),
      data / "source",
      t.path().parent_path().parent_path() / "Game Data Of The Port",
  };
  for (const fs::path& other : others) EXPECT_NE(data_lock_name(other), name) << other;
  EXPECT_EQ(data_lock_name(fs::path()), L"");
}

TEST(DataLock, ASecondTakeIsRefusedWhileTheFirstHolds) {
  Scratch t(plain_base());
  const fs::path data = t / "data";
  std::optional<DataLock> first = take_data_lock(data);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->holds());
  EXPECT_FALSE(take_data_lock(data)) << "the same spelling";
  EXPECT_FALSE(take_data_lock(upper(data.wstring()) + L"\\")) << "another spelling of the folder";
  EXPECT_TRUE(take_data_lock(t / "other")) << "another folder is free";
  // Moved to another owner, it is still held; dropped, it is free again.
  DataLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(take_data_lock(data));
  moved = DataLock();
  std::optional<DataLock> again = take_data_lock(data);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->holds());
}

TEST(DataLock, BelongsToNoThread) {
  Scratch t(plain_base());
  const fs::path data = t / "data";
  // Taken on a thread that then ends: still held by the lock it handed out.
  std::optional<DataLock> taken;
  std::thread([&] { taken = take_data_lock(data); }).join();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(take_data_lock(data));
  bool refused_there = false;
  std::thread([&] { refused_there = !take_data_lock(data); }).join();
  EXPECT_TRUE(refused_there);
  // Released on another thread than the one that took it.
  std::thread([lock = std::move(*taken)]() mutable { lock = DataLock(); }).join();
  taken.reset();
  EXPECT_TRUE(take_data_lock(data));
}

TEST(DataLock, NoFolderNoLock) {
  std::optional<DataLock> a = take_data_lock(fs::path()), b = take_data_lock(fs::path());
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->holds());
}

TEST(DataLock, TheSentenceNamesTheFolder) {
  EXPECT_EQ(data_busy_text(L"C:\\Games\\VKMR data"),
            "Another launcher is working on C:\\Games\\VKMR data: try again when it has finished.");
}

// ---- The jobs that take it ------------------------------------------------------------------

TEST(DataLock, AMoveIsRefusedWhileEitherFolderIsHeld) {
  Scratch t(plain_base());
  const fs::path from = t / "old", to = t / "new";
  make_install(from);
  for (const fs::path& held : {from, to}) {
    std::optional<DataLock> other = take_data_lock(upper(held.wstring()));
    ASSERT_TRUE(other);
    bool renamed = false;
    EXPECT_EQ(move_data(from, to, [&] { renamed = true; }), data_busy_text(held)) << held;
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(fs::exists(from / "build" / "CMakeCache.txt"));
    EXPECT_FALSE(fs::exists(to));
  }
  // Held by nobody: the move goes through, and lets go of both at its end.
  EXPECT_EQ(move_data(from, to), "");
  EXPECT_TRUE(fs::exists(to / "state" / "built.txt"));
  EXPECT_TRUE(take_data_lock(from));
  EXPECT_TRUE(take_data_lock(to));
}

TEST(DataLock, UnpackingIsRefusedWhileAnotherHoldsTheFolder) {
  testbed::TempDir tmp("vkmr-lock-source");
  const fs::path data = tmp / "data";
  auto archive = [](const std::string& version) {
    const std::string cmake = "project(port) # " + version + "\n";
    return testbed::zip::write({{"CMakeLists.txt", std::vector<u8>(cmake.begin(), cmake.end())}});
  };
  const std::vector<u8> one = archive("1"), two = archive("2");
  SetupConfig c{{}, data, {}, {}};
  std::string error;
  ASSERT_TRUE(ensure_source(c, one, true, error)) << error;

  std::optional<DataLock> builder = take_data_lock(data);
  ASSERT_TRUE(builder);
  // Current sources need no unpacking: nothing to refuse.
  EXPECT_TRUE(ensure_source(c, one, true, error));
  EXPECT_EQ(error, "");
  // Another release's would replace the copy under the build.
  EXPECT_FALSE(ensure_source(c, two, true, error));
  EXPECT_EQ(error, data_busy_text(data));
  EXPECT_TRUE(source_current(one, data / "source"));
  EXPECT_FALSE(fs::exists(data / "source.new"));
  EXPECT_FALSE(fs::exists(data / "source.zip.tmp"));

  builder.reset();
  EXPECT_TRUE(ensure_source(c, two, true, error)) << error;
  EXPECT_TRUE(source_current(two, data / "source"));
  EXPECT_TRUE(take_data_lock(data)) << "the unpacking let go of it";
}

}  // namespace
