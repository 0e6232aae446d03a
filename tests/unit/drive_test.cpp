// The game data folder's drive: the judgement from facts (a table), and the facts Windows gives
// of this PC's drives.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/drive.h"
#include "install/install.h"
#include "base/text.h"
#include "setup/setup.h"
#include "small_drive.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// Sizes here are binary: 1ull << 30 is 1,073,741,824 bytes, and the "GB" in the expected texts
// counts in the same unit.
constexpr std::uint64_t kGiB = 1ull << 30;

// Builds the facts by hand, so the table does not depend on the drives of the PC that runs it. A
// remote drive is never fixed, whatever the caller passes for fixed.
DriveInfo drive(const wchar_t* root, const wchar_t* file_system, std::uint64_t free, bool remote = false,
                bool fixed = true) {
  DriveInfo d;
  d.root = root;
  d.file_system = file_system;
  d.free = free;
  d.remote = remote;
  d.fixed = fixed && !remote;
  return d;
}

TEST(Drive, JudgedForNetworkFileSizeAndSpace) {
  // need is 3.8 * 2^30 rounded down, which the texts print as 3.8 GB. big is 5 GiB, above the
  // FAT32 limit, while tools has to stay within it for the FAT32 case without a fault to hold.
  const std::uint64_t need = 4080218931, big = 5 * kGiB, tools = Setup::kLargestFile;
  // The order matters, because the expected texts name the first drive that would work, not the
  // roomiest. With tools that is D:, though G: has more free. With big, D: is passed over as FAT32
  // and E: as removable, so F: is named.
  const std::vector<DriveInfo> pc = {
      drive(L"C:\\", L"NTFS", 2 * kGiB),                   // too small
      drive(L"D:\\", L"FAT32", 100 * kGiB),                // no file over 4 GB
      drive(L"E:\\", L"NTFS", 100 * kGiB, false, false),   // removable
      drive(L"F:\\", L"exFAT", 50 * kGiB),
      drive(L"G:\\", L"NTFS", 200 * kGiB),
  };
  struct Case {
    const char* what;
    DriveInfo at;
    // A needed of 0 turns the space check off: the last case has 0 bytes free and still expects no
    // fault. Having exactly needed bytes free is enough, and unknown free space is not a refusal
    // either.
    std::uint64_t needed, largest;
    // When no drive in this list will do, the advice falls back to "a local NTFS drive with 3.8 GB
    // free". The share case gets there with an empty list, the full-drive case with a list holding
    // only the full drive.
    std::vector<DriveInfo> others;
    DriveFault fault;
    // Both texts stay empty when there is no fault.
    std::wstring row, text;
  } cases[] = {
      {"a local NTFS drive with room", drive(L"C:\\", L"NTFS", 10 * kGiB), need, tools, pc, DriveFault::None, L"", L""},
      {"FAT32 and the build's files, all under 4 GB", drive(L"D:\\", L"FAT32", 100 * kGiB), need, tools, pc,
       DriveFault::None, L"", L""},
      {"exFAT holds a large file", drive(L"F:\\", L"exFAT", 50 * kGiB), need, big, pc, DriveFault::None, L"", L""},
      {"FAT32 and a file over 4 GB", drive(L"D:\\", L"FAT32", 100 * kGiB), need, big, pc, DriveFault::FileTooLarge,
       L"Its drive (FAT32) cannot hold a file of 5.0 GB (Change...).",
       L"D:\\VKMR is on a FAT32 drive, which holds no file over 4 GB, and Set up writes one of 5.0 GB. "
       L"A folder on F:\\ (exFAT, 50.0 GB free) works."},
      {"a file of exactly 4 GiB less a byte fits FAT32", drive(L"D:\\", L"FAT32", 100 * kGiB), need,
       kFat32LargestFile, pc, DriveFault::None, L"", L""},
      {"a network drive", drive(L"N:\\", L"NTFS", 900 * kGiB, true), need, tools, pc, DriveFault::Network,
       L"It is on a network drive, where the build breaks (Change...).",
       L"N:\\VKMR is on a network drive: Set up writes thousands of files there for an hour, and one dropped "
       L"connection breaks the build. A folder on D:\\ (FAT32, 100.0 GB free) works."},
      {"a share, judged before its space", drive(L"\\\\nas\\games\\", L"", 0, true), need, tools, {},
       DriveFault::Network, L"It is on a network drive, where the build breaks (Change...).",
       L"\\\\nas\\games\\VKMR is on a network drive: Set up writes thousands of files there for an hour, and one "
       L"dropped connection breaks the build. A folder on a local NTFS drive with 3.8 GB free works."},
      {"too little space for the fullest moment", drive(L"C:\\", L"NTFS", 2 * kGiB), need, tools, pc,
       DriveFault::NoSpace, L"Its drive has 2.0 GB free; Set up needs 3.8 GB (Change...).",
       L"Set up needs 3.8 GB on C:\\ at its fullest, and the drive has 2.0 GB free. "
       L"A folder on D:\\ (FAT32, 100.0 GB free) works."},
      {"no space and a large file: the other FAT32 drive does not work", drive(L"C:\\", L"NTFS", 2 * kGiB), need, big,
       pc, DriveFault::NoSpace, L"Its drive has 2.0 GB free; Set up needs 3.8 GB (Change...).",
       L"Set up needs 3.8 GB on C:\\ at its fullest, and the drive has 2.0 GB free. "
       L"A folder on F:\\ (exFAT, 50.0 GB free) works."},
      {"a full drive, no drive of this PC has room", drive(L"C:\\", L"NTFS", 0), need, tools,
       {drive(L"C:\\", L"NTFS", 0)}, DriveFault::NoSpace, L"Its drive has 0 KB free; Set up needs 3.8 GB (Change...).",
       L"Set up needs 3.8 GB on C:\\ at its fullest, and the drive has 0 KB free. "
       L"A folder on a local NTFS drive with 3.8 GB free works."},
      {"exactly enough", drive(L"C:\\", L"NTFS", need), need, tools, pc, DriveFault::None, L"", L""},
      {"free space not known", DriveInfo{L"C:\\", false, true, L"NTFS", std::nullopt}, need, tools, pc,
       DriveFault::None, L"", L""},
      {"space not judged", drive(L"C:\\", L"NTFS", 0), 0, 0, pc, DriveFault::None, L"", L""},
  };
  for (const Case& c : cases) {
    // VKMR is joined to the root so that the long text can be checked for the whole folder path,
    // as in D:\VKMR.
    const DriveVerdict v = judge_drive(c.at.root / L"VKMR", c.at, c.needed, c.largest, c.others);
    EXPECT_EQ(v.fault, c.fault) << c.what;
    EXPECT_EQ(v.row, c.row) << c.what;
    EXPECT_EQ(v.text, c.text) << c.what;
  }
}

// The drive's verdict is the game data folder's, after what its path and the disk said.
TEST(Drive, TheGameDataFolderIsJudgedByItsDrive) {
  FolderFacts f;
  f.path = L"C:\\VKMR";
  // The number of characters in C:\VKMR.
  f.length = 7;
  f.drive = drive(L"C:\\", L"NTFS", kGiB);
  f.needed = 4080218931;
  f.others = {drive(L"G:\\", L"NTFS", 200 * kGiB)};
  FolderVerdict v = judge_data_folder(f);
  EXPECT_EQ(v.fault, FolderFault::NoSpace);
  EXPECT_EQ(v.text, L"Set up needs 3.8 GB on C:\\ at its fullest, and the drive has 1.0 GB free. "
                    L"A folder on G:\\ (NTFS, 200.0 GB free) works.");
  // The drive still has only 1 GiB free, so two faults now apply, and the network one must win
  // over the lack of space.
  f.drive.remote = true;
  EXPECT_EQ(judge_data_folder(f).fault, FolderFault::Network);
  f.disk = FolderFault::CannotWrite;
  EXPECT_EQ(judge_data_folder(f).fault, FolderFault::CannotWrite) << "what the disk said comes first";
  // Cleared so that the next check sets the path against the drive alone. The drive is still
  // marked remote, so Semicolon has to come ahead of Network.
  f.disk = FolderFault::None;
  f.path = L"C:\\a;b";
  EXPECT_EQ(judge_data_folder(f).fault, FolderFault::Semicolon);
}

TEST(Drive, FactsFromWindows) {
  // The system drive: fixed, local, with a file system and free space; a folder yet to be made
  // is counted on the folder above it.
  wchar_t windows[MAX_PATH] = {};
  // An ASSERT, because every path below is built from this buffer; 0 means the call failed.
  ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const fs::path system_root = fs::path(windows).root_path();
  // The second argument asks for the file system's name. With false, the last check of this test
  // expects it empty.
  const DriveInfo c = drive_facts(fs::path(windows) / L"no such folder" / L"VKMR", true);
  EXPECT_EQ(c.root, system_root);
  EXPECT_TRUE(c.fixed);
  EXPECT_FALSE(c.remote);
  EXPECT_FALSE(c.file_system.empty());
  EXPECT_TRUE(c.free.has_value());
  bool listed = false;
  for (const DriveInfo& d : local_drives()) {
    EXPECT_TRUE(d.fixed) << d.root.string();
    listed = listed || d.root == system_root;
  }
  EXPECT_TRUE(listed) << "the system drive is among this PC's drives";
  // A share is a network drive, reachable or not.
  for (const wchar_t* share : {L"\\\\nas.invalid\\games\\VKMR", L"//nas.invalid/games", L"\\\\?\\UNC\\nas.invalid\\games"})
    EXPECT_TRUE(drive_facts(share, false).remote) << narrow(share);
  EXPECT_FALSE(drive_facts(L"\\\\?\\" + fs::path(windows).wstring(), false).remote);
  EXPECT_TRUE(drive_facts(fs::path(windows), false).file_system.empty()) << "not asked for";
}

// A small drive (2 MiB) too small for Set up: its free space is read, the folder is refused and
// a drive of this PC with room is named.
TEST(Drive, ASmallDriveIsRefusedBeforeSetUp) {
  std::string why;
  const fs::path root = small_drive::root(why);
  // An empty root means there is no small drive to test on. The test is then skipped with the
  // reason left in why, and does not fail.
  if (root.empty()) GTEST_SKIP() << why;
  const fs::path data = root / L"VKMR";
  const FolderFacts f = data_folder_facts(data, false, 4080218931, Setup::kLargestFile);
  // Stops the test here if the free space is unknown, since the next line dereferences it.
  ASSERT_TRUE(f.drive.free.has_value());
  // 2 MiB is an upper bound, not an exact figure, as the file system may take part of the drive
  // for itself.
  EXPECT_LE(*f.drive.free, 2ull << 20);
  const FolderVerdict v = judge_data_folder(f);
  EXPECT_EQ(v.fault, FolderFault::NoSpace);
  EXPECT_NE(v.text.find(L" on " + root.wstring() + L" at its fullest"), std::wstring::npos) << narrow(v.text);
  // The closing bracket tells the two endings apart: a named drive ends in "free) works.", the
  // general advice in "free works." This check therefore needs a local drive with 3.8 GB free on
  // the PC running it.
  EXPECT_NE(v.text.find(L") works."), std::wstring::npos) << "a drive with room is named";
  EXPECT_FALSE(fs::exists(data)) << "judging makes nothing";
  // The same small drive passes once the two sizes are left out, so the refusal above came from
  // its space alone.
  EXPECT_EQ(judge_data_folder(data_folder_facts(data, false)).fault, FolderFault::None) << "space not asked for";
}

}  // namespace
