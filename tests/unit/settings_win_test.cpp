// settings.ini against Windows itself: names that are not valid text, the read-only attribute,
// the file's lock under every spelling of its path, and several processes changing it at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/handles.h"
#include "file.h"
#include "file_lock.h"
#include "ini.h"
#include "settings_file.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
namespace st = vkx::settings;

namespace {

using test_support::error_of;
using test_support::TempDir;

std::string text_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

std::wstring short_of(const fs::path& p) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SettingsWin, FolderNameThatIsNotValidText) {
  TempDir tmp("vkmr-settings-win");
  // A lone surrogate: Windows takes it in a name, UTF-8 has no form for it (and Wine cannot make
  // such a folder, so here it stays missing and the save fails).
  const fs::path file = tmp / std::wstring(L"player\xD800") / L"settings.ini";
  ASSERT_EQ(error_of([&] { vkx::utf8_of(file); }).rfind("filesystem error", 0), 0u);

  std::vector<std::string> notes;
  vkx::Ini doc;
  EXPECT_EQ(error_of([&] { doc = st::load_or_create(file, &notes); }), "no error");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "settings: wrote the defaults to " + vkx::shown_utf8(file));
  EXPECT_NE(notes[0].find("player\xEF\xBF\xBD\\settings.ini"), std::string::npos) << notes[0];  // U+FFFD
  EXPECT_EQ(notes[1].rfind("settings: not saved: ", 0), 0u) << notes[1];
  EXPECT_TRUE(doc.has_section("menu")) << "the document is there to use";
  EXPECT_EQ(vkx::settings::read_display(doc).mode, st::Mode::Borderless);
  // A change there fails with an error the window can show, never anything else.
  EXPECT_NE(error_of([&] { st::edit(file, [](vkx::Ini& ini) { ini.set("display", "fps", "30"); }); }), "no error");
}

TEST(SettingsWin, ReadOnlyAttributeIsRespected) {
  TempDir tmp("vkmr-settings-win");
  const fs::path file = tmp / L"settings.ini";
  st::load_or_create(file);
  const std::string before = text_of(file);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(error_of([&] { st::edit(file, [](vkx::Ini& ini) { ini.set("display", "fps", "30"); }); }),
            "read-only file: " + vkx::utf8_of(file));
  EXPECT_EQ(text_of(file), before);
  EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the mark stays";
  EXPECT_EQ(entries_in(tmp.path()), 1u) << "no temporary file left";
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(SettingsWin, OneLockForEverySpellingOfTheFile) {
  TempDir tmp("vkmr-settings-win");
  const fs::path folder = tmp / L"A Long Folder Name";
  fs::create_directory(folder);
  const fs::path file = folder / L"settings.ini";
  const std::wstring name = vkx::file_lock_name(file);
  EXPECT_EQ(name.rfind(L"Local\\vkx-file-", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::wstring(L"Local\\vkx-file-").size() + 16);

  const std::wstring short_folder = short_of(folder);
  ASSERT_FALSE(short_folder.empty());
  ASSERT_NE(fs::path(short_folder).filename(), folder.filename()) << "Wine gives long names a short one";
  std::wstring upper = file.wstring();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  std::wstring slashes = file.wstring();
  for (wchar_t& c : slashes)
    if (c == L'\\') c = L'/';
  const fs::path spellings[] = {
      upper,
      slashes,
      folder / L".." / folder.filename() / L"settings.ini",
      fs::path(short_folder) / L"settings.ini",
      L"\\\\?\\" + file.wstring(),
  };
  for (const fs::path& other : spellings) EXPECT_EQ(vkx::file_lock_name(other), name) << other;
  // Before and after the file exists.
  st::load_or_create(file);
  for (const fs::path& other : spellings) EXPECT_EQ(vkx::file_lock_name(other), name) << other;

  EXPECT_NE(vkx::file_lock_name(folder / L"launcher.ini"), name);
  EXPECT_NE(vkx::file_lock_name(tmp / L"settings.ini"), name);
}

// A started settings-writer; ends it when dropped if it still runs.
struct Writer {
  launcher::Handle process;
  Writer(const fs::path& file, const std::wstring& key, int count, const std::wstring& values) {
    const fs::path exe = testbed::from_build(VKMR_SETTINGS_WRITER_EXE);
    std::wstring cmd = L"\"" + exe.wstring() + L"\" \"" + file.wstring() + L"\" " + key + L" " +
                       std::to_wstring(count) + L" " + values;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process = launcher::Handle(pi.hProcess);
    }
  }
  ~Writer() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 9);
  }
  // The exit code once it ended; 259 (still active) when it did not end in time.
  DWORD wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
};

// The default text with [display] fps and mode as given, if `text` is exactly that.
bool defaults_with(const std::string& text, const std::string& defaults, const std::string& fps,
                   const std::string& mode) {
  std::string expected = defaults;
  expected.replace(expected.find("fps = 60\r\n"), 10, "fps = " + fps + "\r\n");
  expected.replace(expected.find("mode = borderless\r\n"), 19, "mode = " + mode + "\r\n");
  return text == expected;
}

TEST(SettingsWin, TwoProcessesChangingOneFile) {
  TempDir tmp("vkmr-settings-win");
  const fs::path file = tmp / L"settings.ini";
  const std::string defaults = st::load_or_create(file).text();
  const std::vector<std::string> rates = {"30", "60", "120", "144"}, modes = {"windowed", "fullscreen", "borderless"};
  constexpr int kChanges = 1000;

  Writer fps(file, L"fps", kChanges, L"30,60,120,144");
  Writer mode(file, L"mode", kChanges, L"windowed,fullscreen,borderless");
  ASSERT_TRUE(fps.process);
  ASSERT_TRUE(mode.process);

  // Whatever a reader meets meanwhile is a whole file: the defaults with some rate and mode.
  int reads = 0, bad = 0;
  std::string bad_text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while ((WaitForSingleObject(fps.process.get(), 0) == WAIT_TIMEOUT ||
          WaitForSingleObject(mode.process.get(), 0) == WAIT_TIMEOUT) &&
         std::chrono::steady_clock::now() < deadline) {
    std::string text;
    {
      // As the port's programs read it: under the lock (an open file cannot be replaced).
      const vkx::FileLock lock(file);
      text = text_of(file);
    }
    ++reads;
    bool whole = false;
    for (const std::string& r : rates)
      for (const std::string& m : modes) whole = whole || defaults_with(text, defaults, r, m);
    if (!whole && bad++ == 0) bad_text = text;
    Sleep(1);
  }
  EXPECT_EQ(fps.wait(std::chrono::seconds(1)), 0u) << "the fps writer failed (its message is above)";
  EXPECT_EQ(mode.wait(std::chrono::seconds(1)), 0u) << "the mode writer failed (its message is above)";
  EXPECT_EQ(bad, 0) << "of " << reads << " reads; the first:\n" << bad_text;
  EXPECT_GT(reads, 0);

  // Each side's last value, every line as it should be, and no temporary file left.
  const std::string last = text_of(file);
  EXPECT_TRUE(defaults_with(last, defaults, rates[(kChanges - 1) % rates.size()], modes[(kChanges - 1) % modes.size()]))
      << last;
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

}  // namespace
