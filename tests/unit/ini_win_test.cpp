// Saving and loading INI documents while another program holds the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "bytes.h"
#include "file.h"
#include "file_lock.h"
#include "ini.h"
#include "base/handles.h"

namespace fs = std::filesystem;

namespace {

class IniWin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    do dir_ = fs::temp_directory_path() / (L"vkx-iniwin-" + std::to_wstring(rd()) + std::to_wstring(rd()));
    while (!fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Held open by "another program" that shares nothing.
  static HANDLE hold(const fs::path& p) {
    return CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  fs::path dir_;
};

std::string bytes_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

TEST_F(IniWin, SavingOverAFileInUseFailsAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / L"settings.ini";
  vkx::write_text(p, "[display]\r\nfps = 60\r\n");
  vkx::Ini ini = vkx::Ini::load(p);
  ini.set("display", "fps", "120");

  launcher::FileHandle held(hold(p));
  ASSERT_TRUE(held.valid());
  // What Windows itself answers to the same move while the file is held.
  const fs::path probe = dir_ / L"probe.tmp";
  vkx::write_text(probe, "x");
  ASSERT_FALSE(MoveFileExW(probe.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  const unsigned long code = GetLastError();
  fs::remove(probe);

  std::string error = "no error";
  try {
    ini.save(p);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, vkx::strprintf("cannot replace %s (error %lu)", vkx::utf8_of(p).c_str(), code));
  EXPECT_TRUE(code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) << code;
  const fs::path tmp = vkx::temp_path(p);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  held = launcher::FileHandle();
  EXPECT_EQ(bytes_of(p), "[display]\r\nfps = 60\r\n");
  ini.save(p);  // once released, the same save goes through
  EXPECT_EQ(bytes_of(p), "[display]\r\nfps = 120\r\n");
}

// Another program reading the file for a moment (a scanner; under Wine any reader, even one
// sharing everything) does not cost the save: it goes through once the file is let go.
TEST_F(IniWin, SavingOverAFileHeldForAMomentWaitsForIt) {
  const fs::path p = dir_ / L"launcher.ini";
  vkx::write_text(p, "[options]\r\nsim60 = 0\r\n");
  vkx::Ini ini = vkx::Ini::load(p);
  ini.set("options", "sim60", "1");
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    launcher::FileHandle held(
        CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    std::thread let_go([&held] {
      Sleep(200);
      held = launcher::FileHandle();
    });
    EXPECT_NO_THROW(ini.save(p)) << "share " << share;
    let_go.join();
    EXPECT_EQ(bytes_of(p), "[options]\r\nsim60 = 1\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
    vkx::write_text(p, "[options]\r\nsim60 = 0\r\n");
  }
}

TEST_F(IniWin, LoadingAFileInUseCannotRead) {
  const fs::path p = dir_ / L"launcher.ini";
  vkx::write_text(p, "[paths]\r\n");
  launcher::FileHandle held(hold(p));
  ASSERT_TRUE(held.valid());
  std::string error = "no error";
  try {
    vkx::Ini::load(p);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "cannot read " + vkx::utf8_of(p));
}

TEST_F(IniWin, WideAndDifferentlyCasedPaths) {
  // A non-ASCII folder name, then the same file reached in other letter case.
  const fs::path p = dir_ / L"Sp\u00e9l \u20ac" / L"Installs.ini";
  vkx::Ini ini;
  ini.set("Install", "Data", "C:\\Users\\p\\Kessmare");
  ini.save(p);
  const fs::path other_case = dir_ / L"SP\u00c9L \u20ac" / L"INSTALLS.INI";
  EXPECT_EQ(vkx::Ini::load(other_case).get("install", "data"), "C:\\Users\\p\\Kessmare");
  ini.set("install", "data", "D:\\x");
  ini.save(other_case);  // replaces the existing file, whatever case names it
  EXPECT_EQ(vkx::Ini::load(p).get("install", "data"), "D:\\x");
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
