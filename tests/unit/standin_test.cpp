// The testbed's stand-ins answer the command lines Set up gives them: zip archives, tar.exe,
// the build tools in their archives and the port's programs, and their fault switches.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "crypto.h"
#include "faults.h"
#include "file.h"
#include "known_inputs.h"
#include "port.h"
#include "setup/setup.h"
#include "support.h"
#include "testbed.h"
#include "zip.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// ---- Running a program -------------------------------------------------------------------

struct Ran {
  // Stays -1 when the pipe or the process could not be made, so a check for a real exit code fails
  // instead of passing by accident.
  int code = -1;
  std::string out;          // standard output and error, as one stream
  long long exit_ms = 0;    // when the process ended, from its start
  long long closed_ms = 0;  // when its output closed (a grandchild may hold it longer)
  // Splits at both \r and \n and drops empty pieces, so "a\r\n\r\nb" gives just "a" and "b". Text
  // after the final line break counts as a line too.
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::string cur;
    for (char c : out) {
      if (c == '\n' || c == '\r') {
        if (!cur.empty()) v.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) v.push_back(cur);
    return v;
  }
  // Compares whole lines without their line ending; a line that merely contains the text does not
  // count.
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  std::string last() const { return lines().empty() ? std::string() : lines().back(); }
};

// Quotes one argument by the rules the Microsoft C runtime uses to split a command line:
// backslashes are ordinary characters unless a double quote follows them. An empty argument
// becomes "" so that it keeps its place.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    // The backslashes of a run are already in the output once when a quote ends the run. Appending
    // slashes + 1 doubles them and escapes the quote: one backslash before a quote becomes three,
    // which the program reads back as one backslash and a quote.
    if (c == L'\\') ++slashes;
    else if (c == L'"') out.append(slashes + 1, L'\\'), slashes = 0;
    else slashes = 0;
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

// Starts a program, collects all it writes until its output closes, and times both its end and
// that closing. An empty cwd means the current folder of this process. There is no time limit: a
// child that hangs makes the test hang.
Ran run(const fs::path& exe, const std::vector<std::wstring>& args, const fs::path& cwd = {}) {
  std::wstring cmd = quote(exe.wstring());
  for (const std::wstring& a : args) cmd += L" " + quote(a);
  // Makes the handles inheritable, which the child needs for its output and its NUL input.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  Ran r;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return r;
  // The pipe was created with both ends inheritable, but only the write end is meant for the
  // child.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  // Reading from NUL gives end of file at once, so a program that asks for input does not wait for
  // a console.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  const auto start = steady_clock::now();
  // CreateProcessW may write into the command line, hence the mutable buffer. The null environment
  // lets the child inherit this process's variables, which is how ScopedEnv reaches it.
  const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // Our own copy of the write end must go before the reading starts. ReadFile reports the end only
  // when the last write handle is closed, so with this one open the loop below would never finish.
  CloseHandle(wr);
  CloseHandle(nul);
  if (!ok) {
    CloseHandle(rd);
    return r;
  }
  CloseHandle(pi.hThread);
  // The end of the process and the end of its output are separate events, so a second thread waits
  // for the first while this one keeps emptying the pipe. If nobody read, a child with much to say
  // would block on a full pipe and never exit.
  std::thread waiter([&] {
    WaitForSingleObject(pi.hProcess, INFINITE);
    r.exit_ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
  });
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
  // The loop ends when the last holder of the write end is gone, which may be a grandchild that
  // outlived the process.
  r.closed_ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
  CloseHandle(rd);
  // The thread uses pi.hProcess and writes r.exit_ms, so it has to finish before the handle is
  // closed and the result is returned. After the join the exit code is final as well.
  waiter.join();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  r.code = int(code);
  return r;
}

// Sets an environment variable of this process (and so of its children) for a scope.
struct ScopedEnv {
  std::wstring name, before;
  // False for a variable that was unset or empty, since both report a length of 0; the destructor
  // then removes the variable.
  bool had = false;
  ScopedEnv(const wchar_t* n, const std::wstring& value) : name(n) {
    wchar_t buf[32767];
    // On success the length leaves out the terminating zero. When the buffer is too small the call
    // returns the size it needs instead, so a length of 32767 or more means that buf holds no
    // value.
    const DWORD len = GetEnvironmentVariableW(n, buf, 32767);
    had = len > 0 && len < 32767;
    if (had) before.assign(buf, len);
    SetEnvironmentVariableW(n, value.c_str());
  }
  // A null value deletes the variable, so one that was not there before is gone again after the
  // scope.
  ~ScopedEnv() { SetEnvironmentVariableW(name.c_str(), had ? before.c_str() : nullptr); }
  // A copy would restore the old value a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

std::wstring w(const fs::path& p) { return p.wstring(); }
std::string text_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}
// The last write time in 100-nanosecond steps since 1601, UTC, joined from its two halves; 0 when
// the attributes cannot be read. The tests compare these values to see whether a file was
// rewritten.
u64 ticks_of(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (u64(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
}

std::vector<u8> bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// Repeatable bytes that hardly compress: the same seed gives the same data on each run. The 32-bit
// product wraps on overflow by design, and the top byte is taken because the low bits of such a
// generator repeat quickly. Seed 1 gives x = 1015568748, whose top byte is 60.
std::vector<u8> noise(std::size_t n, u32 seed) {
  std::vector<u8> out(n);
  u32 x = seed;
  for (u8& b : out) b = u8((x = x * 1664525u + 1013904223u) >> 24);
  return out;
}

// ---- Zip ---------------------------------------------------------------------------------

TEST(Zip, WhatIsWrittenReadsBack) {
  using testbed::zip::Method;
  // One entry for each case that may go wrong by itself: a folder, an empty file, text that
  // shrinks well, stored data, a megabyte of deflated noise and a name outside ASCII.
  const std::vector<testbed::zip::Entry> entries = {
      {"top/", {}},
      {"top/empty.txt", {}},
      {"top/text.txt", bytes(std::string(5000, 'a') + "end")},
      {"top/stored.bin", noise(300000, 1), Method::Stored},
      {"top/deflated.bin", noise(1 << 20, 2), Method::Deflate},
      {"top/caf\xc3\xa9.txt", bytes("utf-8 name")},
  };
  const std::vector<u8> archive = testbed::zip::write(entries);
  EXPECT_EQ(testbed::zip::write(entries), archive) << "the same entries give the same bytes";
  const auto items = testbed::zip::list(archive);
  // An ASSERT, because the loop below uses the index of one list in the other.
  ASSERT_EQ(items.size(), entries.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, entries[i].name);
    EXPECT_EQ(items[i].folder(), entries[i].name.back() == '/');
    EXPECT_EQ(testbed::zip::extract(archive, items[i]), entries[i].data) << entries[i].name;
  }
  // Item 2 is text.txt: 5003 bytes, nearly all the same letter, must shrink below 200.
  EXPECT_LT(items[2].packed, 200u) << "text is deflated";
}

TEST(Zip, DamageIsNoticed) {
  const std::vector<u8> archive = testbed::zip::write({{"a.bin", noise(20000, 3)}});
  // These 35 bytes begin with the right two letters and are longer than the 22 bytes of a zip end
  // record, so neither the start nor the length alone gives them away.
  EXPECT_EQ(test_support::error_of([&] { testbed::zip::list(bytes("PK but not a zip at all, not at all")); }), "not a zip archive");
  EXPECT_EQ(test_support::error_of([&] { testbed::zip::list({}); }), "not a zip archive");

  std::vector<u8> flipped = archive;
  flipped[100] ^= 0x40;  // inside the data
  // Listing must still work here, since the damage is in the file data and not in the directory.
  // Only extraction can notice it.
  const auto items = testbed::zip::list(flipped);
  const std::string why = test_support::error_of([&] { testbed::zip::extract(flipped, items[0]); });
  // Which error comes depends on where the changed bit falls: it may break the deflate stream or
  // decode to other bytes, which the checksum then catches.
  EXPECT_TRUE(why == "crc mismatch" || why == "bad deflate data") << why;

  // Bytes missing from the middle: the directory no longer fits.
  std::vector<u8> cut = archive;
  // Removes 5000 bytes but leaves the first header and the end record whole, so the end record is
  // found and the positions it gives are 5000 too far.
  cut.erase(cut.begin() + 1000, cut.begin() + 6000);
  EXPECT_EQ(test_support::error_of([&] { testbed::zip::list(cut); }), "damaged zip archive");
}

// ---- tar.exe -----------------------------------------------------------------------------

struct TarPlace {
  // Has to stay the first member: zip and out are built from it, and members are initialised in
  // the order they are declared.
  testbed::TempDir tmp{"vkmr-tar"};
  fs::path zip = tmp / "a b.zip";  // a space: the command line must quote it
  fs::path out = tmp / "out dir";
  explicit TarPlace(const std::vector<testbed::zip::Entry>& entries) {
    testbed::write_bytes(zip, testbed::zip::write(entries));
    // tar.exe changes into the -C folder and does not create it, as the "no such folder" case
    // below shows.
    fs::create_directories(out);
  }
};

// "data/" has an entry of its own, while "src/deep/" is only implied by a file name, so unpacking
// must also create folders that are not listed.
const std::vector<testbed::zip::Entry> kTree = {
    {"CMakeLists.txt", bytes("project(x)\n")}, {"data/", {}}, {"data/a.txt", bytes("a\n")}, {"src/deep/b.cpp", bytes("b\n")}};

TEST(Tar, AnswersTheCommandLinesOfTheLauncher) {
  const fs::path tar = testbed::tar_exe();
  // Six spellings of the same request. Each gets a fresh TarPlace, so files left by an earlier
  // form cannot make a later one pass.
  for (int form = 0; form < 6; ++form) {
    TarPlace p(kTree);
    std::vector<std::wstring> args;
    switch (form) {
      case 0: args = {L"-xf", w(p.zip), L"-C", w(p.out)}; break;
      case 1: args = {L"-xmf", w(p.zip), L"-C", w(p.out)}; break;
      case 2: args = {L"xf", w(p.zip), L"-C", w(p.out)}; break;
      case 3: args = {L"-x", L"-m", L"-f", w(p.zip), L"-C", w(p.out)}; break;
      case 4: args = {L"--extract", L"--file=" + w(p.zip), L"--directory=" + w(p.out)}; break;
      case 5: args = {L"-xf", w(p.zip)}; break;  // into the current folder
    }
    // Only form 5 runs inside the output folder; the others start elsewhere, so -C alone must lead
    // the files there.
    const Ran r = run(tar, args, form == 5 ? p.out : fs::path());
    EXPECT_EQ(r.code, 0) << form << ": " << r.out;
    EXPECT_EQ(r.out, "") << form;
    EXPECT_EQ(text_of(p.out / "CMakeLists.txt"), "project(x)\n") << form;
    EXPECT_EQ(text_of(p.out / "data" / "a.txt"), "a\n") << form;
    EXPECT_EQ(text_of(p.out / "src" / "deep" / "b.cpp"), "b\n") << form;
  }
}

TEST(Tar, FilesGetTheArchivesTimeUnlessM) {
  for (bool m : {false, true}) {
    TarPlace p(kTree);
    ASSERT_EQ(run(testbed::tar_exe(), {m ? L"-xmf" : L"-xf", w(p.zip), L"-C", w(p.out)}).code, 0);
    FILETIME utc{};
    const u64 t = ticks_of(p.out / "data" / "a.txt");
    utc.dwLowDateTime = DWORD(t);
    utc.dwHighDateTime = DWORD(t >> 32);
    SYSTEMTIME u{}, l{};
    FileTimeToSystemTime(&utc, &u);
    // Zip times carry no time zone, so the file's UTC time is turned into local time before the
    // comparison. The null zone means the one set on this machine.
    SystemTimeToTzSpecificLocalTime(nullptr, &u, &l);
    if (m) {
      SYSTEMTIME now{};
      GetSystemTime(&now);
      // The year alone would also match the archive's fixed time during 2026, so the next check
      // rules out that exact minute.
      EXPECT_EQ(u.wYear, now.wYear) << "-m: the time of unpacking";
      EXPECT_NE(std::make_tuple(l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute), std::make_tuple(2026, 1, 1, 0, 0));
    } else {
      // The writer's fixed time, 2026-01-01 00:00 in local time as MS-DOS times are.
      EXPECT_EQ(std::make_tuple(l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute, l.wSecond),
                std::make_tuple(2026, 1, 1, 0, 0, 0));
    }
  }
}

TEST(Tar, RefusesEntriesThatWouldLandOutsideTheFolder) {
  // Ways out of the folder: climbing with "..", a path from the root, a drive letter, climbing
  // after first going down, the same with backslashes, and a colon, which names a stream of a file
  // on NTFS. For example "a/../../up2.txt" goes down one and up two, ending one above the folder.
  const char* const evil[] = {"../up.txt", "/abs.txt", "\\abs2.txt", "C:/drive.txt", "a/../../up2.txt",
                              "a\\..\\..\\up3.txt", "x:stream.txt", ".."};
  std::vector<testbed::zip::Entry> entries{{"ok.txt", bytes("ok")}};
  for (const char* e : evil) entries.push_back({e, bytes("evil")});
  // A good entry behind the bad ones shows that a refusal skips one entry and does not stop the
  // unpacking.
  entries.push_back({"also-ok.txt", bytes("ok too")});
  TarPlace p(entries);
  const Ran r = run(testbed::tar_exe(), {L"-xmf", w(p.zip), L"-C", w(p.out)});
  EXPECT_EQ(r.code, 1);
  for (const char* e : evil) EXPECT_NE(r.out.find(std::string("tar.exe: ") + e + ": "), std::string::npos) << e;
  EXPECT_EQ(r.last(), "tar.exe: Error exit delayed from previous errors.");
  EXPECT_EQ(text_of(p.out / "ok.txt"), "ok");
  EXPECT_EQ(text_of(p.out / "also-ok.txt"), "ok too");
  std::size_t files = 0;
  // Walks the whole temporary folder and not just the output folder, because "../up.txt" would
  // land next to it.
  for (const auto& e : fs::recursive_directory_iterator(p.tmp.path()))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 3u) << "the archive and the two good entries, nothing else";
  EXPECT_FALSE(fs::exists("C:\\drive.txt"));
  EXPECT_FALSE(fs::exists("C:\\abs.txt"));
}

TEST(Tar, ErrorsGoToStandardErrorWithExitCodeOne) {
  TarPlace p(kTree);
  testbed::write_string(p.tmp / "not.zip", "this is not an archive");
  struct Case {
    std::vector<std::wstring> args;
    std::string line;
  } cases[] = {
      {{L"-xf", w(p.tmp / "missing.zip"), L"-C", w(p.out)},
       "tar.exe: Error opening archive: Failed to open '" + vkx::utf8_of(p.tmp / "missing.zip") + "'"},
      {{L"-xf", w(p.tmp / "not.zip"), L"-C", w(p.out)}, "tar.exe: Error opening archive: Unrecognized archive format"},
      {{L"-xf", w(p.zip), L"-C", w(p.tmp / "no such folder")},
       "tar.exe: could not chdir to '" + vkx::utf8_of(p.tmp / "no such folder") + "'"},
      {{L"-f", w(p.zip)}, "tar.exe: Must specify one of -c, -r, -t, -u, -x"},
      {{L"-xq", w(p.zip)}, "tar.exe: Option -q is not supported"},
      {{L"-x"}, "tar.exe: no archive given (-f ARCHIVE)"},
      {{L"-xf"}, "tar.exe: Option -f requires an argument"},
  };
  for (const Case& c : cases) {
    const Ran r = run(testbed::tar_exe(), c.args);
    EXPECT_EQ(r.code, 1) << c.line;
    // Compares the whole output, so any extra line fails the case, as does \r\n in place of \n.
    EXPECT_EQ(r.out, c.line + "\n") << c.line;
  }
  EXPECT_TRUE(fs::is_empty(p.out));
}

// ---- The build tools and the port's programs ---------------------------------------------

// A game data folder with the tools unpacked as Set up unpacks them, the testbed's world and a
// stand-in port; runs Set up's command lines with the tools' folders in front of PATH.
struct Site {
  // The order matters here too: world and port are created inside tmp, and c takes its paths from
  // both.
  testbed::TempDir tmp{"vkmr-standin"};
  testbed::World world = testbed::make_world(tmp / "world", testbed::Sizes::small());
  testbed::Port port;
  launcher::SetupConfig c;
  fs::path build, prepared, tools;
  std::wstring path_prefix;

  Site() {
    testbed::PortOptions o;
    o.spu_records = 3;
    port = testbed::make_port(tmp / "src", tmp / "served", o);
    c = {port.tree, tmp / "data", world.disc, world.files};
    build = launcher::build_dir(c);
    prepared = launcher::prepared(c);
    tools = launcher::tools_dir(c);
    for (const testbed::ToolArchive& t : port.tools) {
      // A tool whose folder is "." is unpacked straight into the tools folder because its archive
      // brings its own top folder; the others get a folder made for them.
      const fs::path into = t.into == "." ? tools : tools / t.into;
      fs::create_directories(into);
      const Ran r = run(testbed::tar_exe(), {L"-xf", w(t.archive), L"-C", w(into)});
      // Throws because a gtest ASSERT returns from its function and cannot be used in a
      // constructor. The exception fails the test and carries tar's output.
      if (r.code != 0) throw std::runtime_error("unpacking " + t.name + ": " + r.out);
      // The folders are joined with ";" and no leading one. The result stands in front of the old
      // PATH, so the unpacked tools win over any installed on the machine.
      path_prefix += (path_prefix.empty() ? L"" : L";") + w(tools / vkx::path_of_utf8(t.path));
    }
  }

  fs::path cmake() const { return tools / "cmake-4.4.3-windows-x86_64" / "bin" / "cmake.exe"; }
  // CMake takes paths with forward slashes and prints them that way, so the tests use the same
  // form for the expected messages.
  std::wstring fwd(const fs::path& p) const {
    std::wstring s = p.wstring();
    for (wchar_t& ch : s)
      if (ch == L'\\') ch = L'/';
    return s;
  }

  // A tool run from the game data folder with the tools' PATH.
  Ran tool(const fs::path& exe, const std::vector<std::wstring>& args, bool with_path = true) const {
    wchar_t old[32767];
    const DWORD n = GetEnvironmentVariableW(L"PATH", old, 32767);
    // A PATH that does not fit the buffer counts as empty, since the buffer then holds no usable
    // text.
    const std::wstring before(old, n < 32767 ? n : 0);
    // Lasts until run has returned, so the child inherits the changed PATH and the next call
    // starts again from the old one.
    ScopedEnv path(L"PATH", with_path ? path_prefix + L";" + before : before);
    // The process cannot start in a folder that does not exist, and the first call comes before
    // anything has created the data folder.
    fs::create_directories(c.data);
    return run(exe, args, c.data);
  }

  Ran configure() const {
    return tool(cmake(), {L"-S", fwd(c.src), L"-B", fwd(build), L"-G", L"Ninja", L"-DCMAKE_BUILD_TYPE=Release",
                          L"-DCMAKE_C_COMPILER=clang", L"-DCMAKE_CXX_COMPILER=clang++",
                          L"-DVKMR_GEN_DIR=" + fwd(build / "gen" / "ppu"), L"-DVKMR_SPU_GEN_DIR=" + fwd(build / "gen" / "spu")});
  }
  Ran build_tools() const {
    // The game is left out because its target does not exist until the translated code is there
    // and configure has run again.
    return tool(cmake(), {L"--build", fwd(build), L"--target", L"vkmr-prep", L"vkmr-recomp", L"vkmr-spurecomp"});
  }
  Ran build_game() const { return tool(cmake(), {L"--build", fwd(build), L"--target", L"vkmr"}); }
  Ran import() const {
    const fs::path f = world.files;
    return tool(build / "vkmr-prep.exe", {L"import", L"--disc", w(world.disc), L"--eboot", w(f / "EBOOT.elf"),
                                          L"--modules-dir", w(f), L"--flash-file", w(f / "flashATRAC.pic"),
                                          L"--flash-mp3", w(f / "flashMP3.pic"), L"--out", w(prepared),
                                          L"--flash-out", w(launcher::flash(c))});
  }
  Ran recomp() const {
    std::vector<std::wstring> args{L"emit", w(prepared / "eboot.elf"), w(build / "gen" / "ppu")};
    // Each module becomes a pair of arguments, --module and its path among the files import wrote,
    // so import has to run first.
    for (const char* m : vkx::inputs::kModules) {
      args.push_back(L"--module");
      args.push_back(w(prepared / "lle" / (std::string(m) + ".elf")));
    }
    for (const wchar_t* f : {L"--hooks", L"--patches"}) {
      args.push_back(f);
      args.push_back(w(c.src / "data" / (std::wstring(f) == L"--hooks" ? "ppu_hooks.txt" : "ppu_patches.txt")));
    }
    return tool(build / "vkmr-recomp.exe", args);
  }
  Ran spu() const {
    const Ran r = tool(build / "vkmr-prep.exe", {L"spu-records", L"--manifest", w(c.src / "data" / "spu_manifest.txt"),
                                                 L"--out", w(c.data / "spu_cache"), w(prepared)});
    // The second program reads the records the first one writes, so a failure ends here and the
    // caller sees the output that explains it.
    if (r.code != 0) return r;
    return tool(build / "vkmr-spurecomp.exe", {w(build / "gen" / "spu"), w(c.data / "spu_cache")});
  }

  // Everything of a first Set up after the download; "" when all went well.
  std::string all() const {
    // The braces run all seven steps in this order before the loop looks at the first result, so a
    // failure does not stop the later steps; the output of the earliest failure is returned.
    // Configure comes twice because the game's target appears only once the generated sources
    // exist.
    for (const Ran& r : {configure(), build_tools(), import(), recomp(), spu(), configure(), build_game()})
      if (r.code != 0) return r.out;
    return {};
  }
};

// Keeps the lines that start with "[", such as "[1/14] importing EBOOT.elf", and leaves out the
// messages between them.
std::vector<std::string> progress_lines(const Ran& r) {
  std::vector<std::string> v;
  for (const std::string& l : r.lines())
    if (l.size() > 3 && l[0] == '[') v.push_back(l);
  return v;
}

TEST(StandIns, TheToolArchivesHaveTheShapesOfTheirRows) {
  Site s;
  ASSERT_EQ(s.port.tools.size(), 3u);
  const std::string rows = text_of(s.c.src / "data" / "toolchain.txt");
  for (const testbed::ToolArchive& t : s.port.tools) {
    EXPECT_NE(rows.find(t.row() + "\n"), std::string::npos) << t.name;
    // The address is built from the archive's file name alone.
    EXPECT_EQ(t.url, "https://localhost:8443/" + t.file);
    EXPECT_EQ(t.sha256, vkx::crypto::sha256_file_hex(vkx::utf8_of(t.archive))) << t.name;
    EXPECT_TRUE(fs::is_regular_file(s.tools / vkx::path_of_utf8(t.check))) << t.name;
  }
  EXPECT_TRUE(fs::is_regular_file(s.tools / "llvm-mingw-20260908-ucrt-x86_64" / "bin" / "clang++.exe"));
  EXPECT_TRUE(fs::is_regular_file(s.tools / "llvm-mingw-20260908-ucrt-x86_64" / "bin" / "clang.exe"));
  EXPECT_TRUE(fs::is_regular_file(s.cmake()));
  EXPECT_TRUE(fs::is_regular_file(s.tools / "ninja" / "ninja.exe"));
  // The same options give the same archives.
  testbed::TempDir again("vkmr-standin");
  const auto tools = testbed::make_tool_archives(again.path());
  // Built in another folder, the archives must still have the same digests, because the rows in
  // toolchain.txt name them: neither the place nor the time of making may get into the bytes.
  for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i].sha256, s.port.tools[i].sha256);
}

TEST(StandIns, SetUpsCommandLinesBuildTheGame) {
  Site s;
  const Ran configured = s.configure();
  ASSERT_EQ(configured.code, 0) << configured.out;
  EXPECT_TRUE(configured.has("-- Build files have been written to: " + vkx::utf8_of(s.fwd(s.build))));
  const Ran tools = s.build_tools();
  ASSERT_EQ(tools.code, 0) << tools.out;
  EXPECT_EQ(progress_lines(tools).size(), 6u) << tools.out;
  EXPECT_EQ(progress_lines(tools).back(), "[6/6] Linking CXX executable vkmr-spurecomp.exe");
  for (const char* exe : {"vkmr-prep.exe", "vkmr-recomp.exe", "vkmr-spurecomp.exe"})
    EXPECT_TRUE(fs::is_regular_file(s.build / exe)) << exe;
  EXPECT_TRUE(s.build_game().has("ninja: error: unknown target 'vkmr'")) << "no game before the translated code";

  const Ran imported = s.import();
  ASSERT_EQ(imported.code, 0) << imported.out;
  EXPECT_TRUE(launcher::outputs_present(s.c, launcher::kImport));
  EXPECT_EQ(progress_lines(imported).front(), "[1/14] importing EBOOT.elf");
  // import writes the module under another ending but with unchanged content.
  EXPECT_EQ(vkx::read_file(s.prepared / "lle" / "libsre.elf"), vkx::read_file(s.world.files / "libsre.prx"));
  const Ran translated = s.recomp();
  ASSERT_EQ(translated.code, 0) << translated.out;
  EXPECT_TRUE(launcher::outputs_present(s.c, launcher::kRecompile));
  const Ran spu = s.spu();
  ASSERT_EQ(spu.code, 0) << spu.out;
  EXPECT_TRUE(launcher::outputs_present(s.c, launcher::kSpu));
  // This second configure finds the translated code and adds the target that was unknown above.
  EXPECT_EQ(s.configure().code, 0);
  const Ran game = s.build_game();
  ASSERT_EQ(game.code, 0) << game.out;
  EXPECT_TRUE(fs::is_regular_file(launcher::Setup::game_exe(s.c)));
  EXPECT_EQ(progress_lines(game).back().substr(0, 1), "[");
  EXPECT_NE(game.last().find("Linking CXX executable vkmr.exe"), std::string::npos) << game.last();

  // Again with nothing changed: nothing is rewritten and nothing rebuilt.
  const u64 manifest = ticks_of(s.prepared / "manifest.txt"), functab = ticks_of(s.build / "gen" / "ppu" / "ppu_functab.cpp");
  EXPECT_TRUE(s.import().has("imported 14 files, 0 changed"));
  EXPECT_TRUE(s.recomp().has("translated 16 files, 0 changed"));
  EXPECT_EQ(ticks_of(s.prepared / "manifest.txt"), manifest);
  EXPECT_EQ(ticks_of(s.build / "gen" / "ppu" / "ppu_functab.cpp"), functab);
  EXPECT_EQ(s.configure().code, 0);
  EXPECT_EQ(s.build_game().last(), "ninja: no work to do.");
}

TEST(StandIns, AChangedModuleIsCheckedAndRebuildsOnlyWhatDependsOnIt) {
  Site s;
  // Comparing with "" makes a failure print the output of the step that failed.
  ASSERT_EQ(s.all(), "");
  // The 4.89 decryption of libsre: another digest than the tested one.
  testbed::write_bytes(s.world.files / "libsre.prx", testbed::module_prx("libsre", testbed::Sizes::small(), 1, "4.89"));
  const Ran refused = s.import();
  EXPECT_EQ(refused.code, 1);
  // rfind with position 0 tests only the start of the line, which leaves the digest after it out
  // of the comparison.
  EXPECT_EQ(refused.last().rfind("error: libsre.prx does not match the tested game (sha256 ", 0), 0u) << refused.last();

  // Stays set until the end of the test, so the later steps run with it as well.
  ScopedEnv allow(L"VKMR_ALLOW_UNVERIFIED", L"1");
  const Ran imported = s.import();
  ASSERT_EQ(imported.code, 0) << imported.out;
  EXPECT_NE(imported.out.find("warning: libsre.prx is not the tested version"), std::string::npos);
  // One changed module changes one of the 16 translated files.
  EXPECT_TRUE(s.recomp().has("translated 16 files, 1 changed"));
  EXPECT_EQ(s.configure().code, 0);
  const Ran game = s.build_game();
  // Exactly two steps: the one source that changed and the link that depends on it. A third line
  // would mean that an unchanged file had been touched.
  EXPECT_EQ(progress_lines(game), (std::vector<std::string>{
                                      "[1/2] Building CXX object CMakeFiles/vkmr.dir/gen/ppu/ppu_libsre.cpp.obj",
                                      "[2/2] Linking CXX executable vkmr.exe"}))
      << game.out;
}

TEST(StandIns, BuildToolsFailAsTheRealOnesDo) {
  Site s;
  // Without the tools on PATH there is no compiler.
  Ran r = s.tool(s.cmake(), {L"-S", s.fwd(s.c.src), L"-B", s.fwd(s.build), L"-G", L"Ninja"}, false);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.has("  is not a full path and was not found in the PATH.")) << r.out;
  // Another generator, no sources.
  r = s.tool(s.cmake(), {L"-S", s.fwd(s.c.src), L"-B", s.fwd(s.build), L"-G", L"Unix Makefiles"});
  EXPECT_TRUE(r.code == 1 && r.has("CMake Error: Could not create named generator Unix Makefiles")) << r.out;
  r = s.tool(s.cmake(), {L"-S", s.fwd(s.tmp / "empty"), L"-B", s.fwd(s.build), L"-G", L"Ninja"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.last().rfind("CMake Error: The source directory", 0), 0u) << r.out;

  // A build folder moved elsewhere keeps a cache that names its old place.
  ASSERT_EQ(s.configure().code, 0);
  const fs::path moved = s.tmp / "moved";
  fs::rename(s.build, moved);
  r = s.tool(s.cmake(), {L"-S", s.fwd(s.c.src), L"-B", s.fwd(moved), L"-G", L"Ninja"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.last().rfind("CMake Error: The current CMakeCache.txt directory", 0), 0u) << r.out;
  // Only the cache ties the folder to its old place, so removing that one file is enough and the
  // rest may stay.
  fs::remove(moved / "CMakeCache.txt");
  EXPECT_EQ(s.tool(s.cmake(), {L"-S", s.fwd(s.c.src), L"-B", s.fwd(moved), L"-G", L"Ninja"}).code, 0)
      << "a cleared cache configures again";
  fs::rename(moved, s.build);
  // The cache now names the "moved" folder, so it has to go again before configure can work in the
  // original place.
  fs::remove(s.build / "CMakeCache.txt");

  // A source that does not compile: ninja's FAILED, then the compiler's error line last of all.
  ASSERT_EQ(s.configure().code, 0);
  testbed::write_string(s.c.src / "src" / "tools" / "prep" / "main.cpp", "int x;\n#error the stand-in breaks\n");
  r = s.build_tools();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.has("FAILED: CMakeFiles/vkmr-prep.dir/src/tools/prep/main.cpp.obj")) << r.out;
  EXPECT_TRUE(r.has(vkx::utf8_of(s.fwd(s.c.src)) + "/src/tools/prep/main.cpp:2:2: error: error the stand-in breaks")) << r.out;
  EXPECT_EQ(r.last(), "ninja: build stopped: subcommand failed.");
}

TEST(StandIns, FaultSwitches) {
  Site s;
  ASSERT_EQ(s.configure().code, 0);
  ASSERT_EQ(s.build_tools().code, 0);
  const fs::path prep = s.build / "vkmr-prep.exe";
  // The last folder does not exist on purpose. A run that no switch stops gets as far as opening
  // manifest.txt there and fails, which tells it apart from a run that was stopped.
  const std::vector<std::wstring> records{L"spu-records", L"--manifest", w(s.c.src / "data" / "spu_manifest.txt"),
                                          L"--out", w(s.c.data / "spu_cache"), w(s.tmp / "nothing prepared")};
  struct Case {
    const wchar_t* faults;
    int code;
    std::string out;  // exact; "*" followed by text: the output ends with it
  } cases[] = {
      {L"vkmr-prep=fail", 1, "error: vkmr-prep failed as the testbed asked\n"},
      {L"vkmr-prep.spu-records=fail:no records today", 1, "error: no records today\n"},
      {L"vkmr-prep.import=fail", 1, "*cannot open " + vkx::utf8_of(s.tmp / "nothing prepared" / "manifest.txt") + "\n"},
      {L"vkmr-prep=exit:2", 2, ""},
      {L"vkmr-prep=say:a\\r\\nb\\n\\rc\\x2c d,exit:0", 0, "a\r\nb\n\rc, d"},
      {L"ninja=fail;vkmr-prep=say:first\\n;vkmr-prep=say:second\\n,exit:3", 3, "first\nsecond\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv faults(testbed::faults::kFaultsVar, c.faults);
    const Ran r = s.tool(prep, records);
    EXPECT_EQ(r.code, c.code) << vkx::utf8_of(c.faults) << ": " << r.out;
    // The length is compared before substr because the subtraction is unsigned and would wrap for
    // output shorter than expected. The 1 taken off is the "*" itself.
    if (c.out.rfind("*", 0) == 0)
      EXPECT_TRUE(r.out.size() >= c.out.size() - 1 && r.out.substr(r.out.size() - (c.out.size() - 1)) == c.out.substr(1))
          << vkx::utf8_of(c.faults) << ": " << r.out;
    else
      EXPECT_EQ(r.out, c.out) << vkx::utf8_of(c.faults);
  }

  // The switches from a file named by "@", and many lines fast.
  testbed::write_string(s.tmp / "faults.txt", "# a comment\nvkmr-prep = lines:20000 , exit:0\n");
  {
    ScopedEnv faults(testbed::faults::kFaultsVar, L"@" + w(s.tmp / "faults.txt"));
    const Ran r = s.tool(prep, records);
    EXPECT_EQ(r.code, 0);
    const auto lines = r.lines();
    // The full count shows that no line is lost when the tool exits right after writing far more
    // than a pipe holds at once.
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines.back(), "line 20000");
  }

  // A grandchild holds the output after the tool ended; the trace names both.
  const fs::path trace = s.tmp / "trace.txt";
  {
    // The tool starts a grandchild that holds the output for 1500 ms, sleeps 200 ms itself and
    // exits. exit_ms should therefore be near 200 and closed_ms near 1500.
    ScopedEnv faults(testbed::faults::kFaultsVar, L"vkmr-prep=grandchild:1500,sleep:200,exit:0");
    ScopedEnv tracing(testbed::faults::kTraceVar, w(trace));
    const Ran r = s.tool(prep, records);
    EXPECT_EQ(r.code, 0);
    EXPECT_GE(r.exit_ms, 200);
    // 1400 leaves 100 ms of slack below the 1500 asked for.
    EXPECT_GE(r.closed_ms, 1400) << "the grandchild inherited the output";
    EXPECT_LT(r.exit_ms, r.closed_ms);
  }
  const std::string traced = text_of(trace);
  EXPECT_NE(traced.find(" vkmr-prep spu-records --manifest "), std::string::npos) << traced;
  // The grandchild writes its own trace line, with the hold time as its argument.
  EXPECT_NE(traced.find(" hold --testbed-hold 1500\n"), std::string::npos) << traced;
}

}  // namespace
