// The tree walks of base/file_info: walking and copying a tree, never through a folder link.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/file_info.h"
#include "file.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

std::string text_at(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

// A tree with a link back up to itself and one to a folder beside it.
struct Tree {
  testbed::TempDir tmp{"vkmr-walk"};
  fs::path root = tmp / "tree";
  Tree() {
    testbed::write_string(root / "a.txt", "aaa");
    testbed::write_string(root / "sub" / "b.txt", "bbbbb");
    testbed::write_string(root / "sub" / "deeper" / "c.txt", "c");
    fs::create_directories(root / "empty");
    testbed::write_string(tmp / "outside" / "secret.bin", std::string(4000, 's'));
  }
};

// What a walk met: each entry's relative path with "F" for a folder it entered, "L" for a
// link, or the file's size.
using Met = std::map<std::string, std::string>;

TEST(WalkTree, MeetsEveryEntryAndEntersNoFolderLink) {
  Tree t;
  const testbed::FolderLink out(t.root / "sub" / "out", t.tmp / "outside");
  const testbed::FolderLink loop(t.root / "sub" / "deeper" / "up", t.root);
  if (!out.made() || !loop.made()) GTEST_SKIP() << "this system makes no folder links";
  Met met;
  std::set<std::string> before_contents;  // folders met before anything they hold
  const std::uint32_t walked = walk_tree(t.root, [&](const TreeEntry& e) {
    const std::string rel = vkx::utf8_of(e.relative.generic_wstring());
    EXPECT_EQ(e.path, t.root / e.relative);
    const std::string parent = vkx::utf8_of(e.relative.parent_path().generic_wstring());
    EXPECT_TRUE(parent.empty() || before_contents.count(parent)) << rel << " before its folder";
    if (e.folder) before_contents.insert(rel);
    met[rel] = e.folder ? "F" : e.link ? "L" : std::to_string(e.size);
    return WalkNext::Go;
  });
  EXPECT_EQ(walked, 0u);
  EXPECT_EQ(met, (Met{{"a.txt", "3"},
                      {"empty", "F"},
                      {"sub", "F"},
                      {"sub/b.txt", "5"},
                      {"sub/deeper", "F"},
                      {"sub/deeper/c.txt", "1"},
                      {"sub/deeper/up", "L"},
                      {"sub/out", "L"}}));
}

TEST(WalkTree, SkipStopAndAMissingRoot) {
  Tree t;
  std::set<std::string> met;
  EXPECT_EQ(walk_tree(t.root,
                      [&](const TreeEntry& e) {
                        met.insert(vkx::utf8_of(e.relative.generic_wstring()));
                        return e.relative == fs::path("sub") ? WalkNext::Skip : WalkNext::Go;
                      }),
            0u);
  EXPECT_EQ(met, (std::set<std::string>{"a.txt", "empty", "sub"}));
  int seen = 0;
  EXPECT_EQ(walk_tree(t.root, [&](const TreeEntry&) { return ++seen == 2 ? WalkNext::Stop : WalkNext::Go; }),
            std::uint32_t(ERROR_CANCELLED));
  EXPECT_EQ(seen, 2);
  const std::uint32_t missing = walk_tree(t.tmp / "missing", [](const TreeEntry&) { return WalkNext::Go; });
  EXPECT_TRUE(missing == ERROR_PATH_NOT_FOUND || missing == ERROR_FILE_NOT_FOUND) << missing;
  EXPECT_NE(walk_tree(fs::path(), [](const TreeEntry&) { return WalkNext::Go; }), 0u);
}

TEST(CopyTree, CopiesOverReadOnlyFilesAndLeavesLinksOut) {
  Tree t;
  const testbed::FolderLink out(t.root / "sub" / "out", t.tmp / "outside");
  if (!out.made()) GTEST_SKIP() << "this system makes no folder links";
  const fs::path to = t.tmp / "copy" / "two" / "levels";
  testbed::write_string(to / "a.txt", "old");
  SetFileAttributesW((to / "a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  testbed::write_string(to / "kept.txt", "kept");
  EXPECT_EQ(copy_tree(t.root, to), 0u);
  EXPECT_EQ(text_at(to / "a.txt"), "aaa");
  EXPECT_EQ(text_at(to / "kept.txt"), "kept");
  EXPECT_EQ(text_at(to / "sub" / "deeper" / "c.txt"), "c");
  EXPECT_TRUE(fs::is_directory(to / "empty"));
  EXPECT_FALSE(fs::exists(to / "sub" / "out")) << "the link was followed";

  // Stopped before the next entry; a source that cannot be listed is an error.
  int asked = 0;
  EXPECT_EQ(copy_tree(t.root, t.tmp / "stopped", [&] { return ++asked > 1; }), std::uint32_t(ERROR_CANCELLED));
  std::size_t copied = 0;
  for (const auto& e : fs::recursive_directory_iterator(t.tmp / "stopped")) copied += e.is_regular_file() ? 1 : 0;
  EXPECT_LE(copied, 1u);
  EXPECT_NE(copy_tree(t.tmp / "missing", t.tmp / "none"), 0u);
  // A file in the way of a folder: the system's error.
  testbed::write_string(t.tmp / "blocked" / "sub", "a file");
  EXPECT_NE(copy_tree(t.root, t.tmp / "blocked"), 0u);
}

// A folder holds an entry: a file, a folder or a link counts; nothing, a missing folder or a
// file does not. A read-only file is copied over; a missing source is the system's error.
TEST(FileInfo, HasEntriesAndCopyFileOver) {
  Tree t;
  EXPECT_TRUE(has_entries(t.root));
  EXPECT_TRUE(has_entries(t.root / "sub" / "deeper"));
  EXPECT_FALSE(has_entries(t.root / "empty"));
  EXPECT_FALSE(has_entries(t.tmp / "missing"));
  EXPECT_FALSE(has_entries(t.root / "a.txt"));
  EXPECT_FALSE(has_entries(fs::path()));

  const fs::path to = t.tmp / "over.txt";
  testbed::write_string(to, "old and longer");
  ASSERT_TRUE(SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(copy_file_over(t.root / "a.txt", to), 0u);
  EXPECT_EQ(text_at(to), "aaa");
  EXPECT_EQ(copy_file_over(t.root / "none.txt", to), std::uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(text_at(to), "aaa") << "a failed copy leaves the target";
}

}  // namespace
