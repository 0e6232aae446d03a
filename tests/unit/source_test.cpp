// The sources a release launcher carries: unpacking them with the system's tar.exe (the
// testbed's stand-in under Wine) into <data>\source, the stamp, replacing an older copy while
// unchanged files keep their times, and every way it can fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto.h"
#include "faults.h"
#include "file.h"
#include "base/file_info.h"
#include "base/handles.h"
#include "port.h"
#include "setup/source.h"
#include "testbed.h"
#include "zip.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// FILETIME counts 100 ns ticks from 1601 and Unix time counts seconds from 1970. This is the
// distance between the two starts in ticks, 11644473600 s times 10000000.
constexpr u64 kTicks1970 = 116444736000000000ULL;
constexpr s64 kOld = 1500000000LL;  // 2017, in seconds: clearly not "now"

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

// Passes the names on unchanged, so a test can ask for an entry such as "../escaped.txt" and leave
// the refusal to the code under test.
std::vector<u8> archive_of(const Files& files) {
  std::vector<testbed::zip::Entry> entries;
  for (const auto& [name, text] : files) entries.push_back({name, std::vector<u8>(text.begin(), text.end())});
  return testbed::zip::write(entries);
}

// Release 1 and release 2 of a small tree: one file the same, one changed at the same size,
// one grown, one dropped, one added.
const Files kRelease1 = {{"CMakeLists.txt", "project(port)\n"},
                         {"data/toolchain.txt", "# tools\n"},
                         {"src/same.cpp", "int same;\n"},
                         {"src/changed.cpp", "int a = 1;\n"},
                         {"src/grown.cpp", "int g;\n"},
                         {"src/dropped.cpp", "int d;\n"}};
// src/changed.cpp is 11 bytes long in both releases, so comparing sizes alone would take it for
// unchanged. src/grown.cpp goes from 7 to 11 bytes.
const Files kRelease2 = {{"CMakeLists.txt", "project(port)\n"},
                         {"data/toolchain.txt", "# tools\n"},
                         {"src/same.cpp", "int same;\n"},
                         {"src/changed.cpp", "int a = 2;\n"},
                         {"src/grown.cpp", "int g = 7;\n"},
                         {"src/added.cpp", "int n;\n"}};

// Builds the string from both ends of the byte vector, so a zero byte does not cut it short and a
// "\r" stays visible to the stamp checks.
std::string text_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

// Last-write time in seconds since 1970.
s64 seconds_of(const fs::path& p) {
  // A file whose attributes cannot be read gives -1, which equals neither kOld nor a time within
  // 120 s of now, so a missing file fails the time checks of the tests.
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return -1;
  // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
  const u64 ticks = (u64(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
  // Expects a time from 1970 on, since the subtraction is unsigned. The division drops fractions
  // of a second.
  return s64((ticks - kTicks1970) / 10000000ULL);
}

// The inverse of seconds_of for whole seconds. The ASSERT leaves only this helper, not the test
// that called it, so a failure here is recorded and the test goes on.
void set_seconds(const fs::path& p, s64 s) {
  // The right to write attributes is enough for SetFileTime, and OPEN_EXISTING keeps a mistyped
  // name from creating a file.
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  // For kOld this gives 116444736000000000 + 15000000000000000 = 131444736000000000 ticks, from
  // which seconds_of gets exactly 1500000000 again.
  const u64 ticks = kTicks1970 + u64(s) * 10000000ULL;
  FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
  // The null pointers leave the creation and last-access times as they are.
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

// Counts from 1970 like seconds_of, so the two can be subtracted. The tests allow 120 s between
// them for the time the unpacking takes.
s64 now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets an environment variable for the test's time; children inherit it.
struct ScopedEnv {
  std::wstring name;
  ScopedEnv(const wchar_t* n, const std::wstring& value) : name(n) { SetEnvironmentVariableW(n, value.c_str()); }
  // Removes the variable instead of putting an earlier value back, so two of these for the same
  // name must not be nested: the inner one's end would also end the outer one's setting.
  ~ScopedEnv() { SetEnvironmentVariableW(name.c_str(), nullptr); }
};

// Counts the starts of tar.exe while it lives.
struct TarCounter {
  // The order of the members matters: file is built from tmp and env from file. Destruction runs
  // backwards, so the variable is gone before the folder it points into. Only processes started
  // while this object lives inherit the variable, so a test decides by where it declares the
  // counter which starts are traced.
  testbed::TempDir tmp{"vkmr-trace"};
  fs::path file = tmp / "trace.txt";
  ScopedEnv env{testbed::faults::kTraceVar, file.wstring()};
  int starts() const {
    std::error_code ec;
    // No trace file means that nothing was started, which is a count of zero and not an error.
    if (!fs::exists(file, ec)) return 0;
    const std::string t = text_of(file);
    int n = 0;
    // The blanks on both sides keep a "tar.exe" inside a path from being counted.
    for (std::size_t at = t.find(" tar "); at != std::string::npos; at = t.find(" tar ", at + 1)) ++n;
    return n;
  }
  // The ids of the starts named `who` ("tar", or "hold" for the grandchildren of the faults).
  std::vector<DWORD> pids(const std::string& who) const {
    // A line begins with the process id, a blank, the name and another blank. For "1234 tar ..."
    // the blank is at 4, the four characters from 5 on are compared with "tar ", and 1234 is
    // taken. The blank after the name keeps a longer name with the same beginning from matching.
    // Lines without a blank are skipped.
    std::vector<DWORD> out;
    for (const std::string& line : testbed::lines_of(testbed::read_shared(file)))
      if (const auto blank = line.find(' '); blank != std::string::npos && line.compare(blank + 1, who.size() + 1, who + " ") == 0)
        out.push_back(static_cast<DWORD>(std::stoul(line.substr(0, blank))));
    return out;
  }
  // Every start traced has ended, waiting up to `ms` for each.
  bool all_ended(DWORD ms) const {
    // The waits run one after another, so the whole call can take `ms` times the number of
    // processes. An empty trace gives true, which is why the tests first assert that a "hold"
    // process was traced.
    for (const char* who : {"tar", "hold"})
      for (DWORD pid : pids(who)) {
        // SYNCHRONIZE is the right that waiting needs. An id that can no longer be opened counts
        // as ended.
        const launcher::Handle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (p && WaitForSingleObject(p.get(), ms) != WAIT_OBJECT_0) return false;
      }
    return true;
  }
};

// Holds paths only and creates neither data nor source itself, so a test can check that a refused
// call made no folder at all. Each Place has its own temporary folder, which keeps tests and loop
// rounds independent of each other.
struct Place {
  testbed::TempDir tmp{"vkmr-source"};
  fs::path data = tmp / "data";
  fs::path dir = data / "source";
  // The two transient names an attempt uses beside the target: the folder being filled and the
  // archive handed to tar.exe. Neither may remain after a call, whether it succeeded or failed.
  bool leftovers() const {
    return fs::exists(data / "source.new") || fs::exists(data / "source.zip.tmp");
  }
};

// The common beginning of the failure sentences, without an end: the tests add "." or ": " and a
// reason.
std::string failed(const fs::path& dir) { return "The port's sources could not be unpacked into " + vkx::utf8_of(dir); }

TEST(Source, TheSystemFolderHoldsTheStandInTar) {
  wchar_t sys[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  ASSERT_GT(n, 0u);
  const fs::path installed = fs::path(std::wstring(sys, n)) / L"tar.exe";
  ASSERT_TRUE(is_file(installed)) << "scripts/wine-prefix installs it";
  EXPECT_EQ(vkx::read_file(installed), vkx::read_file(testbed::tar_exe())) << "the installed tar.exe is not the built one";
}

TEST(Source, FirstUnpackStampsTheCopyAndASecondCallTouchesNothing) {
  Place p;
  const std::vector<u8> a = archive_of(kRelease1);
  TarCounter tar;
  ASSERT_FALSE(source_current(a, p.dir));
  ASSERT_EQ(unpack_source(a, p.dir), "");
  for (const auto& [name, text] : kRelease1) EXPECT_EQ(text_of(p.dir / vkx::path_of_utf8(name)), text) << name;
  EXPECT_EQ(text_of(p.dir / ".launcher-source"), archive_identity(a) + "\n");
  // -m: the time of unpacking, not the archive's 2026-01-01.
  EXPECT_LE(std::llabs(seconds_of(p.dir / "src" / "same.cpp") - now_seconds()), 120);
  EXPECT_FALSE(p.leftovers());
  EXPECT_TRUE(source_current(a, p.dir));
  EXPECT_EQ(tar.starts(), 1);

  // An old time on the stamp serves as a probe: writing the same text again would not show in its
  // content, but it would move the time away from kOld.
  set_seconds(p.dir / ".launcher-source", kOld);
  EXPECT_EQ(unpack_source(a, p.dir), "");
  EXPECT_EQ(tar.starts(), 1) << "a current copy is not unpacked again";
  EXPECT_EQ(seconds_of(p.dir / ".launcher-source"), kOld);
}

TEST(Source, IdentityIsTheArchivesSha256) {
  const std::vector<u8> a = archive_of(kRelease1);
  const auto d = vkx::crypto::sha256(a.data(), a.size());
  EXPECT_EQ(archive_identity(a), vkx::hex(d.data(), d.size()));
  // The expected value is the well-known SHA-256 test vector for "abc". The comparison above uses
  // the program's own hash on both sides, so it alone could not notice a wrong one.
  EXPECT_EQ(archive_identity(std::vector<u8>{'a', 'b', 'c'}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Source, NewerSourcesReplaceTheCopyAndUnchangedFilesKeepTheirTimes) {
  Place p;
  const std::vector<u8> one = archive_of(kRelease1), two = archive_of(kRelease2);
  ASSERT_EQ(unpack_source(one, p.dir), "");
  // Every file is set back after the first unpack. A kept time then reads exactly kOld, and a
  // newly written file reads about now.
  for (const auto& [name, text] : kRelease1) set_seconds(p.dir / vkx::path_of_utf8(name), kOld);
  ASSERT_FALSE(source_current(two, p.dir));

  ASSERT_EQ(unpack_source(two, p.dir), "");
  EXPECT_TRUE(source_current(two, p.dir));
  EXPECT_FALSE(source_current(one, p.dir));
  EXPECT_EQ(text_of(p.dir / ".launcher-source"), archive_identity(two) + "\n");
  for (const auto& [name, text] : kRelease2) EXPECT_EQ(text_of(p.dir / vkx::path_of_utf8(name)), text) << name;
  // A file that only the earlier release had must go, so the new tree cannot simply be laid over
  // the old one.
  EXPECT_FALSE(fs::exists(p.dir / "src" / "dropped.cpp"));
  for (const char* same : {"CMakeLists.txt", "data/toolchain.txt", "src/same.cpp"})
    EXPECT_EQ(seconds_of(p.dir / vkx::path_of_utf8(same)), kOld) << same;
  // src/changed.cpp is the telling one here: with equal sizes, only its content can show that it
  // must not keep the old time.
  for (const char* changed : {"src/changed.cpp", "src/grown.cpp", "src/added.cpp"})
    EXPECT_LE(std::llabs(seconds_of(p.dir / vkx::path_of_utf8(changed)) - now_seconds()), 120) << changed;
  EXPECT_FALSE(p.leftovers());
}

TEST(Source, AStampEndingInCarriageReturnNeverMatches) {
  Place p;
  const std::vector<u8> a = archive_of(kRelease1);
  ASSERT_EQ(unpack_source(a, p.dir), "");
  testbed::write_string(p.dir / ".launcher-source", archive_identity(a) + "\r\n");
  EXPECT_FALSE(source_current(a, p.dir));
  testbed::write_string(p.dir / ".launcher-source", archive_identity(a));  // no line end: still the line
  EXPECT_TRUE(source_current(a, p.dir));
  // The stamp has two separate uses: its text says which archive the copy came from, and its
  // presence says that the launcher made the folder. A wrong text therefore leads to a replacement
  // and not to the refusal a folder without a stamp gets.
  testbed::write_string(p.dir / ".launcher-source", archive_identity(a) + "\r");
  ASSERT_EQ(unpack_source(a, p.dir), "") << "the launcher's own copy is replaced";
  EXPECT_EQ(text_of(p.dir / ".launcher-source"), archive_identity(a) + "\n");
}

TEST(Source, AStampWithoutCMakeListsIsUnpackedAgain) {
  Place p;
  const std::vector<u8> a = archive_of(kRelease1);
  ASSERT_EQ(unpack_source(a, p.dir), "");
  // The stamp still matches the archive here, so this shows that source_current also wants
  // CMakeLists.txt to be there.
  fs::remove(p.dir / "CMakeLists.txt");
  EXPECT_FALSE(source_current(a, p.dir));
  ASSERT_EQ(unpack_source(a, p.dir), "");
  EXPECT_TRUE(is_file(p.dir / "CMakeLists.txt"));
}

TEST(Source, AForeignFolderIsRefusedAndLeftAlone) {
  Place p;
  const std::vector<u8> a = archive_of(kRelease1);
  testbed::write_string(p.dir / "mine.txt", "someone's");
  // The refusal has its own sentence instead of the one from failed(), because the user can act on
  // it by choosing another place.
  const std::string refused =
      vkx::utf8_of(p.dir) + " exists and was not made by the launcher: Change... beside Game data chooses another place.";
  EXPECT_EQ(unpack_source(a, p.dir), refused);
  EXPECT_EQ(text_of(p.dir / "mine.txt"), "someone's");
  EXPECT_FALSE(fs::exists(p.dir / ".launcher-source"));
  EXPECT_FALSE(p.leftovers());

  // A file where the folder should be is not the launcher's either.
  Place q;
  testbed::write_string(q.dir, "a file");
  EXPECT_EQ(unpack_source(a, q.dir),
            vkx::utf8_of(q.dir) + " exists and was not made by the launcher: Change... beside Game data chooses another place.");
  EXPECT_EQ(text_of(q.dir), "a file");

  // An empty folder is taken.
  Place e;
  fs::create_directories(e.dir);
  EXPECT_EQ(unpack_source(a, e.dir), "");
  EXPECT_TRUE(source_current(a, e.dir));
}

TEST(Source, ALeftoverSourceNewIsRemovedFirst) {
  Place p;
  testbed::write_string(p.data / "source.new" / "junk" / "old.txt", "interrupted");
  testbed::write_string(p.data / "source.new" / "locked.txt", "read-only");
  // Windows does not delete a file with the read-only attribute, so the removal has to clear it
  // first.
  SetFileAttributesW((p.data / "source.new" / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  testbed::write_string(p.data / "source.zip.tmp", "an old archive");
  ASSERT_EQ(unpack_source(archive_of(kRelease1), p.dir), "");
  // Looks in the finished copy, where old content would turn up if the new files had been unpacked
  // on top of what source.new still held.
  EXPECT_FALSE(fs::exists(p.dir / "junk"));
  EXPECT_FALSE(fs::exists(p.dir / "locked.txt"));
  EXPECT_FALSE(p.leftovers());
}

TEST(Source, FailuresLeaveTheEarlierCopyAndNoTransientFiles) {
  const Files without_lists = {{"data/toolchain.txt", "# tools\n"}};
  // The second entry points one folder above the one being unpacked into.
  const Files escaping = {{"CMakeLists.txt", "project(port)\n"}, {"../escaped.txt", "out"}};
  struct Case {
    const char* what;
    std::vector<u8> archive;
    const wchar_t* faults;  // for tar.exe
  } cases[] = {
      {"not a zip", {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'}, L""},
      {"no CMakeLists.txt", archive_of(without_lists), L""},
      {"an entry outside the folder", archive_of(escaping), L""},
      {"tar.exe fails", archive_of(kRelease2), L"tar=fail:broken"},
  };
  for (const Case& c : cases) {
    Place p;
    const std::vector<u8> earlier = archive_of(kRelease1);
    ASSERT_EQ(unpack_source(earlier, p.dir), "") << c.what;
    // Set only after the earlier copy was unpacked, so that this first step runs with a tar.exe
    // that works.
    ScopedEnv faults(testbed::faults::kFaultsVar, c.faults);
    // All four causes give the same sentence, with no reason added.
    EXPECT_EQ(unpack_source(c.archive, p.dir), failed(p.dir) + ".") << c.what;
    EXPECT_TRUE(source_current(earlier, p.dir)) << c.what << ": the earlier copy stays";
    EXPECT_EQ(text_of(p.dir / "src" / "changed.cpp"), "int a = 1;\n") << c.what;
    EXPECT_FALSE(p.leftovers()) << c.what;
    // Unpacking into data\source.new would put "../escaped.txt" into data. The next check looks
    // one folder higher, directly in the temporary folder.
    EXPECT_FALSE(fs::exists(p.data / "escaped.txt")) << c.what;
    EXPECT_FALSE(fs::exists(p.dir.parent_path().parent_path() / "escaped.txt")) << c.what;
  }
}

// A tar.exe that hangs past its limit, or that fails and leaves a process behind in the fresh
// folder: everything it started ends with it, and nothing of the attempt is left.
TEST(Source, ATarThatHangsOrLeavesAChildEndsWithEverythingItStarted) {
  struct Case {
    const char* what;
    const wchar_t* faults;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"hangs past the limit", L"tar=grandchild:60000,sleep:60000", std::chrono::milliseconds(1500)},
      {"fails leaving a child", L"tar=grandchild:60000,sleep:1000,fail:broken", kTarLimit},
  };
  for (const Case& c : cases) {
    Place p;
    const std::vector<u8> earlier = archive_of(kRelease1);
    ASSERT_EQ(unpack_source(earlier, p.dir), "") << c.what;
    // Declared after the first unpack, so the trace holds only the attempt that is meant to fail.
    TarCounter tar;
    ScopedEnv faults(testbed::faults::kFaultsVar, c.faults);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(unpack_source(archive_of(kRelease2), p.dir, c.limit), failed(p.dir) + ".") << c.what;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: failed after %.2f s\n", c.what, took);
    // Proves that the child really ran; without it the next check could pass with nothing to wait
    // for.
    ASSERT_EQ(tar.pids("hold").size(), 1u) << c.what;
    // Waits 1 s for each process, far less than the 60 s the child would last, so a process that
    // merely runs out cannot pass.
    EXPECT_TRUE(tar.all_ended(1000)) << c.what << ": tar.exe or its child runs on";
    EXPECT_FALSE(p.leftovers()) << c.what;
    EXPECT_TRUE(source_current(earlier, p.dir)) << c.what;
  }
}

// A launcher killed while tar.exe unpacks its sources takes tar.exe and its child along, and
// the next attempt removes what the killed one left and unpacks.
TEST(Source, AKilledLauncherTakesTarAlongAndTheNextStartUnpacks) {
  // Beside the test program: a release launcher refuses to run from the temporary folder.
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it had to cut the path, so n must stay below
  // MAX_PATH.
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  // The process id in the name keeps test programs running at the same time out of each other's
  // folder.
  const fs::path root = fs::path(std::wstring(self, n)).parent_path() / ("killed-launcher-" + std::to_string(GetCurrentProcessId()));
  struct Cleanup {
    fs::path dir;
    // Runs on a failed ASSERT too. As it is declared before the process handles and the trace, it
    // is destroyed after them.
    ~Cleanup() { remove_tree(dir); }
  } cleanup{root};
  remove_tree(root);
  const testbed::ReleaseBuild release = testbed::release_build();
  const fs::path exe = root / "launcher" / "VKMR-Launcher.exe", data = root / "data", disc = root / "disc";
  fs::create_directories(exe.parent_path());
  fs::create_directories(disc);
  fs::copy_file(release.launcher, exe);
  // The install folder is the `data` used below, so the launcher unpacks into the same data\source
  // that the test later unpacks into itself.
  testbed::write_string(exe.parent_path() / "launcher.ini",
                        "[paths]\r\ndisc = " + vkx::utf8_of(disc) + "\r\nuser = " + vkx::utf8_of(root / "user") +
                            "\r\ninstall = " + vkx::utf8_of(data) + "\r\nplace_ok = " + vkx::utf8_of(data) + "\r\n");

  TarCounter tar;
  {
    // The inner block ends this setting before the second attempt, whose tar.exe would otherwise
    // sleep as well. The trace is declared outside and goes on.
    ScopedEnv faults(testbed::faults::kFaultsVar, L"tar=grandchild:60000,sleep:60000");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it gets a string of its own that can be
    // changed.
    std::wstring cmd = L"\"" + exe.wstring() + L"\"";
    // The null environment makes the launcher inherit this process's variables, and tar.exe gets
    // the trace and the faults through it.
    ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, exe.parent_path().c_str(),
                               &si, &pi));
    const launcher::Handle process(pi.hProcess), thread(pi.hThread);
    // Waits until the child of tar.exe is traced. Killing the launcher sooner could miss the state
    // this test is about, with both processes running.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tar.pids("hold").empty() && std::chrono::steady_clock::now() < end) Sleep(20);
    ASSERT_EQ(tar.pids("hold").size(), 1u) << "the launcher did not start unpacking";
    // The launcher gets no chance to run code of its own at its end, so the end of tar.exe and its
    // child cannot depend on its cleanup.
    TerminateProcess(process.get(), 9);
    // TerminateProcess returns before the process is gone, so the test waits for the handle before
    // it looks at the others.
    ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  }
  EXPECT_TRUE(tar.all_ended(5000)) << "tar.exe or its child runs on after the launcher was killed";

  const std::vector<u8> zip = vkx::read_file(release.sources_zip);
  EXPECT_EQ(unpack_source(zip, data / "source"), "");
  EXPECT_TRUE(source_current(zip, data / "source"));
  EXPECT_FALSE(fs::exists(data / "source.new"));
  EXPECT_FALSE(fs::exists(data / "source.zip.tmp"));
}

// A file of the earlier copy held open without sharing: the replacement fails, and the copy
// is still the launcher's own, so the next attempt replaces it instead of refusing it.
TEST(Source, AnEarlierCopyInUseStaysTheLaunchersOwn) {
  Place p;
  const std::vector<u8> one = archive_of(kRelease1), two = archive_of(kRelease2);
  ASSERT_EQ(unpack_source(one, p.dir), "");
  // Share mode 0 keeps others from opening, renaming or deleting the file while the handle is
  // open.
  HANDLE held = CreateFileW((p.dir / "src" / "same.cpp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(unpack_source(two, p.dir), failed(p.dir) + ".");
  CloseHandle(held);
  // Only the stamp is asked for, not source_current: what must survive is the mark that lets the
  // next call replace the folder.
  EXPECT_TRUE(fs::exists(p.dir / ".launcher-source"));
  EXPECT_FALSE(p.leftovers());
  EXPECT_EQ(unpack_source(two, p.dir), "");
  EXPECT_TRUE(source_current(two, p.dir));
}

TEST(Source, WithoutSourcesOrInAProtectedTreeNothingIsWritten) {
  Place p;
  // An empty archive means a launcher without sources. It has its own sentence and is turned away
  // before the data folder is made.
  EXPECT_EQ(unpack_source(std::vector<u8>{}, p.dir),
            "This launcher holds no port sources: put it in the port's folder (the one with CMakeLists.txt, data and src).");
  EXPECT_FALSE(fs::exists(p.data));

  const fs::path guarded = p.tmp / "guarded";
  // The test does not take this root back. It lies in the test's own temporary folder, so the
  // places of other tests are not below it.
  vkx::add_protected_root(guarded);
  const fs::path dir = guarded / "data" / "source";
  EXPECT_EQ(unpack_source(archive_of(kRelease1), dir),
            failed(dir) + ": refusing to write inside protected read-only tree: " + vkx::utf8_of(dir));
  // The refusal has to come before any parent folder is created.
  EXPECT_FALSE(fs::exists(guarded));
}

TEST(Source, ATargetWithATrailingSeparatorKeepsTheTransientNamesBesideIt) {
  Place p;
  fs::create_directories(p.data);
  // With a separator at the end, parent_path() gives the source folder itself and filename() is
  // empty. Names derived from that would put source.new inside the copy instead of beside it.
  ASSERT_EQ(unpack_source(archive_of(kRelease1), fs::path(p.dir.wstring() + L"\\")), "");
  EXPECT_TRUE(is_file(p.dir / "CMakeLists.txt"));
  EXPECT_FALSE(fs::exists(p.dir / "source.new"));
  EXPECT_FALSE(p.leftovers());
}

TEST(Source, EnsureSource) {
  const std::vector<u8> a = archive_of(kRelease1);
  // Starts with old text, so the first block also shows that a call with nothing to report clears
  // the sentence.
  std::string error = "stale";
  {
    // A launcher in a source tree: nothing to do, its src stays.
    SetupConfig c{"tree", "data", {}, {}};
    EXPECT_TRUE(ensure_source(c, {}, true, error));
    EXPECT_EQ(c.src, fs::path("tree"));
    EXPECT_EQ(error, "");
  }
  {
    // No game data folder: no source folder either, and nothing relative to the current one.
    SetupConfig c{"tree", {}, {}, {}};
    // Joining an empty data folder with "source" would give a relative path, so src must come back
    // empty, and the earlier "tree" must not stay either.
    EXPECT_FALSE(ensure_source(c, a, true, error));
    EXPECT_EQ(c.src, fs::path());
    EXPECT_EQ(error, "");
  }
  Place p;
  SetupConfig c{{}, p.data, {}, {}};
  // A place that may not hold them: nothing written, no sentence.
  EXPECT_FALSE(ensure_source(c, a, false, error));
  // The place is filled in even though the call returns false, so the caller knows where the
  // sources would go.
  EXPECT_EQ(c.src, p.dir);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(fs::exists(p.data));
  // Unpacked, then current: true both times, and the second time also where it may not write.
  EXPECT_TRUE(ensure_source(c, a, true, error));
  EXPECT_TRUE(source_current(a, p.dir));
  EXPECT_TRUE(ensure_source(c, a, false, error));
  // A failure brings its sentence.
  testbed::write_string(p.dir / ".launcher-source", "another release\n");
  EXPECT_FALSE(ensure_source(c, std::vector<u8>{'x'}, true, error));
  EXPECT_EQ(error, failed(p.dir) + ".");
}

TEST(Source, TheReleaseLauncherCarriesTheZipCMakeMade) {
  const testbed::ReleaseBuild release = testbed::release_build();
  // Mapped as data, so none of the launcher's code runs and only its resources can be read.
  HMODULE m = LoadLibraryExW(release.launcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(m) << release.launcher;
  const std::span<const u8> carried = embedded_archive(m);
  const std::vector<u8> zip = vkx::read_file(release.sources_zip);
  EXPECT_EQ(std::vector<u8>(carried.begin(), carried.end()), zip);

  // CMake's zip, unpacked by tar.exe: the tree it was made from, byte for byte.
  Place p;
  // The span owns no bytes, so it is used up before the module it came from is freed.
  ASSERT_EQ(unpack_source(carried, p.dir), "");
  FreeLibrary(m);
  std::size_t files = 0;
  // Walks the original tree and not the copy: a missing or changed file is found, while extra
  // files in the copy, such as the stamp, do not count.
  for (const auto& e : fs::recursive_directory_iterator(release.tree)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const fs::path rel = fs::relative(e.path(), release.tree);
    EXPECT_EQ(vkx::read_file(p.dir / rel), vkx::read_file(e.path())) << rel;
  }
  // Keeps an empty or wrong tree from passing with hardly anything compared.
  EXPECT_GE(files, 10u);

  HMODULE dev = LoadLibraryExW(testbed::from_build(VKMR_LAUNCHER_EXE).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(dev);
  EXPECT_TRUE(embedded_archive(dev).empty()) << "the development launcher carries no sources";
  FreeLibrary(dev);
  EXPECT_FALSE(has_embedded_source()) << "nor do the unit tests";
}

// The testbed makes release launchers with other sources at test time (another download
// server's address, a newer release): the resource is replaced, not added beside.
TEST(Source, ReleaseLaunchersMadeAtTestTimeCarryTheirZip) {
  testbed::TempDir tmp("vkmr-release");
  const std::vector<u8> one = archive_of(kRelease1), two = archive_of(kRelease2);
  // The first case starts from a launcher without sources, so the resource is added. The second
  // starts from one that has them, so it is replaced.
  struct Case {
    fs::path from;
    const std::vector<u8>* zip;
  } cases[] = {{testbed::from_build(VKMR_LAUNCHER_EXE), &one}, {testbed::release_build().launcher, &two}};
  int n = 0;
  for (const Case& c : cases) {
    // Both results have the same file name, so each gets a numbered folder.
    const fs::path to = tmp / std::to_string(++n) / "VKMR-Launcher.exe";
    testbed::make_release_launcher(c.from, *c.zip, to);
    HMODULE m = LoadLibraryExW(to.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(m) << to;
    const std::span<const u8> carried = embedded_archive(m);
    EXPECT_EQ(std::vector<u8>(carried.begin(), carried.end()), *c.zip) << c.from;
    int languages = 0;
    // A resource of one type and id can exist once for each language. A new zip stored under
    // another language would leave the old one beside it, and the count would be 2.
    EnumResourceLanguagesW(m, RT_RCDATA, MAKEINTRESOURCEW(2),
                           [](HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) -> BOOL {
                             // The lambda captures nothing, as a Windows callback requires, so the
                             // counter travels as the address in the last parameter.
                             ++*reinterpret_cast<int*>(count);
                             return TRUE;
                           },
                           LONG_PTR(&languages));
    EXPECT_EQ(languages, 1) << c.from;
    // The rest of the program is still there: its manifest and version.
    EXPECT_TRUE(FindResourceW(m, MAKEINTRESOURCEW(1), RT_MANIFEST)) << c.from;
    EXPECT_TRUE(FindResourceW(m, MAKEINTRESOURCEW(1), RT_VERSION)) << c.from;
    FreeLibrary(m);
  }
}

TEST(RemoveTree, RemovesFoldersFilesAndReadOnlyOnes) {
  testbed::TempDir tmp("vkmr-remove");
  testbed::write_string(tmp / "t" / "a" / "b" / "c.txt", "c");
  testbed::write_string(tmp / "t" / "ro.txt", "r");
  SetFileAttributesW((tmp / "t" / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directories(tmp / "t" / "empty");
  testbed::write_string(tmp / "file.txt", "f");
  EXPECT_TRUE(remove_tree(tmp / "t"));
  EXPECT_FALSE(fs::exists(tmp / "t"));
  EXPECT_TRUE(remove_tree(tmp / "file.txt"));
  EXPECT_FALSE(fs::exists(tmp / "file.txt"));
  // A path with nothing there counts as removed, and so does an empty path, so callers need not
  // check first.
  EXPECT_TRUE(remove_tree(tmp / "never"));
  EXPECT_TRUE(remove_tree(fs::path()));

  // A file held open without sharing stays, and so does its folder.
  testbed::write_string(tmp / "held" / "in-use.txt", "u");
  HANDLE h = CreateFileW((tmp / "held" / "in-use.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The result is false as soon as something remains, even if other parts could be removed.
  EXPECT_FALSE(remove_tree(tmp / "held"));
  EXPECT_TRUE(fs::exists(tmp / "held" / "in-use.txt"));
  CloseHandle(h);
  // The same call succeeds once the handle is closed, so a failed removal can simply be repeated.
  EXPECT_TRUE(remove_tree(tmp / "held"));
}

}  // namespace
