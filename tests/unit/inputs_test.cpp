// Finding and judging the player's files, on the testbed's synthetic folders. The launcher is
// built with the table of Sizes::small() and kDefaultSeed, so a world made with those passes;
// another seed gives files of the same sizes with other digests.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "files/inputs.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using testbed::Disc;
using testbed::Modules;

namespace launcher {
// googletest finds this function through the namespace of its argument, so it must stay in
// launcher beside Verdict. Failures then show "Warn" and not a bare number.
void PrintTo(Verdict v, std::ostream* os) {
  // Indexed by the enum's value, so the names must keep its order, and a new verdict needs a name
  // here or the lookup runs past the end.
  static const char* const names[] = {"Empty", "Ok", "Warn", "Bad"};
  *os << names[static_cast<int>(v)];
}
}  // namespace launcher

namespace {

const testbed::Sizes kSizes = testbed::Sizes::small();
constexpr u32 kOtherSeed = 2;  // same sizes, other digests

fs::path usrdir(const fs::path& disc) { return disc / "PS3_GAME" / "USRDIR"; }

// Held open by "another program" that shares nothing; closed on destruction.
class Held {
 public:
  // Share mode 0 makes other attempts to open the file for reading or writing fail for as long as
  // this object lives. A missing file is not created; ok() is then false, which is why each test
  // asserts it first.
  explicit Held(const fs::path& p)
      : h_(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  // A copy would close the same handle a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Rewrites a file with other bytes of the same length and puts its last-write time back, so
// that only its contents tell the two apart.
void swap_contents_keep_stamp(const fs::path& p, const std::vector<u8>& bytes) {
  // The assertions here leave only this function, not the test that called it, and they require it
  // to return void.
  FILETIME written{};
  {
    // The handle is closed before the file is rewritten, since it shares reading only and would
    // keep any writer out.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
  }
  // Checked before writing: with another length the size would give the change away and the test
  // would prove nothing about the contents.
  ASSERT_EQ(fs::file_size(p), bytes.size());
  testbed::write_bytes(p, bytes);
  // The time is put back last because writing the bytes sets a new one. The right to change
  // attributes is enough for that, and no data is written through this handle.
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
}

struct Expect {
  Verdict verdict;
  std::string text;
};
// Uses non-fatal checks, so a table runs on after a wrong case and each failure carries the case's
// name.
void expect_status(const Status& s, const Expect& e, const std::string& name) {
  EXPECT_EQ(s.verdict, e.verdict) << name;
  EXPECT_EQ(s.text, e.text) << name;
}

// Starts with a blank because it is always joined to a finished sentence, as in "BLUS47730 disc
// 01.01." followed by this text.
const std::string kUntested = " This version of the game has not been tested: crashes or slow running are possible.";

// ---- The game's folder --------------------------------------------------------------------

TEST(CheckDisc, Verdicts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& disc, const fs::path& files)> make;
    Expect expect;
  };
  // Starts from a complete set of fields, removes one and writes the result over the disc's file,
  // so the missing field is the only difference. The disc must have been made before the call.
  auto sfo_without = [](const fs::path& disc, const char* field, const std::string& title) {
    vkx::sfo::Map m = testbed::param_sfo(title, vkx::inputs::kDiscVersion);
    m.erase(field);
    testbed::write_param_sfo(disc, m);
  };
  // Each `make` fills one or both folders. Where it leaves `files` alone, that folder does not
  // even exist, and the search has to cope with that.
  const Case cases[] = {
      {"tested",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
       },
       {Verdict::Ok, "VORANTH: KESSMARE (BLUS47730, disc 01.00), EBOOT.elf"}},
      {"other version, the tested EBOOT.elf",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::OtherVersion, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
       },
       {Verdict::Warn, "BLUS47730 disc 01.01." + kUntested}},
      {"other version, its own EBOOT.elf",
       [](auto& d, auto&) { testbed::make_disc(d, Disc::OtherVersion, kSizes, testbed::kDefaultSeed, true); },
       {Verdict::Warn, "BLUS47730 disc 01.01. EBOOT.elf differs from the tested one." + kUntested}},
      {"European, its own EBOOT.elf",
       [](auto& d, auto&) { testbed::make_disc(d, Disc::European, kSizes, testbed::kDefaultSeed, true); },
       {Verdict::Warn, "European disc (BLES05512). EBOOT.elf differs from the tested one." + kUntested}},
      {"tested disc, another EBOOT.elf",
       [](auto& d, auto&) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         // Same size as the tested executable but other bytes, so only its digest can tell them
         // apart. The result is a warning and not a refusal.
         testbed::write_bytes(usrdir(d) / "EBOOT.elf", testbed::eboot_elf(kSizes, kOtherSeed));
       },
       {Verdict::Warn, "EBOOT.elf differs from the tested one." + kUntested}},
      {"wrong title (judged before the missing EBOOT.elf)",
       [](auto& d, auto&) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::write_param_sfo(d, testbed::param_sfo("BLUS30001", "01.00"));
       },
       {Verdict::Bad, "This is BLUS30001, not VORANTH: KESSMARE (USA, BLUS47730)."}},
      {"no TITLE_ID",
       [&](auto& d, auto& f) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
         // A missing title is treated as a wrong one: it is Bad, and the text simply shows nothing
         // where the title would stand.
         sfo_without(d, "TITLE_ID", "BLUS47730");
       },
       {Verdict::Bad, "This is , not VORANTH: KESSMARE (USA, BLUS47730)."}},
      {"no VERSION",
       [&](auto& d, auto& f) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
         // A missing version, unlike a missing title, only makes the game an untested one, so the
         // verdict is Warn with the version left blank.
         sfo_without(d, "VERSION", "BLUS47730");
       },
       {Verdict::Warn, "BLUS47730 disc ." + kUntested}},
      {"no PARAM.SFO",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::NoParamSfo, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
       },
       {Verdict::Bad, "Not a PS3 game folder: PS3_GAME\\PARAM.SFO is missing."}},
      {"PARAM.SFO is a folder",
       [](auto& d, auto&) {
         testbed::make_disc(d, Disc::NoParamSfo, kSizes);
         // Something of the right name exists but is no file, and that has to count as missing,
         // not as unreadable.
         fs::create_directories(d / "PS3_GAME" / "PARAM.SFO");
       },
       {Verdict::Bad, "Not a PS3 game folder: PS3_GAME\\PARAM.SFO is missing."}},
      {"damaged PARAM.SFO",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::DamagedParamSfo, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
       },
       {Verdict::Bad, "PARAM.SFO unreadable: truncated PARAM.SFO index"}},
      {"PARAM.SFO of the largest size read",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
         // Exactly the limit is still read, and the zeros after the entries do no harm. The next
         // case is one byte longer and is refused, so the two fix both sides of the limit.
         fs::resize_file(d / "PS3_GAME" / "PARAM.SFO", kParamSfoMax);  // the file's entries, then zeros
       },
       {Verdict::Ok, "VORANTH: KESSMARE (BLUS47730, disc 01.00), EBOOT.elf"}},
      {"PARAM.SFO larger than that, with a valid header",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
         fs::resize_file(d / "PS3_GAME" / "PARAM.SFO", kParamSfoMax + 1);
       },
       {Verdict::Bad, "PARAM.SFO unreadable: PARAM.SFO too large"}},
      {"EBOOT.BIN copied as EBOOT.elf",
       [](auto& d, auto&) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         // The name is right but the contents are still those of EBOOT.BIN, so the verdict must
         // come from the bytes.
         fs::copy_file(usrdir(d) / "EBOOT.BIN", usrdir(d) / "EBOOT.elf");
       },
       {Verdict::Bad, "EBOOT.elf is not a decrypted executable (decrypt EBOOT.BIN again)."}},
      {"EBOOT.elf of three bytes",
       [](auto& d, auto&) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         // An ELF file begins with four bytes, 7F 'E' 'L' 'F'. This one breaks off after three, so
         // the check must cope with a file too short to compare.
         testbed::write_bytes(usrdir(d) / "EBOOT.elf", {0x7F, 'E', 'L'});
       },
       {Verdict::Bad, "EBOOT.elf is not a decrypted executable (decrypt EBOOT.BIN again)."}},
      {"EBOOT.elf not found",
       [](auto& d, auto& f) {
         testbed::make_disc(d, Disc::Tested, kSizes);
         testbed::make_files(f, Modules::Fw493, kSizes);
         // Only the executable is taken away; the modules stay in the folder and must not stand in
         // for it.
         fs::remove(f / "EBOOT.elf");
       },
       {Verdict::Bad, "EBOOT.elf not found: decrypt PS3_GAME\\USRDIR\\EBOOT.BIN."}},
  };
  // Every case gets a folder of its own, so no file from an earlier case can be found by a later
  // one.
  for (const Case& c : cases) {
    testbed::TempDir dir("vkmr-inputs");
    const fs::path disc = dir / "disc", files = dir / "files";
    c.make(disc, files);
    expect_status(check_disc(disc, find_files(disc, files)), c.expect, c.name);
  }
  // No folder chosen is Empty with a request, not Bad: there is nothing yet to be wrong.
  expect_status(check_disc({}, Found{}), {Verdict::Empty, "Choose the game's folder (the one with PS3_GAME)."},
                "nothing chosen");
}

TEST(CheckDisc, AHugeParamSfoIsJudgedWithoutBeingRead) {
  // A gigabyte (sparse) with a valid header, held by a program that lets nobody read it: the
  // verdict comes from its size alone.
  testbed::TempDir dir("vkmr-inputs");
  const fs::path disc = dir / "disc", files = dir / "files";
  testbed::make_disc(disc, Disc::Tested, kSizes);
  testbed::make_files(files, Modules::Fw493, kSizes);
  const fs::path sfo = disc / "PS3_GAME" / "PARAM.SFO";
  // Lengthens the file to 2^30 bytes; the entries at its start stay valid, so only the size speaks
  // against it.
  fs::resize_file(sfo, 1ull << 30);
  // Taken before find_files and check_disc run. If either had to open the file, the check would
  // end in another text than "too large".
  Held held(sfo);
  ASSERT_TRUE(held.ok());
  expect_status(check_disc(disc, find_files(disc, files)), {Verdict::Bad, "PARAM.SFO unreadable: PARAM.SFO too large"},
                "a gigabyte");
}

// The window treats the decrypted files as missing when a Bad disc text names "EBOOT": only
// the two texts about the executable may.
TEST(CheckDisc, OnlyTheExecutableTextsNameEboot) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path disc = dir / "disc";
  testbed::make_disc(disc, Disc::Tested, kSizes);
  // Found{} holds no executable in any of the three checks. Only here is the disc itself in order,
  // so only here may the missing EBOOT.elf be what gets reported; below, the wrong title and then
  // the missing PARAM.SFO come first.
  EXPECT_NE(check_disc(disc, Found{}).text.find("EBOOT"), std::string::npos);
  testbed::write_param_sfo(disc, testbed::param_sfo("BLES00000", "01.00"));
  EXPECT_EQ(check_disc(disc, Found{}).text.find("EBOOT"), std::string::npos);
  fs::remove(disc / "PS3_GAME" / "PARAM.SFO");
  EXPECT_EQ(check_disc(disc, Found{}).text.find("EBOOT"), std::string::npos);
}

// ---- The decrypted files --------------------------------------------------------------------

TEST(CheckModules, Verdicts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& files)> make;
    Expect expect;
  };
  // fs::remove does not complain about a file that is not there, so a misspelt name in a list
  // would go unnoticed and the case would fail only by its verdict.
  auto remove = [](const fs::path& f, std::initializer_list<const char*> names) {
    for (const char* n : names) fs::remove(f / n);
  };
  // The cases with two faults at once fix the order of judgement: another system software version
  // comes before missing modules, missing modules before wrong ones, and wrong modules before the
  // .pic files. Only the first kind of fault is named in the text.
  const Case cases[] = {
      {"4.93", [](auto& f) { testbed::make_files(f, Modules::Fw493, kSizes); },
       {Verdict::Ok, "The 11 system modules of system software 4.93 and both .pic files"}},
      {"no modules", [](auto& f) { testbed::write_string(f / "readme.txt", "x"); },
       {Verdict::Bad, "The decrypted system modules (.prx) are not in this folder."}},
      {"folder missing", [](auto&) {}, {Verdict::Bad, "The decrypted system modules (.prx) are not in this folder."}},
      {"still encrypted", [](auto& f) { testbed::make_files(f, Modules::EncryptedOnly, kSizes); },
       {Verdict::Bad, "The system modules here are still encrypted (.sprx): decrypt them."}},
      {"4.89 with missing ones: the version wins",
       [&](auto& f) {
         testbed::make_files(f, Modules::Fw489, kSizes);
         remove(f, {"libpamf.prx", "libdmux.prx", "flashMP3.pic"});
       },
       {Verdict::Bad, "These modules are from system software 4.89; the port needs 4.93."}},
      {"all but libsre.prx missing",
       [&](auto& f) {
         testbed::make_files(f, Modules::Fw493, kSizes);
         // Begins at 1 to keep the table's first module, libsre, by which find_files recognises a
         // folder of modules. The other ten are missing, and the text names three of them before
         // the dots.
         for (std::size_t i = 1; i < vkx::inputs::kModuleCount; ++i)
           fs::remove(f / (std::string(vkx::inputs::kModules[i]) + ".prx"));
       },
       {Verdict::Bad, "Missing: libsail.prx, libpamf.prx, libdmux.prx, ... (10 of 11 system modules)."}},
      {"three missing, a wrong one",
       [&](auto& f) {
         testbed::make_files(f, Modules::Fw493, kSizes);
         remove(f, {"libvpost.prx", "libat3dec.prx", "libspurs_jq.prx"});
         // A wrong module beside three missing ones: the expected text speaks only of the missing.
         testbed::write_bytes(f / "libadec.prx", testbed::module_prx("libadec", kSizes, kOtherSeed));
       },
       {Verdict::Bad, "Missing: libvpost.prx, libat3dec.prx, libspurs_jq.prx (3 of 11 system modules)."}},
      {"wrong modules, a .pic missing",
       [&](auto& f) {
         testbed::make_files(f, Modules::Fw493, kSizes);
         // Written with libadec first, while the expected text names libpamf first: the list
         // follows the module table, neither the alphabet nor the order of writing.
         for (const char* m : {"libadec", "libpamf"})
           testbed::write_bytes(f / (std::string(m) + ".prx"), testbed::module_prx(m, kSizes, kOtherSeed));
         remove(f, {"flashATRAC.pic"});
       },
       {Verdict::Bad, "Not the expected decrypted modules: libpamf.prx, libadec.prx."}},
      {"a .pic missing",
       [&](auto& f) {
         testbed::make_files(f, Modules::Fw493, kSizes);
         remove(f, {"flashMP3.pic"});
       },
       {Verdict::Bad, "flashMP3.pic missing or damaged (they belong next to the modules)."}},
      {"both .pic wrong",
       [&](auto& f) {
         testbed::make_files(f, Modules::Fw493, kSizes);
         // Both files are present but hold other bytes, and they get the same "missing or damaged"
         // text as an absent one.
         for (const char* p : {"flashATRAC.pic", "flashMP3.pic"})
           testbed::write_bytes(f / p, testbed::pic_file(p, kSizes, kOtherSeed));
       },
       {Verdict::Bad, "flashATRAC.pic, flashMP3.pic missing or damaged (they belong next to the modules)."}},
  };
  for (const Case& c : cases) {
    testbed::TempDir dir("vkmr-inputs");
    const fs::path files = dir / "files";
    c.make(files);
    // No disc is given, so the search covers the chosen folder alone.
    expect_status(check_modules(files, find_files({}, files)), c.expect, c.name);
  }
  expect_status(check_modules({}, Found{}), {Verdict::Empty, "Choose the folder with the decrypted files."},
                "nothing chosen");
}

TEST(CheckModules, ModuleInUseCountsAsWrong) {
  testbed::TempDir dir("vkmr-inputs");
  testbed::make_files(dir.path(), Modules::Fw493, kSizes);
  // The module exists but cannot be hashed. It must be reported as a wrong module, not as a
  // missing one.
  Held held(dir / "libdmux.prx");
  ASSERT_TRUE(held.ok());
  expect_status(check_modules(dir.path(), find_files({}, dir.path())),
                {Verdict::Bad, "Not the expected decrypted modules: libdmux.prx."}, "in use");
}

// ---- Finding them --------------------------------------------------------------------------

TEST(FindFiles, TheRecordedCandidateWinsElseTheNearestOrTheOneBesideEbootBin) {
  struct Case {
    const char* name;
    // The flags say which candidates get the recorded bytes, and want_beside and want_near say
    // which should win. In the first case only files\x and files\a\b match, so they beat the usual
    // favourites; in the third nothing matches, and the one beside EBOOT.BIN and the nearest are
    // taken.
    bool beside_tested, files_tested;  // the EBOOT.elf beside EBOOT.BIN and the one in files\x
    bool near_tested, far_tested;      // libsre.prx in files\z and in files\a\b
    bool want_beside, want_near;
  } cases[] = {
      {"the far and the inner ones match", false, true, false, true, false, false},
      {"the beside and near ones match", true, false, true, false, true, true},
      {"none matches", false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    testbed::TempDir dir("vkmr-inputs");
    const fs::path disc = dir / "disc", files = dir / "files";
    testbed::make_disc(disc, Disc::Tested, kSizes);
    // Both seeds give files of the same size, so the size cannot rule a candidate out and the
    // digest has to decide.
    auto seed = [](bool tested) { return tested ? testbed::kDefaultSeed : kOtherSeed; };
    testbed::write_bytes(usrdir(disc) / "EBOOT.elf", testbed::eboot_elf(kSizes, seed(c.beside_tested)));
    testbed::write_bytes(files / "x" / "EBOOT.elf", testbed::eboot_elf(kSizes, seed(c.files_tested)));
    testbed::make_files(files / "z", Modules::Fw493, kSizes, seed(c.near_tested));
    testbed::make_files(files / "a" / "b", Modules::Fw493, kSizes, seed(c.far_tested));
    // make_files writes an EBOOT.elf too. Both are removed so that the only ones left are those
    // the flags describe.
    fs::remove(files / "z" / "EBOOT.elf");
    fs::remove(files / "a" / "b" / "EBOOT.elf");

    DigestMemo memo;
    // Every case runs without a memo and then with one, and both must choose the same. The cast is
    // there because both entries of the list must have one type.
    for (DigestMemo* m : {static_cast<DigestMemo*>(nullptr), &memo}) {
      const Found f = find_files(disc, files, m);
      EXPECT_EQ(f.eboot_elf, c.want_beside ? usrdir(disc) / "EBOOT.elf" : files / "x" / "EBOOT.elf") << c.name;
      EXPECT_EQ(f.modules_dir, c.want_near ? files / "z" : files / "a" / "b") << c.name;
      EXPECT_FALSE(f.encrypted_modules) << c.name;
    }
  }
}

TEST(FindFiles, EncryptedModulesAndNothing) {
  testbed::TempDir dir("vkmr-inputs");
  // Three levels below the chosen folder, within the reach of the search.
  testbed::make_encrypted_modules(dir / "flash" / "sys" / "external", kSizes);
  Found f = find_files({}, dir.path());
  EXPECT_EQ(f.modules_dir, dir / "flash" / "sys" / "external");
  EXPECT_TRUE(f.encrypted_modules);
  EXPECT_TRUE(f.eboot_elf.empty());

  // A decrypted libsre.prx anywhere beats the encrypted ones.
  testbed::write_bytes(dir / "a" / "b" / "c" / "libsre.prx", testbed::module_prx("libsre", kSizes, kOtherSeed));
  // The decrypted file has other bytes than the recorded ones and still wins: being decrypted is
  // enough to beat the encrypted set, and the flag goes back to false.
  f = find_files({}, dir.path());
  EXPECT_EQ(f.modules_dir, dir / "a" / "b" / "c");
  EXPECT_FALSE(f.encrypted_modules);

  f = find_files({}, {});
  EXPECT_TRUE(f.eboot_elf.empty() && f.modules_dir.empty() && !f.encrypted_modules);
}

TEST(FindNamed, NearestFirstAnyCaseFourLevelsDown) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path r = dir.path();
  // One level too deep: the walk reads folders down to four levels below the root, so this file
  // must not appear in the result.
  testbed::write_string(r / "1" / "2" / "3" / "4" / "5" / "libsre.prx", "five levels down");
  testbed::write_string(r / "1" / "2" / "3" / "4" / "LIBSRE.PRX", "four levels down");
  testbed::write_string(r / "m" / "n" / "libsre.prx", "two");
  testbed::write_string(r / "m" / "LibSre.prx", "one");
  testbed::write_string(r / "LibSRE.prx", "root");
  testbed::write_string(r / "libsre.prx.bak", "another name");
  fs::create_directories(r / "x" / "libsre.prx");  // a folder of that name is no match

  // Ordered by depth: the root, then one, two and four levels down. The paths carry the spelling
  // found on disk and not that of the name asked for.
  const std::vector<fs::path> want = {r / "LibSRE.prx", r / "m" / "LibSre.prx", r / "m" / "n" / "libsre.prx",
                                      r / "1" / "2" / "3" / "4" / "LIBSRE.PRX"};
  EXPECT_EQ(find_named(r, L"libsre.prx"), want);
  EXPECT_EQ(find_named(r, L"LIBSRE.PRX"), want);
  EXPECT_TRUE(find_named({}, L"libsre.prx").empty());
  EXPECT_TRUE(find_named(r / "missing", L"libsre.prx").empty());
  // A root that is a file gives nothing, even though its own name matches.
  EXPECT_TRUE(find_named(r / "LibSRE.prx", L"libsre.prx").empty());  // a file as the root
}

TEST(FindNamed, StopsAfterItsFolderCount) {
  // The root and five folders below it, each holding a match: the walk reads the root first,
  // then as many of the five as the count leaves, in whatever order the file system lists them.
  // (A tree of 4000 folders takes Wine seconds to make; the count is checked on its own.)
  EXPECT_EQ(kWalkFolders, 4000u);
  testbed::TempDir dir("vkmr-inputs");
  testbed::write_string(dir / "libsre.prx", "");
  for (int i = 0; i < 5; ++i) testbed::write_string(dir / std::to_string(i) / "libsre.prx", "");
  // A seventh folder on the second level. It is read only after the root and all five folders of
  // the first level, so a count of 6 always stops just before it.
  testbed::write_string(dir / "0" / "deeper" / "libsre.prx", "");
  // Each folder holds exactly one match, so the number found is the number of folders read. That
  // makes the check independent of the order in which the five are listed.
  for (std::size_t count : {1u, 2u, 5u, 6u}) EXPECT_EQ(find_named(dir.path(), L"libsre.prx", count).size(), count);
  EXPECT_EQ(find_named(dir.path(), L"libsre.prx", 7).size(), 7u);
  EXPECT_EQ(find_named(dir.path(), L"libsre.prx").size(), 7u);
  // A count of 0 leaves no room even for the root, although it holds a match.
  EXPECT_TRUE(find_named(dir.path(), L"libsre.prx", 0).empty());
}

TEST(FindNamed, FolderLinksAreNotFollowed) {
  testbed::TempDir dir("vkmr-inputs");
  testbed::write_string(dir / "elsewhere" / "libsre.prx", "x");
  testbed::write_string(dir / "chosen" / "sub" / "libsre.prx", "y");
  // A link out of the chosen folder, and one back up to it: neither is walked.
  const testbed::FolderLink out(dir / "chosen" / "link", dir / "elsewhere");
  // Followed, this link would lead back to the start again and again, and the same file would be
  // found under ever longer paths until a limit stopped the walk.
  const testbed::FolderLink loop(dir / "chosen" / "sub" / "up", dir / "chosen");
  // Making links can need rights that the user does not have, so the test is skipped and not
  // failed.
  if (!out.made() || !loop.made()) GTEST_SKIP() << "this system makes no folder links";
  const std::vector<fs::path> found = {dir / "chosen" / "sub" / "libsre.prx"};
  EXPECT_EQ(find_named(dir / "chosen", L"libsre.prx"), found);
  const Found f = find_files({}, dir / "chosen");
  EXPECT_EQ(f.modules_dir, dir / "chosen" / "sub");
  // Started one folder higher, the walk meets the target of the first link as an ordinary folder
  // and lists its file once, under its real path only.
  EXPECT_EQ(find_named(dir.path(), L"libsre.prx"),
            (std::vector<fs::path>{dir / "elsewhere" / "libsre.prx", dir / "chosen" / "sub" / "libsre.prx"}));
}

// ---- Stopping ----------------------------------------------------------------------------------

// A stop question that answers true from its n-th question on, counting how often it was asked.
struct StopAt {
  // With 3 the answers are false, false, true, and true from then on. A number never reached, such
  // as 1 << 30, only counts the questions.
  int at;
  int asked = 0;
  std::function<bool()> fn() {
    // The function holds a pointer to this object, so copies of it all count here and `asked` can
    // be read after the call. The object must outlive the function and stay where it is.
    return [this] { return ++asked >= at; };
  }
};

TEST(Stop, AWalkStopsAtItsNextFolderOrFile) {
  testbed::TempDir dir("vkmr-inputs");
  for (int i = 0; i < 20; ++i) testbed::write_string(dir / std::to_string(i) / "libsre.prx", "");
  StopAt never{1 << 30};
  EXPECT_EQ(find_named(dir.path(), L"libsre.prx", kWalkFolders, never.fn()).size(), 20u);
  // The count of a full walk tells where half way lies, so the test does not depend on how many
  // questions the walk asks per folder.
  const int questions = never.asked;
  // The root and its 20 folders make 21.
  EXPECT_GE(questions, 21) << "asked at least once per folder";

  StopAt at_once{1};
  EXPECT_TRUE(find_named(dir.path(), L"libsre.prx", kWalkFolders, at_once.fn()).empty());
  EXPECT_EQ(at_once.asked, 1) << "nothing more is read once it said stop";
  // Stopped half way: part of the answer, and no question after the one that stopped it.
  StopAt half{questions / 2};
  const std::size_t part = find_named(dir.path(), L"libsre.prx", kWalkFolders, half.fn()).size();
  // The part's exact size depends on where the questions fall, so it is only required to be less
  // than the whole.
  EXPECT_LT(part, 20u);
  EXPECT_EQ(half.asked, questions / 2);
}

TEST(Stop, AStoppedCheckGivesAnEmptyStatus) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path disc = dir / "disc", files = dir / "files";
  testbed::make_disc(disc, Disc::Tested, kSizes);
  testbed::make_files(files, Modules::Fw493, kSizes);
  // Found beforehand without a stop, so the questions counted below come from the checks alone.
  const Found found = find_files(disc, files);
  using Check = std::function<Status(const std::function<bool()>&)>;
  const Check checks[] = {
      [&](const std::function<bool()>& stop) { return check_disc(disc, found, stop); },
      [&](const std::function<bool()>& stop) { return check_modules(files, found, stop); },
  };
  for (const Check& check : checks) {
    // Never stopped: the usual verdict.
    StopAt never{1 << 30};
    EXPECT_EQ(check(never.fn()).verdict, Verdict::Ok);
    EXPECT_EQ(check({}).verdict, Verdict::Ok) << "an empty question never stops";
    // Stopped at any of its questions: Empty with no text, and at most one question more (the
    // one after a stopped hash).
    for (int at = 1; at <= never.asked; ++at) {
      // Stops at every question a full check asks, one after the other, so no place where it can
      // stop is left out.
      StopAt stop{at};
      const Status s = check(stop.fn());
      EXPECT_EQ(s.verdict, Verdict::Empty) << at << " of " << never.asked;
      // The missing text tells a stopped check from one with nothing chosen: both are Empty, but
      // the second asks for a folder.
      EXPECT_EQ(s.text, "") << at << " of " << never.asked;
      // One more question is allowed because a stopped hash returns "" and the check has to ask
      // again to tell that from a file it could not hash.
      EXPECT_LE(stop.asked, at + 1) << at << " of " << never.asked;
    }
  }
  StopAt at_once{1};
  EXPECT_EQ(hash_of(files / "EBOOT.elf", at_once.fn()), "") << "a stopped hash matches no digest";
  // Nothing chosen needs no question.
  StopAt unasked{1};
  EXPECT_EQ(check_disc({}, Found{}, unasked.fn()).text, "Choose the game's folder (the one with PS3_GAME).");
  EXPECT_EQ(check_modules({}, Found{}, unasked.fn()).text, "Choose the folder with the decrypted files.");
  // With no path there is no work to interrupt, so the ready-made text comes back even if the stop
  // would say yes at once.
  EXPECT_EQ(unasked.asked, 0);
}

TEST(Stop, FindFilesStopsBeforeItsNextCandidate) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path disc = dir / "disc", files = dir / "files";
  testbed::make_disc(disc, Disc::Tested, kSizes);
  testbed::make_files(files, Modules::Fw493, kSizes);
  // Two EBOOT.elf of the recorded size to hash, the first one other bytes.
  testbed::write_bytes(usrdir(disc) / "EBOOT.elf", testbed::eboot_elf(kSizes, kOtherSeed));
  StopAt never{1 << 30};
  const Found all = find_files(disc, files, nullptr, never.fn());
  // The file beside EBOOT.BIN comes first but does not match, so both files must be hashed before
  // this answer is known.
  EXPECT_EQ(all.eboot_elf, files / "EBOOT.elf") << "the one with the recorded digest";
  EXPECT_EQ(all.modules_dir, files);
  for (int at = 1; at <= never.asked; ++at) {
    StopAt stop{at};
    // The partial result is not looked at, since it depends on where the stop fell; only the
    // number of further questions is limited.
    find_files(disc, files, nullptr, stop.fn());
    EXPECT_LE(stop.asked, at + 1) << at << " of " << never.asked;
  }
  StopAt at_once{1};
  const Found none = find_files(disc, files, nullptr, at_once.fn());
  EXPECT_TRUE(none.eboot_elf.empty() && none.modules_dir.empty());
}

// ---- pick and the digest memo ------------------------------------------------------------------

TEST(Pick, HashesOnlyWhenTheAnswerDependsOnIt) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path good = dir / "good" / "EBOOT.elf", other = dir / "other" / "EBOOT.elf",
                 small = dir / "small" / "EBOOT.elf";
  testbed::write_bytes(good, testbed::eboot_elf(kSizes, testbed::kDefaultSeed));
  testbed::write_bytes(other, testbed::eboot_elf(kSizes, kOtherSeed));
  testbed::write_string(small, "short");
  const auto& rec = vkx::inputs::kEbootElf;

  // No candidates give an empty path, which the checks then report as not found.
  EXPECT_EQ(pick({}, rec), fs::path());
  EXPECT_EQ(pick({other, good}, rec), good);
  // Neither file matches, so the first one is returned, even though its size already rules it out.
  EXPECT_EQ(pick({small, other}, rec), small);
  // A candidate that does not exist is passed over for one that matches.
  EXPECT_EQ(pick({dir / "missing", good}, rec), good);
  {
    // A candidate that cannot be hashed counts as a wrong one.
    Held held(good);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(pick({good, other}, rec), good);  // the first, as none matches
    EXPECT_EQ(pick({other, good}, rec), other);
  }

  // A single candidate comes back unhashed: a memo it went through would still hold the
  // digest of the bytes it had then.
  DigestMemo memo;
  EXPECT_EQ(pick({good}, rec, &memo), good);
  swap_contents_keep_stamp(good, testbed::eboot_elf(kSizes, 3));
  EXPECT_EQ(memo.digest(good), hash_of(good));
  EXPECT_NE(hash_of(good), rec.sha256);
}

// A candidate that is a link to a file is sized by that file, as it is hashed, so a link to
// the tested file is chosen.
TEST(Pick, ALinkedCandidateIsSizedByItsTarget) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path good = dir / "good" / "EBOOT.elf", other = dir / "other" / "EBOOT.elf";
  testbed::write_bytes(good, testbed::eboot_elf(kSizes, testbed::kDefaultSeed));
  testbed::write_bytes(other, testbed::eboot_elf(kSizes, kOtherSeed));
  const fs::path link = dir / "link" / "EBOOT.elf";
  fs::create_directories(link.parent_path());
  WIN32_FILE_ATTRIBUTE_DATA a{};
  // All three conditions are needed: the link is made, its attributes can be read, and it shows as
  // a link. Otherwise the test would pass on something that is no link at all.
  if (!CreateSymbolicLinkW(link.c_str(), good.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !GetFileAttributesExW(link.c_str(), GetFileExInfoStandard, &a) ||
      !(a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system makes no file symbolic link that reads back as one";
  // The link's own entry does not give the size of the file it leads to, so judging by that entry
  // would drop it before it was ever hashed.
  EXPECT_EQ(pick({other, link}, vkx::inputs::kEbootElf), link);
  DigestMemo memo;
  EXPECT_EQ(pick({other, link}, vkx::inputs::kEbootElf, &memo), link);
  // The memo compares stamps to see whether a file has changed, so the stamp must follow the link
  // as well; otherwise a change of the target would go unseen.
  EXPECT_EQ(stamp_of(link), stamp_of(good));
  // Removes the link itself and leaves its target alone.
  DeleteFileW(link.c_str());
}

TEST(Pick, MemoReusesDigestsOfUnchangedFilesOnly) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path a = dir / "a" / "EBOOT.elf", b = dir / "b" / "EBOOT.elf";
  const std::vector<u8> tested = testbed::eboot_elf(kSizes, testbed::kDefaultSeed);
  testbed::write_bytes(a, testbed::eboot_elf(kSizes, kOtherSeed));
  testbed::write_bytes(b, tested);
  const std::string tested_digest = hash_of(b);
  const auto& rec = vkx::inputs::kEbootElf;
  // The rest of the test rests on b being the recorded file; if it is not, the results below mean
  // nothing.
  ASSERT_EQ(tested_digest, rec.sha256);
  // Files the player made an hour ago: their stamps are settled.
  for (const fs::path& p : {a, b}) fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));

  DigestMemo memo;
  EXPECT_EQ(pick({a, b}, rec, &memo), b);

  // Same path, size and time: the memo answers from what it saw, the plain pick hashes afresh.
  swap_contents_keep_stamp(b, testbed::eboot_elf(kSizes, 3));
  // The bytes have changed but path, size and time have not, so the remembered digest comes back.
  // That is the price of not hashing again, and the reason why a very recent stamp is not relied
  // on further down.
  EXPECT_EQ(memo.digest(b), tested_digest);
  EXPECT_EQ(pick({a, b}, rec, &memo), b);
  // Without the memo b is hashed as it now is. Nothing matches any more, so the first candidate,
  // a, is the answer.
  EXPECT_EQ(pick({a, b}, rec), a);

  // Another time or another size: hashed again.
  const fs::file_time_type t = fs::last_write_time(b);
  // Five seconds on a time an hour old: the stamp differs but is still settled, so it is the
  // change alone that forces a new hash.
  fs::last_write_time(b, t + std::chrono::seconds(5));
  EXPECT_EQ(memo.digest(b), hash_of(b));
  EXPECT_EQ(pick({a, b}, rec, &memo), a);
  testbed::write_bytes(b, tested);
  EXPECT_EQ(memo.digest(b), tested_digest);
  // Changes the size as well, which is also part of what the memo compares.
  testbed::write_string(b, "short");
  EXPECT_EQ(memo.digest(b), hash_of(b));

  // A file written moments ago is hashed afresh at every call: a second write within the file
  // system's time step would keep its stamp with other bytes.
  testbed::write_bytes(b, tested);
  EXPECT_EQ(memo.digest(b), tested_digest);
  // Same size and same stamp as a moment ago, as in the case above, but this time the stamp is
  // recent and the new bytes have to be noticed.
  swap_contents_keep_stamp(b, testbed::eboot_elf(kSizes, 3));
  EXPECT_EQ(memo.digest(b), hash_of(b));
  EXPECT_NE(hash_of(b), tested_digest);

  // A file that cannot be hashed is not remembered as such.
  testbed::write_bytes(b, tested);
  // Set back by an hour so that the memo would be willing to remember this file; only then does
  // the test show that a failure is not remembered.
  fs::last_write_time(b, fs::last_write_time(b) - std::chrono::hours(1));
  {
    Held held(b);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(memo.digest(b), "");
  }
  // The stamp is the same as during the failed attempt, so a remembered "" would come back here in
  // place of the digest.
  EXPECT_EQ(memo.digest(b), tested_digest);
  EXPECT_EQ(memo.digest(dir / "missing"), "");
}

// ---- Pieces ------------------------------------------------------------------------------------

TEST(InputPieces, JoinIsFileHashOf) {
  struct JoinCase {
    std::vector<std::string> names;
    // The number of names shown. Dots are added only when names are left over: three names with 3
    // give "a, b, c", and four give "a, b, c, ...".
    std::size_t max;
    const char* want;
  } joins[] = {
      {{}, 3, ""},
      {{"a"}, 3, "a"},
      {{"a", "b", "c"}, 3, "a, b, c"},
      {{"a", "b", "c", "d"}, 3, "a, b, c, ..."},
      {{"a", "b", "c"}, 2, "a, b, ..."},
  };
  for (const JoinCase& c : joins) EXPECT_EQ(join(c.names, c.max), c.want);

  testbed::TempDir dir("vkmr-inputs");
  testbed::write_string(dir / "file.bin", "abc");
  EXPECT_TRUE(is_file(dir / "file.bin"));
  EXPECT_FALSE(is_file(dir.path()));
  EXPECT_FALSE(is_file(dir / "missing"));
  EXPECT_FALSE(is_file({}));
  // The SHA-256 digest of "abc", in lower-case hex.
  EXPECT_EQ(hash_of(dir / "file.bin"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_of(dir / "missing"), "");
  // A folder, a missing file and a file in use all give "" and no exception, so callers can
  // compare the result with a digest directly.
  EXPECT_EQ(hash_of(dir.path()), "");
  Held held(dir / "file.bin");
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(hash_of(dir / "file.bin"), "");
}

// ---- keys.txt ----------------------------------------------------------------------------------

TEST(CheckKeys, Verdicts) {
  // Mixes lower and upper case, so each accepted case also shows that both kinds of hex digit are
  // allowed.
  const std::string k = "0123456789abcdefABCDEF0123456789";  // 32 digits
  // Two good lines, so that a case can vary SDAT_KEY alone and any fault found must come from it.
  const std::string edat = "EDAT_KEY_0 = " + k + "\nEDAT_KEY_1 = " + k + "\n";
  struct Case {
    const char* name;
    std::string text;
    Expect expect;
  };
  const Expect ok{Verdict::Ok, "keys.txt is in place"};
  const Expect sdat_missing{Verdict::Bad, "keys.txt: no line for SDAT_KEY."};
  const Expect sdat_malformed{Verdict::Bad, "keys.txt: SDAT_KEY is not 32 hex digits."};
  // Names without a line are reported before malformed ones. A # cuts off the rest of its line, so
  // a value cut after 16 digits is malformed. Blanks may split a value but not a name, and a name
  // must match in letter case and length. One good line for a name is enough, whether a bad one
  // stands before or after it.
  const Case cases[] = {
      {"testbed: good", testbed::keys_text(testbed::Keys::Good, 1), ok},
      {"testbed: split by blanks", testbed::keys_text(testbed::Keys::SplitByBlanks, 1), ok},
      {"testbed: lower-case name", testbed::keys_text(testbed::Keys::LowerCaseName, 1), sdat_missing},
      {"testbed: 31 digits", testbed::keys_text(testbed::Keys::Digits31, 1), sdat_malformed},
      {"testbed: 32 digits and g", testbed::keys_text(testbed::Keys::Digits32G, 1), sdat_malformed},
      {"testbed: missing lines", testbed::keys_text(testbed::Keys::MissingLines, 1),
       {Verdict::Bad, "keys.txt: no line for EDAT_KEY_0, EDAT_KEY_1."}},
      {"missing lines and a malformed one", "SDAT_KEY = " + k.substr(1) + "\n",
       {Verdict::Bad, "keys.txt: no line for EDAT_KEY_0, EDAT_KEY_1. SDAT_KEY is not 32 hex digits."}},
      {"all malformed", "SDAT_KEY=\nEDAT_KEY_0 = " + k + "=\nEDAT_KEY_1 = " + k + k + "\n",
       {Verdict::Bad, "keys.txt: SDAT_KEY, EDAT_KEY_0, EDAT_KEY_1 is not 32 hex digits."}},
      {"empty file", "", {Verdict::Bad, "keys.txt: no line for SDAT_KEY, EDAT_KEY_0, EDAT_KEY_1."}},
      {"name without =", "SDAT_KEY " + k + "\n" + edat, sdat_missing},
      {"commented out", "# SDAT_KEY = " + k + "\n" + edat, sdat_missing},
      {"comment cuts the value", "SDAT_KEY = " + k.substr(0, 16) + " # " + k.substr(16) + "\n" + edat, sdat_malformed},
      {"comment after the value", "SDAT_KEY = " + k + " # ok=yes\n" + edat, ok},
      {"later good mends earlier bad", "SDAT_KEY = 12\nSDAT_KEY = " + k + "\n" + edat, ok},
      {"bad after good changes nothing", "SDAT_KEY = " + k + "\nSDAT_KEY = zz\n" + edat, ok},
      {"CR LF lines", "SDAT_KEY = " + k + "\r\nEDAT_KEY_0 = " + k + "\r\nEDAT_KEY_1 = " + k + "\r\n", ok},
      {"blanks around the name, no last line break", edat + " \t SDAT_KEY \t\r = \t" + k + " \t", ok},
      {"a blank inside the name", "SDAT _KEY = " + k + "\n" + edat, sdat_missing},
      {"longer and shorter names", "SDAT_KEY_0 = " + k + "\nSDAT_KE = " + k + "\nEDAT_KEY_00 = " + k +
                                       "\nEDAT_KEY_1 = " + k + "\n",
       {Verdict::Bad, "keys.txt: no line for SDAT_KEY, EDAT_KEY_0."}},
      {"a carriage return before the name", "\rSDAT_KEY = " + k + "\n" + edat, sdat_missing},
      {"other names and lines ignored", "VERSION = 2\nhello\n\nSDAT_KEY = " + k + "\n" + edat, ok},
      {"non-ASCII in the value", "SDAT_KEY = " + k + "\xc3\xa9\n" + edat, sdat_malformed},
  };
  for (const Case& c : cases) {
    testbed::TempDir dir("vkmr-inputs");
    testbed::write_string(dir / "keys.txt", c.text);
    expect_status(check_keys(dir / "keys.txt"), c.expect, c.name);
  }
}

TEST(CheckKeys, NotAFileOrNotReadable) {
  testbed::TempDir dir("vkmr-inputs");
  const Expect none{Verdict::Empty, "no keys.txt yet"};
  expect_status(check_keys(dir / "keys.txt"), none, "missing");
  expect_status(check_keys({}), none, "no path");
  fs::create_directories(dir / "folder.txt");
  // A folder at that path counts as no file yet, so it is Empty like a missing one and not an
  // error.
  expect_status(check_keys(dir / "folder.txt"), none, "a folder");

  testbed::write_keys(dir / "keys.txt", testbed::Keys::Good);
  {
    Held held(dir / "keys.txt");
    ASSERT_TRUE(held.ok());
    // The file is there but cannot be opened. That is Bad, so the player is not told that there is
    // no keys.txt.
    expect_status(check_keys(dir / "keys.txt"), {Verdict::Bad, "keys.txt cannot be read"}, "in use");
  }
  expect_status(check_keys(dir / "keys.txt"), {Verdict::Ok, "keys.txt is in place"}, "released");
}

// ---- The game data folder ---------------------------------------------------------------------

TEST(GameData, KeysFileAndCachedScripts) {
  testbed::TempDir dir("vkmr-inputs");
  const fs::path data = dir / "data";
  EXPECT_EQ(keys_file(data), data / "config" / "keys.txt");
  // An empty data folder must give an empty path; joining the names to it would give a relative
  // one that depends on the working folder.
  EXPECT_EQ(keys_file({}), fs::path());

  const fs::path sdata = data / "game" / "BLUS47730" / "sdata";
  EXPECT_FALSE(scripts_cached(data));  // no such folder
  EXPECT_FALSE(scripts_cached({}));
  fs::create_directories(sdata);
  // The folder alone does not count: the script file has to be in it.
  EXPECT_FALSE(scripts_cached(data));
  // Names differing only in letter case are one file here: one game data folder per case.
  struct Case {
    // Only the exact lower-case name counts as cached. An upper-case one does not, although the
    // file system would open it under either spelling.
    const char* file;
    bool cached;
  } cases[] = {{"SCRIPT.DEC", false}, {"script.dec.bak", false}, {"script.sdat", false}, {"script.dec", true}};
  int n = 0;
  for (const Case& c : cases) {
    const fs::path own = dir / std::to_string(++n);
    testbed::write_string(own / "game" / "BLUS47730" / "sdata" / c.file, "x");
    // Another file beside it, so the folder is never empty but for the case's own file, and the
    // result cannot come from the mere presence of something.
    testbed::write_string(own / "game" / "BLUS47730" / "sdata" / "other.txt", "x");
    EXPECT_EQ(scripts_cached(own), c.cached) << c.file;
  }
}

TEST(FilesHelp, Text) {
  // The whole text is fixed here, so a change to the help, such as another module or system
  // software version, must be made in both places.
  EXPECT_EQ(files_help(),
            L"The port contains no keys and decrypts nothing. It needs these files, decrypted by you (for "
            L"example with RPCS3: Utilities > Decrypt PS3 Binaries):\n\n"
            L"\u2022 EBOOT.elf: the game's PS3_GAME\\USRDIR\\EBOOT.BIN, decrypted. It can stay next to EBOOT.BIN.\n\n"
            L"\u2022 The 11 system modules of PS3 system software 4.93 (sys\\external), decrypted to .prx: libsre, "
            L"libsail, libpamf, libdmux, libdmuxpamf, libadec, libvpost, libatrac3plus, libatxdec, libat3dec, "
            L"libspurs_jq; with flashATRAC.pic and flashMP3.pic from the same folder.\n\n"
            L"Choose the folder that holds them (they may also be in folders below it), or let the launcher "
            L"prepare them: Prepare files asks for your RPCS3 and the PS3 system software 4.93 update file "
            L"(PS3UPDAT.PUP from https://www.playstation.com/support/hardware/ps3/system-software/).");
}

}  // namespace
