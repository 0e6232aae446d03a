// A release launcher (it carries the port's sources): it starts without a source tree, unpacks
// its sources early where that writes nothing unasked, and refuses to run from a zip's
// temporary folder.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "crypto.h"
#include "driver.h"
#include "file.h"
#include "port.h"
#include "testbed.h"

namespace {

using namespace driver;

constexpr int kStatus = 144;

fs::path copy_release(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path to = dir / "VKMR-Launcher.exe";
  fs::copy_file(testbed::release_build().launcher, to, fs::copy_options::overwrite_existing);
  return to;
}

std::string identity() {
  return vkx::crypto::sha256_file_hex(vkx::utf8_of(testbed::release_build().sources_zip));
}

fs::path downloads() {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}

// A release launcher in a fresh folder with a game folder (empty: only its being known
// matters here) and launcher.ini naming it and the extra [paths] lines.
struct Release {
  fs::path root = fresh_folder("release");
  fs::path exe = copy_release(root / "launcher");
  fs::path disc = root / "disc";
  fs::path data = root / "launcher" / "local";
  Release() { fs::create_directories(disc); }
  void choose(const std::string& extra = {}) const {
    write_text(exe.parent_path() / "launcher.ini",
               "[paths]\r\ndisc = " + vkx::utf8_of(disc) + "\r\nuser = " + vkx::utf8_of(root / "user") + "\r\n" + extra);
  }
};

TEST(Release, StartsOutsideASourceTreeAndUnpacksItsSources) {
  Release r;
  r.choose();
  auto l = Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w) << "a release launcher needs no source tree";
  const fs::path source = r.data / "source";
  // Unpacked before the window came up.
  EXPECT_EQ(read_text(source / ".launcher-source"), identity() + "\n");
  for (const auto& e : fs::recursive_directory_iterator(testbed::release_build().tree)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), testbed::release_build().tree);
    EXPECT_EQ(read_text(source / rel), read_text(e.path())) << rel;
  }
  EXPECT_FALSE(fs::exists(r.data / "source.new"));
  EXPECT_FALSE(fs::exists(r.data / "source.zip.tmp"));
  EXPECT_EQ(l.close(), 0u);

  // The next start finds them current and leaves them alone.
  const auto before = fs::last_write_time(source / ".launcher-source");
  write_text(source / "mine.txt", "kept");
  auto again = Launcher::start(r.exe);
  ASSERT_TRUE(again.wait_window());
  EXPECT_EQ(again.close(), 0u);
  EXPECT_EQ(fs::last_write_time(source / ".launcher-source"), before);
  EXPECT_EQ(read_text(source / "mine.txt"), "kept");
}

// A newer release put over the old one: its sources replace the copy, and the files that did
// not change keep their earlier times (the next build then recompiles only what changed).
TEST(Release, ANewerReleaseReplacesTheSourcesKeepingUnchangedTimes) {
  Release r;
  r.choose();
  {
    auto l = Launcher::start(r.exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_EQ(l.close(), 0u);
  }
  const fs::path source = r.data / "source";
  ASSERT_EQ(read_text(source / ".launcher-source"), identity() + "\n");
  const auto same_before = fs::last_write_time(source / "src" / "runtime" / "cpu.cpp");

  // The next release: the same tree with one runtime file changed, made into a launcher here.
  const fs::path tree = r.root / "next";
  fs::copy(testbed::release_build().tree, tree, fs::copy_options::recursive);
  write_text(tree / "src" / "runtime" / "gpu.cpp", "// the next release's gpu.cpp\n");
  const std::vector<u8> zip = testbed::zip_tree(tree);
  testbed::make_release_launcher(testbed::release_build().launcher, zip, r.exe);
  std::this_thread::sleep_for(1100ms);  // a time of unpacking that differs from the first
  {
    auto l = Launcher::start(r.exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_EQ(l.close(), 0u);
  }
  const auto d = vkx::crypto::sha256(zip.data(), zip.size());
  EXPECT_EQ(read_text(source / ".launcher-source"), vkx::hex(d.data(), d.size()) + "\n");
  EXPECT_EQ(read_text(source / "src" / "runtime" / "gpu.cpp"), "// the next release's gpu.cpp\n");
  EXPECT_EQ(fs::last_write_time(source / "src" / "runtime" / "cpu.cpp"), same_before);
  EXPECT_GT(fs::last_write_time(source / "src" / "runtime" / "gpu.cpp"), same_before);
}

TEST(Release, UnpacksNothingBeforeTheGamesFolderIsKnown) {
  Release r;  // no launcher.ini: a first start
  auto l = Launcher::start(r.exe);
  ASSERT_TRUE(l.wait_window());
  EXPECT_EQ(l.close(), 0u);
  EXPECT_TRUE(fs::is_directory(r.data)) << "the default game data folder";
  EXPECT_FALSE(fs::exists(r.data / "source"));
}

TEST(Release, InARiskyPlaceOnlyOnceThePlayerKeptIt) {
  const fs::path dl = downloads();
  ASSERT_FALSE(dl.empty());
  const fs::path data = dl / ("vkmr-release-test-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(data, ec);
  Release r;
  r.choose("install = " + vkx::utf8_of(data) + "\r\n");
  {
    auto l = Launcher::start(r.exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_EQ(l.close(), 0u);
  }
  EXPECT_FALSE(fs::exists(data / "source")) << "nothing written in Downloads before the place question";

  r.choose("install = " + vkx::utf8_of(data) + "\r\nplace_ok = " + vkx::utf8_of(data) + "\r\n");
  {
    auto l = Launcher::start(r.exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_EQ(l.close(), 0u);
  }
  EXPECT_EQ(read_text(data / "source" / ".launcher-source"), identity() + "\n");
  fs::remove_all(data, ec);
}

TEST(Release, AFolderThatIsNotItsOwnIsRefusedInTheStatusLine) {
  Release r;
  r.choose();
  fs::create_directories(r.data / "source");
  write_text(r.data / "source" / "notes.txt", "someone's");
  auto l = Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const std::wstring note = fs::path(r.data / "source").wstring() +
                            L" exists and was not made by the launcher: Change... beside Game data chooses another place.";
  // The status line may show a long note shortened; its tooltip holds it whole.
  EXPECT_TRUE(poll([&] { return tooltip_text(w, kStatus) == note; })) << vkx::utf8_of(fs::path(tooltip_text(w, kStatus)));
  EXPECT_NE(control_text(w, kStatus).find(L" beside Game data chooses another place."), std::wstring::npos);
  EXPECT_EQ(l.close(), 0u);
  EXPECT_EQ(read_text(r.data / "source" / "notes.txt"), "someone's");
  EXPECT_FALSE(fs::exists(r.data / "source" / ".launcher-source"));
}

TEST(Release, StartedFromTheTemporaryFolderItAsksToUnzipFirst) {
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  const fs::path dir = fs::path(std::wstring(temp, n)) / ("Temp1_VKMR-Port-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  const fs::path exe = copy_release(dir);
  auto l = Launcher::start(exe);
  HWND box = l.wait_message_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
  EXPECT_EQ(message_box_text(box),
            L"VKMR-Launcher.exe was started from inside the zip (Windows runs it from a temporary folder).\n\n"
            L"Unzip VKMR-Port first: right-click the zip, Extract All..., choose a folder of your own, then start "
            L"VKMR-Launcher.exe from there.");
  EXPECT_TRUE(windows_of(l.pid(), L"VkmrLauncher").empty());
  answer(box, IDOK);
  EXPECT_EQ(l.wait_exit(), 1u);
  EXPECT_FALSE(fs::exists(dir / "launcher.ini"));
  EXPECT_FALSE(fs::exists(dir / "local"));
  fs::remove_all(dir, ec);
}

// An earlier copy of the sources holding a link to a folder outside them (made by
// run-gui-tests from Linux: Wine cannot make one): replacing the copy never reaches into the
// link's target.
TEST(Release, ReplacingTheSourcesNeverFollowsAFolderLink) {
  const char* fixture = std::getenv("VKMR_LINK_FIXTURE");
  if (!fixture || !*fixture) GTEST_SKIP() << "no link fixture (run-gui-tests makes it)";
  const fs::path root = testbed::from_build(fixture);
  const fs::path data = root / "data";
  Release r;
  r.choose("install = " + vkx::utf8_of(data) + "\r\n");
  auto l = Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const std::wstring status = control_text(w, kStatus);
  EXPECT_EQ(l.close(), 0u);
  EXPECT_EQ(read_text(root / "outside" / "keep.txt"), "keep\n") << "the link's target was touched";
  EXPECT_FALSE(fs::exists(data / "source.new"));
  EXPECT_FALSE(fs::exists(data / "source.zip.tmp"));
  // Windows removes the link and the copy is replaced; Wine cannot remove a link its host
  // made, so the copy stays, still the launcher's own, and the failure is said.
  if (read_text(data / "source" / ".launcher-source") != identity() + "\n") {
    EXPECT_EQ(status, L"The port's sources could not be unpacked into " + (data / "source").wstring() + L".");
    EXPECT_EQ(read_text(data / "source" / ".launcher-source"), "an older release\n");
  }
}

}  // namespace
