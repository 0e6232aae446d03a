// Set up's places, records and readiness, on testbed game data folders. The player's files
// come from a small testbed world; the outputs of the port's programs are stand-in files at the
// places Set up tests. Expected records are built here from the files' sizes, the times this
// test gives them and digests of the bytes it wrote.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto.h"
#include "file.h"
#include "known_inputs.h"
#include "base/file_info.h"
#include "setup/setup.h"
#include "small_drive.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// 100-ns ticks of a FILETIME before 1970-01-01.
constexpr u64 kTicks1970 = 116444736000000000ULL;
constexpr const char* kSha256Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Gives the file the last-write time `ns` (nanoseconds since 1970, a multiple of 100).
void set_time(const fs::path& p, s64 ns) {
  Handle f(CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<u64>(static_cast<s64>(kTicks1970) + ns / 100);
  FILETIME ft{t.LowPart, t.HighPart};
  if (f.h == INVALID_HANDLE_VALUE || !SetFileTime(f.h, nullptr, nullptr, &ft))
    throw std::runtime_error("cannot set the time of " + vkx::utf8_of(p));
}

std::string sha_hex(const std::string& text) {
  const auto d = vkx::crypto::sha256(text.data(), text.size());
  return vkx::hex(d.data(), d.size());
}
std::string sha_of_file(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return sha_hex(std::string(b.begin(), b.end()));
}
std::string bytes_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}
void append(const fs::path& p, const std::string& text) { testbed::write_string(p, bytes_of(p) + text); }

// The stamp a file must have once set_time gave it `ns`.
std::string stamp_text(const fs::path& p, s64 ns) { return std::to_string(fs::file_size(p)) + "@" + std::to_string(ns); }

// A testbed world, a source tree and a game data folder; complete: with every output of the
// port's programs and the records of a finished Set up.
struct Game {
  testbed::TempDir tmp{"vkmr-setup"};
  testbed::World world = testbed::make_world(tmp / "world", testbed::Sizes::small());
  SetupConfig cfg{tmp / "src", tmp / "data", world.disc, world.files};
  fs::path data = cfg.data;
  fs::path prep = cfg.data / "game" / "BLUS47730";
  fs::path build = cfg.data / "build";

  explicit Game(bool complete = true) {
    testbed::make_source_tree(cfg.src);
    if (complete) fill();
  }

  void fill() {
    for (const char* m : vkx::inputs::kModules)
      testbed::write_string(prep / "lle" / (std::string(m) + ".elf"), std::string("prepared ") + m);
    testbed::write_string(prep / "eboot.elf", "prepared eboot");
    testbed::write_string(prep / "manifest.txt", "prepared manifest\n");
    testbed::write_string(prep / "lle" / "manifest.txt", "lle manifest\n");
    const fs::path external = data / "game" / "dev_flash" / "sys" / "external";
    testbed::write_string(external / "flashATRAC.pic", "atrac");
    testbed::write_string(external / "flashMP3.pic", "mp3");
    for (const char* exe : {"vkmr-prep.exe", "vkmr-recomp.exe", "vkmr-spurecomp.exe", "vkmr.exe"})
      testbed::write_string(build / exe, exe);
    testbed::write_string(build / "gen" / "ppu" / "ppu_functab.cpp", "// functab\n");
    fs::create_directories(build / "gen" / "spu");
    fs::create_directories(data / "tools" / "cmake-4.4.3-windows-x86_64" / "bin");
    record();
  }

  // The records of a Set up finished with the present inputs.
  void record() {
    for (unsigned step : {kImport, kRecompile, kSpu})
      if (!write_state(cfg, step, stamp(cfg, step))) throw std::runtime_error("write_state failed");
    testbed::write_string(data / "state" / "built.txt", built_stamp(cfg));
  }

  void collect(const std::vector<std::string>& names) {
    for (const std::string& n : names) testbed::write_string(data / "spu_collected" / vkx::path_of_utf8(n), "rec");
  }

  // Whether kImport, kRecompile, kSpu are current, and the game ready, as "1110".
  std::string currency() const {
    std::string s;
    for (unsigned step : {kImport, kRecompile, kSpu}) s += step_current(cfg, step) ? '1' : '0';
    return s + (Setup::ready(cfg) ? '1' : '0');
  }
};

// ---- Stamps ------------------------------------------------------------------------------

TEST(SetupStamps, FileStampIsSizeAtNanosecondsSince1970) {
  testbed::TempDir tmp("vkmr-setup");
  const fs::path f = tmp / "f.bin";
  testbed::write_string(f, "hello");
  // 100-ns precision, times before 1970, the epoch itself, a time in the 2020s.
  for (s64 ns : {1000000000001234500LL, -100LL, 0LL, 1700000000123456700LL, -86400000000000LL}) {
    set_time(f, ns);
    EXPECT_EQ(file_stamp(f), "5@" + std::to_string(ns)) << ns;
  }

  // A file written now: the stamp's time agrees with the system clock, and with the standard
  // library's file clock converted to the system clock (which keeps whole seconds here).
  const fs::path g = tmp / "now.bin";
  testbed::write_string(g, std::string(70000, 'x'));
  const std::string s = file_stamp(g);
  ASSERT_EQ(s.substr(0, 6), "70000@");
  const s64 ns = std::stoll(s.substr(6));
  const s64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::llabs(now - ns), 600LL * 1000000000LL);
  const auto lib = std::chrono::file_clock::to_sys(fs::last_write_time(g));
  const s64 lib_s = std::chrono::duration_cast<std::chrono::seconds>(lib.time_since_epoch()).count();
  EXPECT_EQ(lib_s, ns / 1000000000);
}

TEST(SetupStamps, NoneForMissingFolderOrEmptyPath) {
  testbed::TempDir tmp("vkmr-setup");
  fs::create_directories(tmp / "dir");
  for (const fs::path& p : {tmp / "missing.bin", tmp / "dir", fs::path()}) {
    EXPECT_EQ(file_stamp(p), "none") << p;
    EXPECT_EQ(content_hash(p), "none") << p;
  }
  EXPECT_FALSE(is_dir(fs::path()));
  EXPECT_FALSE(is_dir(tmp / "missing"));
  EXPECT_TRUE(is_dir(tmp / "dir"));
}

// A link is stamped by the file it points to, so replacing that file is noticed.
TEST(SetupStamps, FileStampFollowsALink) {
  testbed::TempDir tmp("vkmr-setup");
  testbed::write_string(tmp / "target.bin", "target bytes");
  set_time(tmp / "target.bin", 1400000000000000000LL);
  const fs::path link = tmp / "link.bin";
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!CreateSymbolicLinkW(link.c_str(), (tmp / "target.bin").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !GetFileAttributesExW(link.c_str(), GetFileExInfoStandard, &a) ||
      !(a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system makes no file symbolic link that reads back as one";
  EXPECT_EQ(file_stamp(link), "12@1400000000000000000");
}

TEST(SetupStamps, ContentHashAndAFileInUse) {
  testbed::TempDir tmp("vkmr-setup");
  testbed::write_string(tmp / "abc.txt", "abc");
  testbed::write_string(tmp / "empty.txt", "");
  EXPECT_EQ(content_hash(tmp / "abc.txt"), kSha256Abc);
  EXPECT_EQ(content_hash(tmp / "empty.txt"), kSha256Empty);

  // Held open without sharing: it cannot be hashed, but its stamp needs no reading.
  set_time(tmp / "abc.txt", 1500000000000000000LL);
  Handle held(CreateFileW((tmp / "abc.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(content_hash(tmp / "abc.txt"), "unreadable");
  EXPECT_EQ(file_stamp(tmp / "abc.txt"), "3@1500000000000000000");
}

TEST(SetupStamps, CollectedNamesExactExtensionSortedByBytes) {
  Game g(false);
  EXPECT_TRUE(collected_names(g.cfg).empty());  // no spu_collected folder
  EXPECT_EQ(collected_stamp(g.cfg), kSha256Empty);

  // "C" < "a" < "b" < "é" (0xC3 0xA9) as bytes.
  g.collect({"b.spurec", "\xC3\xA9.spurec", "a.spurec", "C.spurec", "x.SPUREC", "y.spurec.txt", "z.spu", "spurec"});
  fs::create_directories(g.data / "spu_collected" / "folder.spurec");
  const std::vector<std::string> want = {"C.spurec", "a.spurec", "b.spurec", "\xC3\xA9.spurec"};
  EXPECT_EQ(collected_names(g.cfg), want);
  EXPECT_EQ(collected_stamp(g.cfg), sha_hex("C.spurec\na.spurec\nb.spurec\n\xC3\xA9.spurec\n"));
}

// ---- Layout and records --------------------------------------------------------------------

TEST(SetupLayout, FoldersOfTheGameDataFolder) {
  SetupConfig c{"C:\\src", "D:\\games\\vkmr", "E:\\disc", "F:\\files"};
  EXPECT_EQ(prepared(c).native(), L"D:\\games\\vkmr\\game\\BLUS47730");
  EXPECT_EQ(flash(c).native(), L"D:\\games\\vkmr\\game\\dev_flash");
  EXPECT_EQ(Setup::flash_dir(c).native(), L"D:\\games\\vkmr\\game\\dev_flash");
  EXPECT_EQ(build_dir(c).native(), L"D:\\games\\vkmr\\build");
  EXPECT_EQ(tools_dir(c).native(), L"D:\\games\\vkmr\\tools");
  EXPECT_EQ(gen_dir(c).native(), L"D:\\games\\vkmr\\build\\gen");
  EXPECT_EQ(collected_dir(c).native(), L"D:\\games\\vkmr\\spu_collected");
  EXPECT_EQ(Setup::game_exe(c).native(), L"D:\\games\\vkmr\\build\\vkmr.exe");

  // Without a game data folder nothing is placed in the current folder.
  const SetupConfig none{"C:\\src", "", "E:\\disc", "F:\\files"};
  for (const fs::path& p : {prepared(none), flash(none), build_dir(none), tools_dir(none), gen_dir(none),
                            collected_dir(none), Setup::game_exe(none), Setup::flash_dir(none)})
    EXPECT_TRUE(p.empty()) << p;

  const std::vector<std::string> names = {"", "", "import", "recompile", "spu", "", ""};
  for (unsigned step = 0; step < kStepCount; ++step) EXPECT_EQ(state_name(step), names[step]) << step;
  EXPECT_EQ(kStepCount, 7u);
}

TEST(SetupRecords, TextsByteForByte) {
  Game g;
  // Known times for everything a record stamps by size and time.
  s64 t = 1600000000123456700LL;
  auto timed = [&](const fs::path& p) {
    t += 1000000100LL;
    set_time(p, t);
    return stamp_text(p, t);
  };
  const fs::path files = g.world.files;
  std::string import = "disc " + vkx::utf8_of(g.world.disc);
  for (char& ch : import)
    if (ch == '\\') ch = '/';
  ASSERT_EQ(import.find('\\'), std::string::npos);
  import += "\neboot " + timed(files / "EBOOT.elf");
  for (const char* m : vkx::inputs::kModules)
    import += std::string("\n") + m + " " + timed(files / (std::string(m) + ".prx"));
  import += "\nflash " + timed(files / "flashATRAC.pic");
  import += "\nmp3 " + timed(files / "flashMP3.pic");

  const std::string prepared_lines = "prepared " + sha_hex("prepared manifest\n") + "\nlle " + sha_hex("lle manifest\n");
  const std::string recompile = prepared_lines + "\nhooks " + sha_of_file(g.cfg.src / "data" / "ppu_hooks.txt") +
                                "\npatches " + sha_of_file(g.cfg.src / "data" / "ppu_patches.txt") +
                                "\nrecompiler " + timed(g.build / "vkmr-recomp.exe");
  const std::string spu_exe = timed(g.build / "vkmr-spurecomp.exe");
  const std::string spu_none = prepared_lines + "\nmanifest none\nspurecomp " + spu_exe + "\ncollected " + kSha256Empty;

  EXPECT_EQ(stamp(g.cfg, kImport), import);
  EXPECT_EQ(stamp(g.cfg, kRecompile), recompile);
  EXPECT_EQ(stamp(g.cfg, kSpu), spu_none);
  EXPECT_EQ(built_stamp(g.cfg), recompile + "\n" + spu_none + "\nsource none");
  for (unsigned step : {kToolchain, kTools, kBuild, kShaders, kStepCount}) EXPECT_EQ(stamp(g.cfg, step), "") << step;

  // With an SPU manifest, collected records and the sources' SOURCE.txt.
  testbed::write_string(g.cfg.src / "data" / "spu_manifest.txt", "abc");
  testbed::write_string(g.cfg.src / "SOURCE.txt", "release 1\n");
  g.collect({"b.spurec", "a.spurec"});
  const std::string spu = prepared_lines + "\nmanifest " + kSha256Abc + "\nspurecomp " + spu_exe +
                          "\ncollected " + sha_hex("a.spurec\nb.spurec\n");
  EXPECT_EQ(stamp(g.cfg, kSpu), spu);
  EXPECT_EQ(built_stamp(g.cfg), recompile + "\n" + spu + "\nsource " + sha_hex("release 1\n"));

  // Written as bytes, without a final line end, and read back whole.
  ASSERT_TRUE(write_state(g.cfg, kImport, stamp(g.cfg, kImport)));
  EXPECT_EQ(bytes_of(g.data / "state" / "import.txt"), import);
  EXPECT_EQ(read_state(g.cfg, kImport), import);
}

TEST(SetupRecords, WriteAndReadState) {
  Game g(false);
  EXPECT_EQ(read_state(g.cfg, kImport), "");  // missing
  // state\ and the game data folder itself are created.
  ASSERT_FALSE(fs::exists(g.data));
  ASSERT_TRUE(write_state(g.cfg, kSpu, "line one\r\nline two\n\nthree"));
  EXPECT_EQ(bytes_of(g.data / "state" / "spu.txt"), "line one\r\nline two\n\nthree");
  // Replaced, not overlaid: a shorter text leaves nothing of the longer one.
  ASSERT_TRUE(write_state(g.cfg, kSpu, "x"));
  EXPECT_EQ(read_state(g.cfg, kSpu), "x");
  EXPECT_EQ(read_state(g.cfg, kRecompile), "");

  // Steps without a record of their own write nothing and read nothing.
  for (unsigned step : {kToolchain, kTools, kBuild, kShaders}) {
    EXPECT_FALSE(write_state(g.cfg, step, "text")) << step;
    EXPECT_EQ(read_state(g.cfg, step), "") << step;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(g.data / "state")) left.push_back(vkx::utf8_of(e.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"spu.txt"});

  // A folder in the place of the record: unreadable, and it cannot be replaced.
  fs::create_directories(g.data / "state" / "import.txt");
  EXPECT_EQ(read_state(g.cfg, kImport), "");
  EXPECT_FALSE(write_state(g.cfg, kImport, "text"));
  // Without a game data folder nothing is written into the current folder.
  EXPECT_FALSE(write_state(SetupConfig{}, kImport, "text"));
}

// A step's record, and built.txt for the build, go before the step's work and come back whole.
TEST(SetupRecords, RemoveAndWriteRecords) {
  Game g(false);
  EXPECT_EQ(record_file(g.cfg, kImport), g.data / "state" / "import.txt");
  EXPECT_EQ(record_file(g.cfg, kBuild), g.data / "state" / "built.txt");
  for (unsigned step : {kToolchain, kTools, kShaders}) {
    EXPECT_EQ(record_file(g.cfg, step), fs::path()) << step;
    EXPECT_FALSE(write_record(g.cfg, step, "text")) << step;
    EXPECT_TRUE(remove_record(g.cfg, step)) << step;
  }
  EXPECT_EQ(record_file(SetupConfig{}, kBuild), fs::path());
  for (unsigned step : {kImport, kRecompile, kSpu, kBuild}) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(remove_record(g.cfg, step));  // none yet
    ASSERT_TRUE(write_record(g.cfg, step, "record\n"));
    EXPECT_EQ(bytes_of(record_file(g.cfg, step)), "record\n");
    // A read-only record goes too.
    SetFileAttributesW(record_file(g.cfg, step).c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(remove_record(g.cfg, step));
    EXPECT_FALSE(fs::exists(record_file(g.cfg, step)));
  }
  ASSERT_TRUE(write_record(g.cfg, kBuild, built_stamp(g.cfg)));
  EXPECT_EQ(bytes_of(g.data / "state" / "built.txt"), built_stamp(g.cfg));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(g.data / "state")) left.push_back(vkx::utf8_of(e.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"built.txt"}) << "no temporary file stays";
}

// A write that fails on a full drive leaves the earlier record whole, or none: never an empty
// or partial one, and no temporary file.
TEST(SetupRecords, AFailedWriteLeavesTheEarlierRecordWholeOrNone) {
  std::string why;
  const fs::path drive = small_drive::root(why);
  if (drive.empty()) GTEST_SKIP() << why;
  SetupConfig c;
  c.data = drive / ("records-" + std::to_string(GetCurrentProcessId()));
  struct Gone {
    fs::path p;
    ~Gone() { remove_tree(p); }
  } gone{c.data};
  for (unsigned step : {kImport, kSpu, kBuild}) ASSERT_TRUE(write_record(c, step, "earlier record " + std::to_string(step)));
  ASSERT_TRUE(write_state(c, kRecompile, "earlier recompile record"));
  const std::string longer(256 * 1024, 'n');  // more than the 2 MiB drive has left once filled
  {
    const small_drive::Filler filler(c.data / "filler");
    ASSERT_EQ(free_space(c.data), std::optional<u64>(0)) << "the drive is full";
    EXPECT_FALSE(write_state(c, kRecompile, longer));
    const std::string recompile = read_state(c, kRecompile);
    EXPECT_TRUE(recompile == "earlier recompile record") << recompile.size() << " bytes";
    for (unsigned step : {kImport, kSpu, kBuild}) {
      SCOPED_TRACE(step);
      EXPECT_FALSE(write_record(c, step, longer));
      const std::string now = bytes_of(record_file(c, step));
      EXPECT_TRUE(now == "earlier record " + std::to_string(step)) << now.size() << " bytes";
    }
    // Without an earlier record: still none.
    ASSERT_TRUE(remove_record(c, kSpu));
    EXPECT_FALSE(write_state(c, kSpu, longer));
    EXPECT_FALSE(fs::exists(record_file(c, kSpu)));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(c.data / "state")) left.push_back(vkx::utf8_of(e.path().filename()));
  EXPECT_EQ(left, (std::vector<std::string>{"built.txt", "import.txt", "recompile.txt"}));
}

// ---- Readiness -----------------------------------------------------------------------------

TEST(SetupReady, EmptyGameDataFolder) {
  Game g(false);
  for (const SetupConfig& c : {g.cfg, SetupConfig{}}) {
    EXPECT_FALSE(Setup::ready(c));
    EXPECT_EQ(Setup::new_spu_records(c), 0u);
    EXPECT_EQ(Setup::space_needed(c), 4080218931ull);
    for (unsigned step = 0; step < kStepCount; ++step) {
      EXPECT_FALSE(outputs_present(c, step)) << step;
      EXPECT_FALSE(step_current(c, step)) << step;
    }
  }
  // The records of an empty folder still exist as texts of "none" stamps.
  EXPECT_NE(stamp(g.cfg, kRecompile).find("prepared none\nlle none\n"), std::string::npos);
}

TEST(SetupReady, CompleteGameDataFolder) {
  Game g;
  EXPECT_TRUE(Setup::ready(g.cfg));
  EXPECT_EQ(g.currency(), "1111");
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 0u);
  EXPECT_EQ(Setup::space_needed(g.cfg), 1932735283ull);
  for (unsigned step = 0; step < kStepCount; ++step)
    EXPECT_EQ(outputs_present(g.cfg, step), step == kImport || step == kRecompile || step == kSpu) << step;
  // Asked again, the answer stays (the digests kept between calls change nothing).
  EXPECT_TRUE(Setup::ready(g.cfg));
}

// Each change, made to a complete folder, and what stays current: kImport, kRecompile, kSpu,
// ready.
TEST(SetupReady, ChangesMakeStepsStale) {
  struct Case {
    const char* what;
    std::function<void(Game&)> change;
    const char* currency;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Game&) {}, "1111"},
      {"a module touched (same content, new time)",
       [](Game& g) { set_time(g.world.files / "libsail.prx", 1234567890000000000LL); }, "0110"},
      {"EBOOT.elf touched", [](Game& g) { set_time(g.world.files / "EBOOT.elf", 1234567890000000000LL); }, "0110"},
      {"flashMP3.pic rewritten",
       [](Game& g) { testbed::write_string(g.world.files / "flashMP3.pic", "other"); }, "0110"},
      {"the same game folder by another path", [](Game& g) { g.cfg.disc = g.world.root / "." / "disc"; }, "0110"},
      {"import.txt with a line end added", [](Game& g) { append(g.data / "state" / "import.txt", "\n"); }, "0110"},
      {"recompile.txt with a line end added",
       [](Game& g) { append(g.data / "state" / "recompile.txt", "\n"); }, "1010"},
      {"spu.txt with a line end added", [](Game& g) { append(g.data / "state" / "spu.txt", "\n"); }, "1100"},
      {"built.txt with a line end added", [](Game& g) { append(g.data / "state" / "built.txt", "\n"); }, "1110"},
      {"a prepared module missing", [](Game& g) { fs::remove(g.prep / "lle" / "libspurs_jq.elf"); }, "0110"},
      {"flashATRAC.pic not imported",
       [](Game& g) { fs::remove(g.data / "game" / "dev_flash" / "sys" / "external" / "flashATRAC.pic"); }, "0110"},
      {"build\\gen\\spu deleted", [](Game& g) { fs::remove_all(g.build / "gen" / "spu"); }, "1100"},
      {"ppu_functab.cpp deleted", [](Game& g) { fs::remove(g.build / "gen" / "ppu" / "ppu_functab.cpp"); }, "1010"},
      {"hooks changed", [](Game& g) { append(g.cfg.src / "data" / "ppu_hooks.txt", "hook\n"); }, "1010"},
      {"prepared manifest changed", [](Game& g) { append(g.prep / "manifest.txt", "x"); }, "1000"},
      {"lle manifest changed", [](Game& g) { append(g.prep / "lle" / "manifest.txt", "x"); }, "1000"},
      {"translator rebuilt", [](Game& g) { set_time(g.build / "vkmr-recomp.exe", 1234567890000000000LL); }, "1010"},
      {"SPU translator rebuilt",
       [](Game& g) { set_time(g.build / "vkmr-spurecomp.exe", 1234567890000000000LL); }, "1100"},
      {"an SPU manifest added", [](Game& g) { testbed::write_string(g.cfg.src / "data" / "spu_manifest.txt", "m"); },
       "1100"},
      {"a new .spurec", [](Game& g) { g.collect({"new.spurec"}); }, "1100"},
      {"only other extensions collected", [](Game& g) { g.collect({"x.SPUREC", "y.txt", "z.spurec.bak"}); }, "1111"},
      {"SOURCE.txt appearing", [](Game& g) { testbed::write_string(g.cfg.src / "SOURCE.txt", "release 2\n"); },
       "1110"},
      {"built.txt missing", [](Game& g) { fs::remove(g.data / "state" / "built.txt"); }, "1110"},
      {"the game missing", [](Game& g) { fs::remove(g.build / "vkmr.exe"); }, "1110"},
      {"the game a folder", [](Game& g) {
         fs::remove(g.build / "vkmr.exe");
         fs::create_directories(g.build / "vkmr.exe");
       }, "1110"},
  };
  for (const Case& c : cases) {
    Game g;
    c.change(g);
    EXPECT_EQ(g.currency(), c.currency) << c.what;
  }
}

TEST(SetupReady, DeletedSpuOutputWithAMatchingRecord) {
  Game g;
  fs::remove_all(g.build / "gen" / "spu");
  EXPECT_EQ(read_state(g.cfg, kSpu), stamp(g.cfg, kSpu));  // the record still matches
  EXPECT_FALSE(outputs_present(g.cfg, kSpu));
  EXPECT_FALSE(step_current(g.cfg, kSpu));
  EXPECT_FALSE(Setup::ready(g.cfg));
}

TEST(SetupReady, SourceTxtChangesTheBuiltRecordOnly) {
  Game g;
  const std::string before = built_stamp(g.cfg);
  ASSERT_EQ(before.substr(before.size() - 12), "\nsource none");
  testbed::write_string(g.cfg.src / "SOURCE.txt", "release 2\n");
  EXPECT_EQ(built_stamp(g.cfg), before.substr(0, before.size() - 4) + sha_hex("release 2\n"));
  EXPECT_FALSE(Setup::ready(g.cfg));
  // A Set up that builds again makes it ready.
  testbed::write_string(g.data / "state" / "built.txt", built_stamp(g.cfg));
  EXPECT_TRUE(Setup::ready(g.cfg));
}

TEST(SetupReady, NewSpuRecordsCountsAllCollected) {
  Game g(false);
  g.collect({"one.spurec", "two.spurec"});
  g.fill();  // a Set up that translated both
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 0u);
  EXPECT_TRUE(Setup::ready(g.cfg));

  g.collect({"a.SPUREC", "b.txt", "c.spurec.tmp"});  // ignored
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 0u);
  EXPECT_TRUE(Setup::ready(g.cfg));

  g.collect({"three.spurec", "four.spurec", "five.spurec"});
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 5u);  // all of them, not only the three new ones
  EXPECT_FALSE(Setup::ready(g.cfg));

  // Removing a record changes the stamp too.
  g.record();
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 0u);
  fs::remove(g.data / "spu_collected" / "one.spurec");
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 4u);

  // The stamp is looked for anywhere in spu.txt; without spu.txt every record is new.
  g.record();
  testbed::write_string(g.data / "state" / "spu.txt", "older\ncollected " + collected_stamp(g.cfg) + "\nmore");
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 0u);
  fs::remove(g.data / "state" / "spu.txt");
  EXPECT_EQ(Setup::new_spu_records(g.cfg), 4u);
}

// The window's readiness lets records the game collected since the last translation pass (a
// player who declined to translate them can still play), and nothing else: each other change,
// made beside a new record, makes the game not playable as it makes it not ready.
TEST(SetupReady, PlayableIgnoresOnlyNewlyCollectedRecords) {
  struct Case {
    const char* what;
    std::function<void(Game&)> change;
    bool playable;
  };
  const std::vector<Case> cases = {
      {"nothing else", [](Game&) {}, true},
      {"a collected record removed too", [](Game& g) { fs::remove(g.data / "spu_collected" / "one.spurec"); }, true},
      {"spu.txt with a line end added", [](Game& g) { append(g.data / "state" / "spu.txt", "\n"); }, false},
      {"spu.txt missing", [](Game& g) { fs::remove(g.data / "state" / "spu.txt"); }, false},
      {"spu.txt without its collected line",
       [](Game& g) {
         const std::string r = read_state(g.cfg, kSpu);
         testbed::write_string(g.data / "state" / "spu.txt", r.substr(0, r.rfind('\n')));
       },
       false},
      {"SPU translator rebuilt",
       [](Game& g) { set_time(g.build / "vkmr-spurecomp.exe", 1234567890000000000LL); }, false},
      {"build\\gen\\spu deleted", [](Game& g) { fs::remove_all(g.build / "gen" / "spu"); }, false},
      {"built.txt with a line end added", [](Game& g) { append(g.data / "state" / "built.txt", "\n"); }, false},
      {"the game missing", [](Game& g) { fs::remove(g.build / "vkmr.exe"); }, false},
      {"a module touched", [](Game& g) { set_time(g.world.files / "libsail.prx", 1234567890000000000LL); }, false},
  };
  for (const Case& c : cases) {
    Game g(false);
    g.collect({"one.spurec"});
    g.fill();
    ASSERT_TRUE(Setup::ready(g.cfg) && playable(g.cfg)) << c.what;
    g.collect({"two.spurec", "three.spurec"});
    c.change(g);
    EXPECT_FALSE(Setup::ready(g.cfg)) << c.what;
    EXPECT_NE(Setup::new_spu_records(g.cfg), 0u) << c.what << ": Set up still counts the records";
    EXPECT_EQ(playable(g.cfg), c.playable) << c.what;
  }
}

TEST(SetupReady, SpaceNeededPerMissingPiece) {
  struct Case {
    const char* what;
    std::function<void(Game&)> change;
    u64 bytes;
  };
  const std::vector<Case> cases = {
      {"build tools", [](Game& g) { fs::remove_all(g.data / "tools" / "cmake-4.4.3-windows-x86_64"); },
       3221225472ull},  // 3.0 GiB
      {"build tools as a file",
       [](Game& g) {
         fs::remove_all(g.data / "tools" / "cmake-4.4.3-windows-x86_64");
         testbed::write_string(g.data / "tools" / "cmake-4.4.3-windows-x86_64", "x");
       },
       3221225472ull},
      {"prepared eboot.elf", [](Game& g) { fs::remove(g.prep / "eboot.elf"); }, 2040109465ull},  // 1.9 GiB
      {"generated code", [](Game& g) { fs::remove(g.build / "gen" / "ppu" / "ppu_functab.cpp"); },
       2147483648ull},                                                                          // 2.0 GiB
      {"the game", [](Game& g) { fs::remove(g.build / "vkmr.exe"); }, 2469606195ull},           // 2.3 GiB
      {"the whole build", [](Game& g) { fs::remove_all(g.build); }, 2684354560ull},              // 2.5 GiB
  };
  for (const Case& c : cases) {
    Game g;
    c.change(g);
    EXPECT_EQ(Setup::space_needed(g.cfg), c.bytes) << c.what;
  }
}

// Gives every file and folder below `root` a last-write time one hour earlier, as a game data
// folder has some time after its Set up.
void age(const fs::path& root) {
  std::vector<fs::path> all{root};
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) all.push_back(e.path());
  for (const fs::path& p : all) {
    FILETIME t{};
    Handle f(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (f.h == INVALID_HANDLE_VALUE || !GetFileTime(f.h, nullptr, nullptr, &t))
      throw std::runtime_error("cannot read the time of " + vkx::utf8_of(p));
    ULARGE_INTEGER u{{t.dwLowDateTime, t.dwHighDateTime}};
    u.QuadPart -= 36000000000ULL;  // one hour in 100-ns ticks
    t = FILETIME{u.LowPart, u.HighPart};
    if (!SetFileTime(f.h, nullptr, nullptr, &t)) throw std::runtime_error("cannot set the time of " + vkx::utf8_of(p));
  }
}

// Other bytes of the same length, with the file's last-write time put back: only the content
// tells the two apart.
void swap_keep_stamp(const fs::path& p, char fill) {
  const std::string before = file_stamp(p);
  FILETIME t{};
  {
    Handle f(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (f.h == INVALID_HANDLE_VALUE || !GetFileTime(f.h, nullptr, nullptr, &t))
      throw std::runtime_error("cannot read the time of " + vkx::utf8_of(p));
  }
  testbed::write_string(p, std::string(fs::file_size(p), fill));
  Handle f(CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (f.h == INVALID_HANDLE_VALUE || !SetFileTime(f.h, nullptr, nullptr, &t))
    throw std::runtime_error("cannot set the time of " + vkx::utf8_of(p));
  if (file_stamp(p) != before) throw std::runtime_error("the stamp of " + vkx::utf8_of(p) + " moved");
}

// Asked again with nothing changed, readiness takes every content hash, stored record and the
// collected listing from what it saw (only the stamps are looked at): bytes swapped under
// unchanged stamps go unseen, while any new stamp is seen at once.
TEST(SetupReady, UnchangedFilesAreNotReadAgain) {
  Game g(false);
  testbed::write_string(g.cfg.src / "data" / "spu_manifest.txt", "spu manifest\n");
  testbed::write_string(g.cfg.src / "SOURCE.txt", "release 1\n");
  g.collect({"one.spurec"});
  g.fill();
  age(g.tmp.path());
  g.record();  // with the player's files' new stamps
  age(g.data / "state");
  ASSERT_TRUE(Setup::ready(g.cfg));

  const fs::path read_again[] = {
      g.prep / "manifest.txt",
      g.prep / "lle" / "manifest.txt",
      g.cfg.src / "data" / "ppu_hooks.txt",
      g.cfg.src / "data" / "ppu_patches.txt",
      g.cfg.src / "data" / "spu_manifest.txt",
      g.cfg.src / "SOURCE.txt",
      g.data / "state" / "import.txt",
      g.data / "state" / "recompile.txt",
      g.data / "state" / "spu.txt",
      g.data / "state" / "built.txt",
  };
  for (const fs::path& p : read_again) {
    swap_keep_stamp(p, '#');
    EXPECT_TRUE(Setup::ready(g.cfg)) << p;
  }
  // A name added to spu_collected\ under the folder's old stamp goes unseen too.
  FILETIME folder_time{};
  {
    Handle f(CreateFileW((g.data / "spu_collected").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(f.h != INVALID_HANDLE_VALUE && GetFileTime(f.h, nullptr, nullptr, &folder_time));
  }
  g.collect({"two.spurec"});
  {
    Handle f(CreateFileW((g.data / "spu_collected").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(f.h != INVALID_HANDLE_VALUE && SetFileTime(f.h, nullptr, nullptr, &folder_time));
  }
  EXPECT_TRUE(Setup::ready(g.cfg));

  // A new stamp on any of them: read again.
  set_time(g.cfg.src / "data" / "ppu_patches.txt", 1300000000000000000LL);
  EXPECT_FALSE(Setup::ready(g.cfg));
}

// Right after a Set up wrote them, files are read afresh at every call: a second write within
// the file system's time step would keep the stamp with other bytes.
TEST(SetupReady, FreshFilesAreReadAtEveryCall) {
  for (const char* name : {"ppu_hooks.txt", "ppu_patches.txt"}) {
    Game g;
    ASSERT_TRUE(Setup::ready(g.cfg));
    swap_keep_stamp(g.cfg.src / "data" / name, '#');
    EXPECT_FALSE(Setup::ready(g.cfg)) << name;
  }
  Game g;
  ASSERT_TRUE(Setup::ready(g.cfg));
  swap_keep_stamp(g.data / "state" / "spu.txt", '#');
  EXPECT_FALSE(Setup::ready(g.cfg));
}

// Two EBOOT.elf candidates make finding the files hash one; the digest kept between calls must
// follow a file that changed.
TEST(SetupReady, TwoEbootCandidatesAndAChangedOne) {
  Game g(false);
  const fs::path beside = g.world.disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf";
  fs::copy_file(g.world.files / "EBOOT.elf", beside);
  g.fill();
  EXPECT_TRUE(Setup::ready(g.cfg));
  EXPECT_NE(read_state(g.cfg, kImport).find("\neboot " + file_stamp(beside) + "\n"), std::string::npos);

  // The one beside EBOOT.BIN damaged, same size: the other one is picked now.
  std::string bytes = bytes_of(beside);
  bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
  testbed::write_string(beside, bytes);
  set_time(beside, 1300000000000000000LL);
  EXPECT_FALSE(Setup::ready(g.cfg));
  ASSERT_TRUE(write_state(g.cfg, kImport, stamp(g.cfg, kImport)));
  EXPECT_NE(read_state(g.cfg, kImport).find("\neboot " + file_stamp(g.world.files / "EBOOT.elf") + "\n"),
            std::string::npos);
  EXPECT_TRUE(Setup::ready(g.cfg));
}

// ---- Free space ----------------------------------------------------------------------------

TEST(SetupFreeSpace, NearestExistingFolder) {
  testbed::TempDir tmp("vkmr-setup");
  ULARGE_INTEGER avail{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(tmp.path().c_str(), &avail, nullptr, nullptr));
  ASSERT_GT(avail.QuadPart, 0u);
  // Other programs write on the same drive meanwhile: equal within a gigabyte.
  const auto about = [&](std::optional<u64> v) {
    return v && *v + (1ull << 30) > avail.QuadPart && *v < avail.QuadPart + (1ull << 30);
  };
  EXPECT_TRUE(about(free_space(tmp / "not" / "yet" / "there")));
  testbed::write_string(tmp / "file.txt", "x");
  EXPECT_TRUE(about(free_space(tmp / "file.txt")));
  EXPECT_TRUE(about(free_space(tmp.path())));

  // No answer is not a full drive.
  EXPECT_EQ(free_space(fs::path()), std::nullopt);
  EXPECT_EQ(free_space("relative-folder-that-does-not-exist"), std::nullopt);
}

// A full drive answers 0, told apart from a drive that gives no answer.
TEST(SetupFreeSpace, FullDrive) {
  std::string why;
  const fs::path drive = small_drive::root(why);
  if (drive.empty()) GTEST_SKIP() << why;
  const fs::path file = drive / ("fill-" + std::to_string(GetCurrentProcessId()));
  const std::optional<u64> before = free_space(drive / "not" / "there");
  ASSERT_TRUE(before && *before > 0);
  const small_drive::Filler filler(file);
  EXPECT_EQ(free_space(drive / "not" / "there"), std::optional<u64>(0));
}

TEST(SetupFreeSpace, MissingDrive) {
  for (wchar_t d = L'Q'; d >= L'K'; --d) {
    const std::wstring root = std::wstring(1, d) + L":\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR) continue;
    EXPECT_EQ(free_space(root + L"games\\vkmr"), std::nullopt) << fs::path(root);
    return;
  }
  GTEST_SKIP() << "every drive letter from K: to Q: is in use";
}

}  // namespace
