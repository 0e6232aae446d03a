// The settings file as the window changes it, when the player protects it.
#include <gtest/gtest.h>

#include "driver.h"
#include "file.h"
#include "testbed.h"

namespace {

using namespace driver;

enum : int { kFps = 150 };

// Chooses a box entry as the player does, without waiting for what the choice opens (a message
// box would hold a sent message until it is answered).
void choose_posted(HWND main, int id, int index) {
  HWND box = control(main, id);
  SendMessageW(box, CB_SETCURSEL, index, 0);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

TEST(Settings, ReadOnlyFileIsNotReplacedAndTheWindowSaysWhy) {
  const fs::path root = fresh_folder("scenario");
  const fs::path tree = root / "port", user = root / "user", settings = user / "settings.ini";
  testbed::make_source_tree(tree);
  const fs::path exe = copy_launcher(tree);
  const testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  write_text(tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(world.disc) + "\r\nfiles = " +
                                        vkx::utf8_of(world.files) + "\r\nuser = " + vkx::utf8_of(user) + "\r\n");
  fs::create_directories(user);

  auto l = Launcher::start(exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(poll([&] { return fs::exists(settings); })) << "the first read writes the defaults";
  const std::string before = read_text(settings);
  ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY));

  ASSERT_EQ(combo_items(w, kFps).at(0), L"30");
  choose_posted(w, kFps, 0);
  HWND box = l.wait_message_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), L"Settings not saved: read-only file: " + settings.wstring());
  answer(box, IDOK);
  EXPECT_TRUE(poll([&] { return !IsWindow(box); }));

  EXPECT_EQ(read_text(settings), before) << "the file is left as it was";
  EXPECT_NE(GetFileAttributesW(settings.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "and stays read-only";
  EXPECT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 1) << "no temporary file";
  EXPECT_EQ(l.close(), 0u);
  SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
