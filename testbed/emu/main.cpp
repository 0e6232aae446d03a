// rpcs3.exe, the testbed's stand-in emulator: its command line, --help, its switches, its
// settings file and its log. A Windows GUI program that also writes to the standard handles it
// was given (--help, errors).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "emu.h"
#include "faults.h"
#include "rpcs3.h"

namespace emu {

std::string narrow(const std::wstring& text) { return testbed::faults::narrow(text); }
std::wstring widen(const std::string& text) { return testbed::faults::widen(text); }

// open() leaves INVALID_HANDLE_VALUE here when the file cannot be created, and then there is
// nothing to close.
Log::~Log() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

// Starts an empty log at every run, since CREATE_ALWAYS drops the old content. The share flags let
// another process read, rename or delete the file while this one still holds it. A failure is not
// reported: file_ stays invalid and line() then writes nothing.
void Log::open(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  file_ = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  start_ = GetTickCount64();
}

// Goes straight to WriteFile without a buffer, so a line can be read by another process as soon as
// the call returns, and it outlives a killed emulator. The stamp counts seconds since open(): 1234
// ms gives "[1.234] ".
void Log::line(const std::string& text) {
  if (file_ == INVALID_HANDLE_VALUE) return;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%.3f] ", double(GetTickCount64() - start_) / 1000.0);
  const std::string l = stamp + text + "\n";
  DWORD n = 0;
  WriteFile(file_, l.data(), DWORD(l.size()), &n, nullptr);
}

// Keys have the form "section/name", as read_settings builds them. The fallback stands in only for
// a key that is absent; a key present with an empty value gives the empty string.
std::string App::setting(const std::string& key, const std::string& fallback) const {
  auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second;
}

namespace {

// "\r" is in the set because the settings file is read in binary mode, so getline leaves the
// carriage return of a CRLF line at its end.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// false when the file is missing.
bool read_settings(const fs::path& file, Settings& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string section, line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // The line is trimmed and not empty by now, so front() and back() are valid. "[main_window]"
    // has 13 characters, and the 11 from index 1 on are the section's name.
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find('=');
    // Cuts at the first "=", so a value may hold more of them. Under [main_window],
    // "checkUpdateStart = false" is stored as "main_window/checkUpdateStart" with the value
    // "false". Of a repeated key the last line wins.
    if (eq != std::string::npos) out[section + "/" + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return true;
}

// Only an empty argument takes the fallback: "blink" gives 300, while "blink:0" and "blink:abc"
// both give 0.
unsigned number(const std::string& arg, unsigned fallback) {
  return arg.empty() ? fallback : unsigned(std::strtoul(arg.c_str(), nullptr, 10));
}

// Runs the common actions at once and keeps this program's own; -1 to go on, else the exit code.
int take_switches(const std::string& qualifier, Switches& sw) {
  // Works in list order, and a common action that ends the run leaves the later ones undone:
  // "rpcs3=noask,exit:3" sets noask and then returns 3. A switch given twice keeps its last value,
  // except skip, which collects names.
  for (const testbed::faults::Action& a : testbed::faults::actions("rpcs3", {qualifier})) {
    const std::string& v = a.verb;
    if (testbed::faults::is_common(v)) {
      if (const int code = testbed::faults::run_common(a); code >= 0) return code;
    } else if (v == "yes" || v == "no" || v == "close") {
      // "close" becomes IDCANCEL, the same answer box_proc records when the title bar's close
      // button is used.
      sw.answer = v == "yes" ? IDYES : v == "no" ? IDNO : IDCANCEL;
      sw.answer_ms = number(a.arg, 0);
    } else if (v == "noask") {
      sw.noask = true;
    } else if (v == "error") {
      sw.error = true;
      // Unescaped because the list is split at commas and semicolons first; a title holding a
      // comma has to write it as \x2c.
      sw.error_title = a.arg.empty() ? testbed::rpcs3::kErrorTitle : widen(testbed::faults::unescape(a.arg));
    } else if (v == "stall") {
      sw.stall = true;
      sw.stall_after = number(a.arg, 3);
    } else if (v == "blink") {
      sw.blink_ms = number(a.arg, 300);
    } else if (v == "hang") {
      sw.hang = true;
    } else if (v == "slow") {
      sw.install_ms = sw.decrypt_ms = number(a.arg, 0);
    } else if (v == "skip") {
      std::wstring name = widen(a.arg);
      // The name is kept in lower case, "EBOOT" as "eboot", so whatever is compared with it has to
      // be lowered as well.
      for (wchar_t& c : name) c = wchar_t(std::towlower(c));
      sw.skip.push_back(name);
    } else if (v == "nogame") {
      sw.nogame = true;
    } else if (v == "nodecrypt") {
      sw.no_decrypt = true;
    } else if (v == "noinstallfw") {
      sw.no_installfw = true;
    } else if (v == "noallow") {
      sw.no_allow = true;
    } else if (v == "windows") {
      sw.panels = number(a.arg, 50);
    } else {
      // An unknown verb is only reported; the loop goes on and the exit code is not touched.
      testbed::faults::err("testbed: unknown fault action " + v + "\n");
    }
  }
  return -1;
}

// Leaves out exactly the options that wWinMain refuses under the same switches, so the help and
// the behaviour agree. A new switch of this kind needs both places.
void print_help(const Switches& sw) {
  std::string text =
      "Usage: rpcs3 [options]\n"
      "The testbed's stand-in emulator: it installs the testbed's synthetic system software\n"
      "and decrypts the testbed's synthetic files.\n"
      "\n"
      "Options:\n"
      "  -h, --help                 Shows this help and exits.\n";
  if (!sw.no_allow) text += "  --allow-any-location       Runs from any folder.\n";
  if (!sw.no_installfw) text += "  --installfw <path>         Installs the system software update file at <path>.\n";
  if (!sw.no_decrypt)
    text += "  --decrypt <path>           Decrypts the file at <path>; may be given several times.\n";
  testbed::faults::out(text);
}

int refuse(const std::string& why) {
  testbed::faults::err("rpcs3: " + why + "\n");
  return 1;
}

fs::path self_exe() {
  wchar_t buf[1040];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 1040);
  // GetModuleFileNameW returns the buffer's size when the path was cut short, so 1040 means an
  // incomplete path; it becomes an empty one instead of a wrong one.
  return fs::path(std::wstring(buf, n < 1040 ? n : 0));
}

}  // namespace

}  // namespace emu

// The order matters: the grandchild check, the trace, the parsing, the fault switches, the
// refusals, and only then the log, the folders and the windows. A --help run or a refused command
// line therefore returns before the log is opened and leaves the log of an earlier run as it was.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 1;
  // The grandchild that the fault switch "grandchild" starts: this program again.
  if (testbed::faults::hold_if_asked(argc, argv)) {
    // This return comes before the trace call below because hold_if_asked has already traced the
    // start as "hold"; otherwise a grandchild would also be listed as an emulator start.
    LocalFree(argv);
    return 0;
  }
  // Copies the arguments, because argv is freed right after the trace.
  std::vector<std::wstring> args(argv + 1, argv + argc);
  testbed::faults::trace("rpcs3", argc, argv);
  LocalFree(argv);

  bool help = false, allow = false;
  std::vector<emu::fs::path> pups, decrypts;
  std::vector<std::wstring> unknown;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a == L"-h" || a == L"--help") help = true;
    else if (a == L"--allow-any-location") allow = true;
    else if (a == L"--installfw" || a == L"--decrypt") {
      // The next argument is taken as the path whatever it looks like: in "--decrypt --help" the
      // path is "--help" and no help is shown.
      if (i + 1 == args.size()) return emu::refuse(emu::narrow(a) + " needs a path");
      (a == L"--installfw" ? pups : decrypts).push_back(args[++i]);
    } else unknown.push_back(a);
  }
  // One run has one qualifier, chosen in this order: "--help --decrypt x" matches entries for
  // rpcs3 and rpcs3.help, but not those for rpcs3.decrypt.
  const std::string qualifier = help ? "help" : !pups.empty() ? "installfw" : !decrypts.empty() ? "decrypt" : "gui";

  emu::App app;
  // Runs ahead of the refusals below, so actions such as sleep or exit also take effect on a
  // command line that would be refused.
  if (const int code = emu::take_switches(qualifier, app.sw); code >= 0) return code;
  if (help) {
    emu::print_help(app.sw);
    return 0;
  }
  // An older emulator stops at an option it does not know.
  if (allow && app.sw.no_allow) unknown.push_back(L"--allow-any-location");
  // Options switched off by a fault are added after those the parser did not know, so the message
  // built from front() names a truly unknown option first.
  if (!pups.empty() && app.sw.no_installfw) unknown.push_back(L"--installfw");
  if (!decrypts.empty() && app.sw.no_decrypt) unknown.push_back(L"--decrypt");
  if (!unknown.empty()) return emu::refuse("unknown option " + emu::narrow(unknown.front()));
  if (pups.size() > 1) return emu::refuse("--installfw is given more than once");
  if (!pups.empty() && !decrypts.empty()) return emu::refuse("--installfw and --decrypt cannot be given together");

  // The log, the settings and the device folders all hang on the program's own folder, not on the
  // working directory.
  app.exe = emu::self_exe();
  app.dir = app.exe.parent_path();
  app.log.open(app.dir / L"log" / L"RPCS3.log");
  std::string line = "stand-in emulator started:";
  for (const std::wstring& a : args) {
    line += ' ';
    line += emu::narrow(a);
  }
  app.log.line(line);
  const emu::fs::path settings = app.dir / L"GuiConfigs" / L"CurrentSettings.ini";
  if (emu::read_settings(settings, app.settings)) {
    std::string read = "settings read from GuiConfigs\\CurrentSettings.ini:";
    for (const auto& [key, value] : app.settings) {
      read += ' ';
      read += key + "=" + value;
    }
    app.log.line(read);
  } else {
    app.log.line("no GuiConfigs\\CurrentSettings.ini: the defaults");
  }
  // Only the exact text "false" turns the check off; a missing key or another value counts as on.
  app.log.line(app.setting("main_window/checkUpdateStart", "true") == "false"
                   ? "no update check"
                   : "update check: no network in the testbed, skipped");
  // Like the real thing, the empty device folders are made at every start.
  for (const wchar_t* dev : {L"dev_flash", L"dev_hdd0", L"dev_hdd1", L"dev_usb000"}) {
    std::error_code ec;
    // A folder that exists already is left alone with its content, and a failure is ignored thanks
    // to the error code overload, which does not throw for it.
    emu::fs::create_directories(app.dir / dev, ec);
  }

  // Has to come before the first window, the panels included, since CreateWindowExW fails for a
  // class that is not registered.
  emu::register_classes(instance);
  // Tool windows that stay for the whole run: many windows to look through, none for the player.
  std::vector<emu::WindowState> panels(app.sw.panels);
  // The vector got its full size beforehand because each window keeps the address of its element;
  // growing it in this loop would move the elements and leave those addresses dangling.
  for (std::size_t i = 0; i < panels.size(); ++i)
    emu::show_box(app, panels[i], L"Panel " + std::to_wstring(i + 1), L"", {}, false, true);
  int code = 0;
  if (!decrypts.empty()) {
    code = emu::decrypt(app, decrypts);
  } else if (!pups.empty()) {
    code = emu::install(app, pups.front());
  } else {
    // show_main may already pump messages for the welcome message. If the main window is closed
    // during that time, app.quit stays set and idle() returns at once.
    emu::show_main(app);
    app.idle();
  }
  std::string end = "exit ";
  end += std::to_string(code);
  app.log.line(end);
  return code;
}
