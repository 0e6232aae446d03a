// The testbed's stand-in emulator and its synthetic update file: what Prepare files relies on
// (the update file's version entry, --help, --installfw with its windows, --decrypt), and each
// of its switches. The stand-in is driven as the player would: its windows are found by title
// among the process's visible windows and their buttons pressed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/inputs.h"
#include "known_inputs.h"
#include "rpcs3.h"
#include "testbed.h"

namespace fs = std::filesystem;
namespace emu = testbed::rpcs3;
using namespace std::chrono_literals;

namespace {

// The player's folder, the update file and the expected bytes are all built with these sizes, so
// they can be compared byte for byte. An expectation built with other sizes would not match what
// was installed.
const testbed::Sizes kSizes = testbed::Sizes::small();

// ---- Driving the stand-in ------------------------------------------------------------------

bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  // The condition is tested before the clock, so it runs at least once even with a limit of zero,
  // and once more after the last sleep. Something that comes true during that sleep still counts.
  // The steady clock keeps the limit unaffected by changes of the system time.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Each wide character is cut down to one byte, which serves for trace and failure messages but not
// for comparing titles.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }  // ASCII only

// What must not happen is given this long to happen anyway.
constexpr auto kQuiet = 500ms;

// Quotes one argument so that the usual Windows command line parsing gives it back unchanged. An
// argument without blanks, tabs or quotes goes in as it is. An empty one becomes a pair of quotes,
// since it would otherwise vanish from the command line.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // The length of the run of backslashes just before the current character. Backslashes are
  // special only in front of a quote, so they are copied singly at first and made up for when a
  // quote follows.
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    // Before a quote the run already copied is doubled and one more backslash escapes the quote
    // itself. For one backslash and a quote, one is already in the output and two are added, so
    // three precede the quote, which parses back to one backslash and a literal quote.
    if (c == L'\\') ++slashes;
    else if (c == L'"') out.append(slashes + 1, L'\\'), slashes = 0;
    else slashes = 0;
    out += c;
  }
  // The closing quote follows next, so a run at the end is doubled here. A folder path ending in
  // one backslash would otherwise escape that quote and swallow the arguments behind it.
  out.append(slashes, L'\\');
  return out + L"\"";
}

// Sets VKMR_TESTBED_FAULTS for the stand-ins started in a scope.
struct Switches {
  explicit Switches(const std::wstring& value) { SetEnvironmentVariableW(L"VKMR_TESTBED_FAULTS", value.c_str()); }
  // Removes the variable instead of restoring an earlier value, so two of these must not be alive
  // at once: the inner one would also end the outer one's setting.
  ~Switches() { SetEnvironmentVariableW(L"VKMR_TESTBED_FAULTS", nullptr); }
  Switches(const Switches&) = delete;
  Switches& operator=(const Switches&) = delete;
};

// One start of the stand-in; ended when dropped if it still runs. With `capture` its standard
// output and error are collected until it ends (run()).
class Emu {
 public:
  // Starts the process and its reader thread. A failed start does not throw: process_ stays null,
  // started() is false, wait_exit() gives nothing and the output is empty.
  Emu(const fs::path& exe, const std::vector<std::wstring>& args) {
    std::wstring cmd = quote(exe.wstring());
    for (const std::wstring& a : args) cmd += L" " + quote(a);
    // Makes both pipe ends inheritable, which the child needs for the writing end. The reading end
    // is taken out again below.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    CreatePipe(&rd, &wr, &sa, 0);
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = wr;
    PROCESS_INFORMATION pi{};
    // Handles must be inherited or the child could not write to the pipe. The command line is
    // passed as a writable buffer because CreateProcessW may modify it. The null environment hands
    // down this process's own, with the switches in it, and the working folder is the
    // executable's.
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, exe.parent_path().c_str(), &si,
                       &pi)) {
      // Only the process handle is needed; it stays open until the destructor so that the exit
      // code can be asked for at any time, also after the end.
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
    }
    // This process must give up its own writing end, or ReadFile would never report the end of the
    // pipe and joining the reader would hang. After a failed start it was the last one, so the
    // reader finishes at once.
    CloseHandle(wr);
    // The output is drained all along, so that the stand-in never blocks on a full pipe.
    reader_ = std::thread([this, rd] {
      // From here the thread owns the reading end and is the only one to touch out_. That is why
      // output() joins it before returning the text, with no lock.
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) out_.append(buf, n);
      CloseHandle(rd);
    });
  }
  // Tests declare the Emu after the folder it runs in, so it is destroyed first and the process is
  // gone before the folder's own cleanup.
  ~Emu() {
    if (process_ && !wait_exit(0ms)) {
      // Termination is asynchronous, so the wait that follows is what makes sure the process has
      // really ended. Its end also closes the pipe's writing end, which lets the join below
      // return.
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    if (reader_.joinable()) reader_.join();
    if (process_) CloseHandle(process_);
  }
  Emu(const Emu&) = delete;
  Emu& operator=(const Emu&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = 20s) {
    if (!process_ || WaitForSingleObject(process_, DWORD(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  // The output, once the process has ended.
  std::string output() {
    if (reader_.joinable()) reader_.join();
    return out_;
  }
  std::vector<emu::Window> windows() const { return emu::windows_of(pid_); }
  HWND window(const std::wstring& part) const { return emu::window_titled(pid_, part); }
  // Returns null when no such window came within the limit, so callers assert on the result before
  // they press or read anything.
  HWND wait_window(const std::wstring& part, std::chrono::milliseconds limit = 20s) const {
    HWND found = nullptr;
    poll([&] { return (found = window(part)) != nullptr; }, limit);
    return found;
  }
  bool wait_gone(HWND w) const {
    return poll([&] { return !IsWindow(w) || !IsWindowVisible(w); });
  }
  // Closes the main window as its title bar does; the exit code.
  std::optional<DWORD> close_main() {
    // Posting returns at once, so the wait for the exit does the waiting. Without a main window
    // nothing is sent, and the result is empty unless the process ends by itself; an empty result
    // never equals the 0 that tests expect.
    if (HWND main = window(emu::kMainTitle)) PostMessageW(main, WM_CLOSE, 0, 0);
    return wait_exit();
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::thread reader_;
  std::string out_;
};

struct Ran {
  // Stays at this value when the process did not start or end in time. The tests expect 0 or 1
  // from run(), so neither is mistaken for a real result.
  DWORD code = 0xFFFF;
  std::string out;
};
Ran run(const fs::path& exe, const std::vector<std::wstring>& args) {
  Emu e(exe, args);
  Ran r;
  if (const auto code = e.wait_exit()) r.code = *code;
  r.out = e.output();
  return r;
}

std::vector<u8> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string text_of(const fs::path& p) {
  const auto b = slurp(p);
  return std::string(b.begin(), b.end());
}

// Lists files only, as paths relative to the folder with forward slashes, so the size of the set
// is the number of files and empty folders do not count. With the error code, a folder that does
// not exist gives an empty set and no exception.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).generic_string());
  return out;
}

// A player's RPCS3 with the private copy's settings (as Prepare files writes them) and an
// update file beside it.
struct Place {
  // The members are initialised in this order and each builds on those before it, so tmp has to
  // stay first. The blanks in both folder names put the quoting of the command line to use in
  // every install test.
  testbed::TempDir tmp{"vkmr-emu"};
  emu::Folder rpcs3 = emu::make_folder(tmp / "rpcs3 copy", kSizes);
  fs::path pup = tmp / "update files" / "PS3UPDAT.PUP";
  fs::path flash = rpcs3.dir / "dev_flash";
  fs::path external = flash / "sys" / "external";
  explicit Place(const std::string& version = "4.93", bool private_settings = true) {
    emu::make_pup(pup, kSizes, testbed::kDefaultSeed, version);
    if (private_settings) testbed::write_string(rpcs3.dir / "GuiConfigs" / "CurrentSettings.ini", emu::rpcs3_settings());
  }
  std::vector<std::wstring> installfw() const { return {L"--allow-any-location", L"--installfw", pup.wstring()}; }
  std::string log() const { return text_of(rpcs3.dir / "log" / "RPCS3.log"); }
  // The installs that stop halfway leave other files without this one, so it tells a finished
  // install from one merely begun.
  bool installed() const { return fs::exists(flash / "vsh" / "etc" / "version.txt"); }
};

// ---- The update file -----------------------------------------------------------------------

// The version an update file declares, read as the launcher reads it: big-endian, the magic,
// the entry count at 24, entries of 32 bytes from 48, the one with identifier 0x100 holding
// the text, of which at most 16 bytes count; line ends, blanks and zero bytes at its end go.
std::string declared_version(const std::vector<u8>& f) {
  // Does no bounds check of its own. The size test before the loop covers the header and the one
  // at the top of the loop covers each entry.
  auto be64 = [&](std::size_t at) {
    u64 v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | f[at + i];
    return v;
  };
  // The length is given to the string explicitly because the magic ends in zero bytes, which a
  // plain literal would drop. Every failure in this function gives an empty string, which equals
  // no version.
  if (f.size() < 48 || std::string(f.begin(), f.begin() + 8) != std::string("SCEUF\0\0\0", 8)) return {};
  // Entry 0 starts at 48, entry 1 at 80. The bound of 64 keeps a nonsensical count from making the
  // loop run on.
  for (u64 i = 0; i < be64(24) && i < 64; ++i) {
    const std::size_t e = std::size_t(48 + 32 * i);
    if (e + 32 > f.size()) return {};
    if (be64(e) != 0x100) continue;
    // Within an entry the identifier is at 0, the payload's offset at 8 and its length at 16, each
    // eight bytes long.
    const u64 at = be64(e + 8), len = std::min<u64>(be64(e + 16), 16);
    if (at + len > f.size()) return {};
    std::string v(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + len));
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ' || v.back() == '\0')) v.pop_back();
    return v;
  }
  return {};
}

TEST(EmuStandin, UpdateFileDeclaresItsVersion) {
  for (const std::string version : {"4.93", "4.89"}) {
    SCOPED_TRACE(version);
    const std::vector<u8> pup = emu::pup_bytes(kSizes, testbed::kDefaultSeed, version);
    EXPECT_EQ(declared_version(pup), version);
    EXPECT_EQ(emu::read_pup(pup).version, version);
    // A large one (as real files are) says the same.
    const std::vector<u8> big = emu::pup_bytes(kSizes, testbed::kDefaultSeed, version, 3 << 20);
    EXPECT_GE(big.size(), pup.size() + (3 << 20));
    EXPECT_EQ(declared_version(big), version);
  }
  // A damaged payload is noticed by the stand-in's own digests.
  std::vector<u8> damaged = emu::pup_bytes(kSizes);
  // One flipped bit, 40 bytes before the end, lies in the payload and not in the version entry. So
  // the version still reads as 4.93 while read_pup, which checks the digests, throws.
  damaged[damaged.size() - 40] ^= 1;
  EXPECT_EQ(declared_version(damaged), "4.93");
  EXPECT_THROW(emu::read_pup(damaged), std::runtime_error);
}

// ---- --help --------------------------------------------------------------------------------

// The options, taken from each line as Prepare files takes them: from the first "--" up to a
// blank, "<" or ",".
std::set<std::string> options_of(const std::string& out) {
  std::set<std::string> found;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const auto dash = line.find("--");
    if (dash == std::string::npos) continue;
    // The carriage return is among the stops because lines may end in CR LF and only the LF was
    // cut off. A line such as "--installfw <path>" gives "--installfw". With no stop character the
    // count is huge and substr takes the rest of the line.
    found.insert(line.substr(dash, line.find_first_of(" <,\r", dash) - dash));
  }
  return found;
}

TEST(EmuStandin, HelpListsItsOptions) {
  const std::set<std::string> all = {"--help", "--allow-any-location", "--installfw", "--decrypt"};
  struct Case {
    const wchar_t* switches;
    const char* missing;
  } cases[] = {{L"", nullptr},
               {L"rpcs3=nodecrypt", "--decrypt"},
               {L"rpcs3.help=noinstallfw", "--installfw"},
               {L"rpcs3=noallow", "--allow-any-location"}};
  testbed::TempDir tmp("vkmr-emu");
  const emu::Folder f = emu::make_folder(tmp / "rpcs3", kSizes);
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.switches));
    // The cases use both forms of a switch, the general "rpcs3=" and the one naming a single mode
    // such as "rpcs3.help=", and both must work.
    Switches s(c.switches);
    const Ran r = run(f.exe, {L"--help"});
    EXPECT_EQ(r.code, 0u);
    std::set<std::string> want = all;
    if (c.missing) want.erase(c.missing);
    EXPECT_EQ(options_of(r.out), want) << r.out;
  }
  // The prepared folder comes with a log that begins like this. Finding it unchanged at its start
  // after all four runs shows that --help did not begin a new log.
  EXPECT_EQ(text_of(f.dir / "log" / "RPCS3.log").rfind("[0.000] the player's own log", 0), 0u)
      << "--help starts nothing else";
}

TEST(EmuStandin, AnOptionItLacksStopsIt) {
  testbed::TempDir tmp("vkmr-emu");
  const emu::Folder f = emu::make_folder(tmp / "rpcs3", kSizes);
  testbed::make_encrypted_modules(tmp / "stage", kSizes);
  const fs::path sprx = tmp / "stage" / "libsre.sprx";
  {
    Switches s(L"rpcs3=nodecrypt");
    const Ran r = run(f.exe, {L"--allow-any-location", L"--decrypt", sprx.wstring()});
    EXPECT_EQ(r.code, 1u);
    EXPECT_NE(r.out.find("unknown option --decrypt"), std::string::npos) << r.out;
  }
  const Ran r = run(f.exe, {L"--no-such-option"});
  EXPECT_EQ(r.code, 1u);
  EXPECT_NE(r.out.find("unknown option --no-such-option"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(tmp / "stage" / "libsre.prx"));
}

// ---- --installfw ---------------------------------------------------------------------------

TEST(EmuStandin, InstallfwAsksThenFillsDevFlash) {
  Place p;
  Emu e(p.rpcs3.exe, p.installfw());
  ASSERT_TRUE(e.started());
  HWND installer = e.wait_window(emu::kInstallerTitle);
  ASSERT_TRUE(installer);
  EXPECT_EQ(emu::control_text(installer), L"Install firmware: " + p.pup.wstring() + L"?");
  // Beside the question only the main window, titled "RPCS3 " and its version; the device
  // folders are there, still empty.
  std::vector<std::wstring> titles;
  for (const emu::Window& w : e.windows()) titles.push_back(w.title);
  EXPECT_EQ(titles.size(), 2u);
  HWND main = e.window(L"RPCS3 0.");
  ASSERT_TRUE(main);
  EXPECT_NE(main, installer);
  // The folders are created at the start but filled only after Yes, so an existing dev_flash does
  // not mean that anything was installed.
  EXPECT_TRUE(fs::is_directory(p.flash) && fs::is_empty(p.flash));
  EXPECT_TRUE(fs::is_directory(p.rpcs3.dir / "dev_hdd0"));

  emu::press(installer, IDYES);
  // The game window comes after the files are written, so waiting for it is also waiting for the
  // end of the install. With the private settings no message has to be closed in between.
  HWND game = e.wait_window(L"FPS:");
  ASSERT_TRUE(game) << p.log();
  EXPECT_TRUE(IsIconic(game)) << "GSFrame's visibility is Minimized";
  EXPECT_FALSE(IsWindow(installer));
  for (const char* m : vkx::inputs::kModules)
    EXPECT_EQ(slurp(p.external / (std::string(m) + ".sprx")),
              testbed::encrypt(testbed::module_prx(m, kSizes, testbed::kDefaultSeed)))
        << m;
  for (const char* pic : {"flashATRAC.pic", "flashMP3.pic"})
    EXPECT_EQ(slurp(p.external / pic), testbed::pic_file(pic, kSizes, testbed::kDefaultSeed)) << pic;
  // The compared part is 17 characters long: "release:" has 8, "04.9300" has 7, then a colon and
  // the line end. The version 4.93 is written there with a leading zero and four decimals.
  EXPECT_EQ(text_of(p.flash / "vsh" / "etc" / "version.txt").substr(0, 17), "release:04.9300:\n");
  // Eleven modules, two .pic files and version.txt, 14 files in all. The test of the halfway error
  // uses the same total as its upper bound.
  EXPECT_EQ(names_in(p.flash).size(), 11u + 2u + 1u);
  // What a player's RPCS3 holding 4.93 has is the same.
  testbed::TempDir other("vkmr-emu");
  const emu::Folder held = emu::make_folder(other / "rpcs3", kSizes, testbed::kDefaultSeed, "4.93");
  for (const std::string& name : names_in(p.flash))
    EXPECT_EQ(slurp(p.flash / name), slurp(held.dir / "dev_flash" / name)) << name;

  const std::string log = p.log();
  EXPECT_NE(log.find("main_window/infoBoxEnabledWelcome=false"), std::string::npos) << log;
  EXPECT_NE(log.find("installed system software 4.93"), std::string::npos) << log;
  EXPECT_EQ(e.close_main(), 0u);
}

// While the question is open the update file is not read; once answered, all of it is. (Wine
// counts no process's reads, so the stand-in's log tells.)
TEST(EmuStandin, ReadsTheUpdateFileOnlyOnceAnswered) {
  Place p;
  // Replaces the update file that Place made by one with 3 MiB more in it. The size logged below
  // is compared with that of the whole file.
  emu::make_pup(p.pup, kSizes, testbed::kDefaultSeed, "4.93", 3ull << 20);
  Emu e(p.rpcs3.exe, p.installfw());
  HWND installer = e.wait_window(emu::kInstallerTitle);
  ASSERT_TRUE(installer);
  EXPECT_EQ(p.log().find("read the update file"), std::string::npos);
  emu::press(installer, IDYES);
  ASSERT_TRUE(e.wait_window(L"FPS:")) << p.log();
  EXPECT_NE(p.log().find("read the update file (" + std::to_string(fs::file_size(p.pup)) + " bytes)"),
            std::string::npos)
      << p.log();
  EXPECT_EQ(e.close_main(), 0u);
}

TEST(EmuStandin, InstallsTheVersionOfItsFile) {
  Place p("4.89");
  // Switches are separated by commas. The first answers the question in the player's place, the
  // second leaves out the game window, so the test polls for version.txt instead.
  Switches s(L"rpcs3.installfw=yes:0,nogame");
  Emu e(p.rpcs3.exe, p.installfw());
  ASSERT_TRUE(poll([&] { return p.installed(); })) << p.log();
  EXPECT_EQ(text_of(p.flash / "vsh" / "etc" / "version.txt"), emu::version_txt("4.89"));
  EXPECT_EQ(emu::version_txt("4.89").substr(0, 17), "release:04.8900:\n");
  EXPECT_EQ(slurp(p.external / "libsre.sprx"), testbed::encrypt(testbed::module_prx("libsre", kSizes, 1, "4.89")));
  EXPECT_TRUE(poll([&] { return !e.window(emu::kInstallerTitle); }));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_FALSE(e.window(L"FPS:")) << "nogame";
  EXPECT_FALSE(e.wait_exit(0ms));
  EXPECT_EQ(e.close_main(), 0u);
}

// Every way the question ends without Yes: nothing is installed and the stand-in stays idle
// with its main window until that is closed.
TEST(EmuStandin, QuestionNotAnsweredYesInstallsNothing) {
  struct Case {
    const char* name;
    const wchar_t* switches;
    int press;  // the player's button; IDCANCEL: closes the window; 0: the switch answers
    const char* logged;
  } cases[] = {
      {"player No", L"", IDNO, "answered No"},
      {"player closes", L"", IDCANCEL, "question was closed"},
      {"switch no", L"rpcs3.installfw=no:0", 0, "answered No"},
      {"switch close", L"rpcs3=close:200", 0, "question was closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place p;
    Switches s(c.switches);
    Emu e(p.rpcs3.exe, p.installfw());
    // When the switch answers, the question may be gone before a poll sees it, so these cases skip
    // the window and rely on the log line below.
    if (c.press) {
      HWND installer = e.wait_window(emu::kInstallerTitle);
      ASSERT_TRUE(installer);
      if (c.press == IDCANCEL) PostMessageW(installer, WM_CLOSE, 0, 0);
      else emu::press(installer, c.press);
      EXPECT_TRUE(e.wait_gone(installer));
    }
    // The log line is the one sign that all four cases share. Only after it does the quiet time
    // start, so a late install would still be caught.
    ASSERT_TRUE(poll([&] { return p.log().find(c.logged) != std::string::npos; })) << p.log();
    EXPECT_FALSE(e.window(emu::kInstallerTitle));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(fs::is_empty(p.flash));
    EXPECT_FALSE(e.wait_exit(0ms)) << "idle, not ended";
    EXPECT_TRUE(e.window(emu::kMainTitle));
    EXPECT_EQ(e.close_main(), 0u);
  }
}

TEST(EmuStandin, ErrorHalfwayThenNothing) {
  Place p;
  // Sixty bytes with a comma, which the switch writes as \x2c.
  const std::wstring title = L"An error title of sixty bytes, longer than a title is shown.";
  Switches s(L"rpcs3.installfw=yes:0,error:An error title of sixty bytes\\x2c longer than a title is shown.");
  Emu e(p.rpcs3.exe, p.installfw());
  HWND error = e.wait_window(title);
  ASSERT_TRUE(error) << p.log();
  EXPECT_EQ(emu::control_text(error).rfind(L"The system software could not be installed", 0), 0u);
  EXPECT_FALSE(e.window(emu::kInstallerTitle));
  EXPECT_FALSE(p.installed());
  // Somewhere from 1 to 13 of the 14 files must exist when the error shows. The exact number is
  // kept to prove that closing the message does not resume the install.
  const std::size_t made = names_in(p.flash).size();
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, 14u);
  emu::press(error, IDOK);
  EXPECT_TRUE(e.wait_gone(error));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(names_in(p.flash).size(), made) << "nothing more happens";
  EXPECT_FALSE(e.wait_exit(0ms));
  EXPECT_EQ(e.close_main(), 0u);
}

TEST(EmuStandin, StallLeavesTheInstallHalfDone) {
  Place p;
  // The number is how many files are written before the install stops. The installer window still
  // goes away, so from outside only the missing files and the absent game window tell.
  Switches s(L"rpcs3.installfw=stall:3");
  Emu e(p.rpcs3.exe, p.installfw());
  HWND installer = e.wait_window(emu::kInstallerTitle);
  ASSERT_TRUE(installer);
  emu::press(installer, IDYES);
  EXPECT_TRUE(e.wait_gone(installer));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(names_in(p.flash).size(), 3u);
  EXPECT_FALSE(p.installed());
  EXPECT_FALSE(e.wait_exit(0ms));
  EXPECT_EQ(e.close_main(), 0u);
}

TEST(EmuStandin, DamagedUpdateFileEndsInAnError) {
  struct Case {
    const char* name;
    std::size_t at;  // the byte flipped, from the end when above the header
  } cases[] = {{"not an update file", 0}, {"damaged payload", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place p;
    std::vector<u8> bytes = slurp(p.pup);
    // An offset of 0 stands for the very first byte, which breaks the magic; 40 counts back from
    // the end into the payload. Both must end in the error before a single file is written.
    bytes[c.at ? bytes.size() - c.at : 0] ^= 1;
    testbed::write_bytes(p.pup, bytes);
    Switches s(L"rpcs3=yes:0");
    Emu e(p.rpcs3.exe, p.installfw());
    HWND error = e.wait_window(emu::kErrorTitle);
    ASSERT_TRUE(error) << p.log();
    EXPECT_FALSE(e.window(emu::kInstallerTitle));
    EXPECT_TRUE(fs::is_empty(p.flash));
    PostMessageW(error, WM_CLOSE, 0, 0);
    EXPECT_TRUE(e.wait_gone(error));
    EXPECT_FALSE(e.wait_exit(0ms));
    EXPECT_EQ(e.close_main(), 0u);
  }
}

TEST(EmuStandin, NoaskInstallsWithoutAQuestion) {
  Place p;
  Switches s(L"rpcs3.installfw=noask");
  Emu e(p.rpcs3.exe, p.installfw());
  HWND installer = e.wait_window(emu::kInstallerTitle);
  ASSERT_TRUE(installer);
  // The installer window does appear under its usual title but has no Yes button, so finding the
  // title alone does not mean that there is a question to answer.
  EXPECT_FALSE(GetDlgItem(installer, IDYES));
  ASSERT_TRUE(e.wait_window(L"FPS:")) << p.log();
  EXPECT_TRUE(p.installed());
  EXPECT_EQ(p.log().find("install question"), std::string::npos);
  EXPECT_EQ(e.close_main(), 0u);
}

TEST(EmuStandin, BlinkingWindowGoesByItself) {
  Place p;
  Switches s(L"rpcs3=blink:300");
  Emu e(p.rpcs3.exe, p.installfw());
  HWND blink = e.wait_window(emu::kBlinkTitle);
  ASSERT_TRUE(blink);
  EXPECT_FALSE(e.window(emu::kInstallerTitle)) << "it comes before the question";
  EXPECT_TRUE(e.wait_gone(blink));
  EXPECT_TRUE(e.wait_window(emu::kInstallerTitle));
  EXPECT_NE(p.log().find("closed by itself after 300 ms"), std::string::npos);
}

// windows:N: N tool windows for the whole run, beside the question, which still asks.
TEST(EmuStandin, ManyToolWindowsStayBesideTheQuestion) {
  Place p;
  // The panels are counted once the question is up and must be exactly 30. They carry the tool
  // window style, by which a search for real windows can pass over them. The Emu's destructor ends
  // this run.
  Switches s(L"rpcs3.installfw=windows:30");
  Emu e(p.rpcs3.exe, p.installfw());
  ASSERT_TRUE(e.wait_window(emu::kInstallerTitle));
  int panels = 0;
  for (const emu::Window& w : e.windows())
    if (w.title.rfind(L"Panel ", 0) == 0) {
      ++panels;
      EXPECT_TRUE(w.ex_style & WS_EX_TOOLWINDOW) << narrow(w.title);
    }
  EXPECT_EQ(panels, 30);
}

TEST(EmuStandin, HangAndExitEarly) {
  {
    Place p;
    Switches s(L"rpcs3.installfw=hang");
    Emu e(p.rpcs3.exe, p.installfw());
    ASSERT_TRUE(e.wait_window(emu::kMainTitle));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_FALSE(e.window(emu::kInstallerTitle));
    EXPECT_TRUE(fs::is_empty(p.flash));
    EXPECT_FALSE(e.wait_exit(0ms));
  }
  Place p;
  Switches s(L"rpcs3.installfw=exit:3");
  Emu e(p.rpcs3.exe, p.installfw());
  EXPECT_EQ(e.wait_exit(), 3u);
  // With exit the process ends before it creates the device folders, whereas with hang dev_flash
  // exists and stays empty.
  EXPECT_FALSE(fs::exists(p.flash));
}

// Started in the player's own folder (its settings show every message, or none at all).
TEST(EmuStandin, SettingsDecideItsMessages) {
  for (const bool players_file : {true, false}) {
    SCOPED_TRACE(players_file ? "the player's settings" : "no settings file");
    // The private settings are left out, so the first round runs with the file that make_folder
    // wrote and the second with none. Both must show the messages, one after the other: welcome,
    // question, installed, and the game only after that.
    Place p("4.93", false);
    if (!players_file) fs::remove_all(p.rpcs3.dir / "GuiConfigs");
    Switches s(L"rpcs3.installfw=yes:0");
    Emu e(p.rpcs3.exe, p.installfw());
    HWND welcome = e.wait_window(emu::kWelcomeTitle);
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(e.window(emu::kInstallerTitle)) << "the question waits for the welcome";
    emu::press(welcome, IDOK);
    HWND done = e.wait_window(emu::kInstalledTitle);
    ASSERT_TRUE(done) << p.log();
    EXPECT_TRUE(p.installed());
    EXPECT_FALSE(e.window(L"FPS:"));
    emu::press(done, IDOK);
    HWND game = e.wait_window(L"FPS:");
    ASSERT_TRUE(game);
    // With the private settings the game window starts minimised; here it opens normally.
    EXPECT_FALSE(IsIconic(game));
    EXPECT_EQ(e.close_main(), 0u);
  }
}

// ---- --decrypt -----------------------------------------------------------------------------

// The staging folder as Prepare files fills it: the installed modules and .pic files, and the
// game's EBOOT.BIN.
struct Stage {
  fs::path dir, disc;
  std::vector<std::wstring> args{L"--allow-any-location"};
  // Works on copies because the decrypted file is written beside its source: EBOOT.BIN in the
  // staging folder gives EBOOT.elf there, and the disc folder stays as it was. Each file gets its
  // own --decrypt in the argument list.
  Stage(const fs::path& root, const fs::path& external) : dir(root / "files"), disc(root / "disc") {
    testbed::make_disc(disc, testbed::Disc::Tested, kSizes);
    fs::create_directories(dir);
    for (const char* m : vkx::inputs::kModules) {
      fs::copy_file(external / (std::string(m) + ".sprx"), dir / (std::string(m) + ".sprx"));
      args.insert(args.end(), {L"--decrypt", (dir / (std::string(m) + ".sprx")).wstring()});
    }
    for (const char* pic : {"flashATRAC.pic", "flashMP3.pic"}) fs::copy_file(external / pic, dir / pic);
    fs::copy_file(disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN", dir / "EBOOT.BIN");
    args.insert(args.end(), {L"--decrypt", (dir / "EBOOT.BIN").wstring()});
  }
};

// From the update file to files the launcher's checks accept: install, then decrypt.
TEST(EmuStandin, DecryptedFilesPassTheKnownInputs) {
  // Both versions install and decrypt without an error. Only the launcher's check of the modules
  // tells them apart, so an exit code of 0 does not show that the modules are the right ones.
  struct Case {
    const char* version;
    launcher::Verdict modules;
    const char* text;
  } cases[] = {{"4.93", launcher::Verdict::Ok, "The 11 system modules of system software 4.93"},
               {"4.89", launcher::Verdict::Bad, "from system software 4.89"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Place p(c.version);
    {
      Switches s(L"rpcs3.installfw=yes:0");
      Emu e(p.rpcs3.exe, p.installfw());
      ASSERT_TRUE(e.wait_window(L"FPS:")) << p.log();
    }
    const Stage stage(p.tmp.path(), p.external);
    const Ran r = run(p.rpcs3.exe, stage.args);
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_EQ(slurp(stage.dir / "EBOOT.elf"), testbed::eboot_elf(kSizes, testbed::kDefaultSeed));
    EXPECT_FALSE(fs::exists(stage.disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf")) << "only the staged copy is decrypted";

    const launcher::Found found = launcher::find_files(stage.disc, stage.dir);
    EXPECT_EQ(found.eboot_elf, stage.dir / "EBOOT.elf");
    EXPECT_EQ(found.modules_dir, stage.dir);
    EXPECT_EQ(launcher::check_disc(stage.disc, found).verdict, launcher::Verdict::Ok);
    const launcher::Status modules = launcher::check_modules(stage.dir, found);
    EXPECT_EQ(modules.verdict, c.modules) << modules.text;
    EXPECT_NE(modules.text.find(c.text), std::string::npos) << modules.text;
  }
}

TEST(EmuStandin, DecryptShowsOnlyItsConsoleAndToolWindows) {
  testbed::TempDir tmp("vkmr-emu");
  const emu::Folder f = emu::make_folder(tmp / "rpcs3", kSizes);
  testbed::make_encrypted_modules(tmp / "stage", kSizes);
  // Slowed down so that the windows stay long enough to be seen together.
  Switches s(L"rpcs3.decrypt=slow:300");
  Emu e(f.exe, {L"--decrypt", (tmp / "stage" / "libsre.sprx").wstring(), L"--decrypt",
                (tmp / "stage" / "libsail.sprx").wstring()});
  std::vector<emu::Window> seen;
  // Keeps the list from the very poll that succeeded, so the checks below do not depend on the
  // windows still being open.
  ASSERT_TRUE(poll([&] { return (seen = e.windows()).size() >= 2; }));
  bool console = false, tool = false;
  for (const emu::Window& w : seen) {
    console = console || w.cls.find(L"Console") != std::wstring::npos;
    tool = tool || (w.ex_style & WS_EX_TOOLWINDOW);
    EXPECT_NE(w.title.rfind(L"RPCS3 0", 0), 0u) << "no main window";
  }
  EXPECT_TRUE(console);
  EXPECT_TRUE(tool);
  EXPECT_EQ(e.wait_exit(), 0u);
  // This is the second file on the command line, so its result shows that the run went on past the
  // first.
  EXPECT_EQ(slurp(tmp / "stage" / "libsail.prx"), testbed::module_prx("libsail", kSizes, testbed::kDefaultSeed));
}

TEST(EmuStandin, DecryptSwitches) {
  testbed::TempDir tmp("vkmr-emu");
  const emu::Folder f = emu::make_folder(tmp / "rpcs3", kSizes);
  const fs::path stage = tmp / "stage";
  testbed::make_disc(tmp / "disc", testbed::Disc::Tested, kSizes);
  // Rebuilds the folder before each run, since results left from an earlier case would be counted
  // as made by the next. The arguments hold only paths and stay valid.
  auto fresh = [&] {
    fs::remove_all(stage);
    testbed::make_encrypted_modules(stage, kSizes);
    fs::copy_file(tmp / "disc" / "PS3_GAME" / "USRDIR" / "EBOOT.BIN", stage / "EBOOT.BIN");
  };
  const std::vector<std::wstring> args = {L"--decrypt", (stage / "libsre.sprx").wstring(), L"--decrypt",
                                          (stage / "libadec.sprx").wstring(), L"--decrypt",
                                          (stage / "EBOOT.BIN").wstring()};
  struct Case {
    const wchar_t* switches;
    std::set<std::string> made;
  } cases[] = {{L"", {"libsre.prx", "libadec.prx", "EBOOT.elf"}},
               {L"rpcs3.decrypt=skip:libsre", {"libadec.prx", "EBOOT.elf"}},
               {L"rpcs3=skip:eboot", {"libsre.prx", "libadec.prx"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.switches));
    fresh();
    Switches s(c.switches);
    // A skipped file still gives exit code 0, so the caller has to look at which files were made.
    EXPECT_EQ(run(f.exe, args).code, 0u);
    // The encrypted sources are not picked up: "libsre.sprx" ends in "sprx", not in ".prx".
    std::set<std::string> made;
    for (const std::string& name : names_in(stage))
      if (name.ends_with(".prx") || name.ends_with(".elf")) made.insert(name);
    EXPECT_EQ(made, c.made);
  }
  {
    // An error message first: nothing is decrypted before the player closes it.
    fresh();
    Switches s(L"rpcs3.decrypt=error:Read this");
    Emu e(f.exe, args);
    HWND error = e.wait_window(L"Read this");
    ASSERT_TRUE(error);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_FALSE(fs::exists(stage / "libsre.prx"));
    emu::press(error, IDOK);
    EXPECT_EQ(e.wait_exit(), 0u);
    EXPECT_TRUE(fs::exists(stage / "EBOOT.elf"));
  }
  fresh();
  Switches s(L"rpcs3.decrypt=hang");
  Emu e(f.exe, args);
  // This wait is itself the quiet time: no exit code within half a second means that it still
  // hangs. The destructor then terminates it.
  EXPECT_FALSE(e.wait_exit(kQuiet));
  EXPECT_FALSE(fs::exists(stage / "libsre.prx"));
}

}  // namespace
