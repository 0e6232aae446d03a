// The stand-in game's control file and reports, for both sides: the game reads the control and
// appends its report; the tests write the control and read the reports.
//
// Both files are lines of "name=value" (the report: one line per start, its fields separated
// by tabs). Values are escaped so that any text fits on one line: "\\" for a backslash, "\t",
// "\n" and "\r" for those characters. Wide texts are held as UTF-8.
#include "game_control.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "faults.h"

namespace testbed::game {

namespace fs = std::filesystem;
using testbed::faults::narrow;
using testbed::faults::widen;

namespace {

// The backslash itself has to be escaped, or a text holding a backslash and a "t" would come back
// as a tab. "=" stays as it is, which is why readers cut at the first one only.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Undoes escape() only. Unlike the function of the same name in faults.cpp it knows no \xHH; a
// character without a special meaning stands for itself.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// A file that is missing gives an empty text, so a control then reads as its defaults and a report
// file as no reports.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The complete lines of a text (a last line without its line end is not complete yet).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    // Accepts CRLF files edited by hand. No value loses anything, since escape() writes a real
    // carriage return as "\r" in two characters.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "name" and the unescaped value of a "name=value" piece; false without "=".
bool split_field(const std::string& piece, std::string& name, std::string& value) {
  // The first "=" divides, so the value may hold others. The name is returned as written, without
  // unescaping.
  const auto eq = piece.find('=');
  if (eq == std::string::npos) return false;
  name = piece.substr(0, eq);
  value = unescape(piece.substr(eq + 1));
  return true;
}

struct FoundWindows {
  unsigned long pid = 0;  // 0: any
  std::vector<HWND> found;
};

// Returns TRUE in every case, because FALSE would stop the enumeration. Only visible windows of
// the game's class count, so a game that has created its window but not yet shown it is not found.
BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
  auto* f = reinterpret_cast<FoundWindows*>(param);
  wchar_t cls[64];
  if (!GetClassNameW(hwnd, cls, 64) || std::wstring(cls) != kWindowClass || !IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (f->pid == 0 || f->pid == pid) f->found.push_back(hwnd);
  return TRUE;
}

// EnumWindows calls back before it returns, so handing it the address of a local is fine. Only
// top-level windows are looked at.
std::vector<HWND> game_windows(unsigned long pid) {
  FoundWindows f;
  f.pid = pid;
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

}  // namespace

// Appends to the whole name instead of replacing the extension: "game.txt" becomes
// "game.txt.report".
fs::path report_file(const fs::path& control_file) {
  fs::path p = control_file;
  p += L".report";
  return p;
}

// Writes a temporary file beside the target and then moves it over, so that a game starting at the
// same moment reads either the old control or the new one, not half of it. Throws on failure.
void write_control(const fs::path& file, const Control& c) {
  std::string text = "# The testbed game's control file (testbed/game_control.h)\n";
  text += "run_ms=" + std::to_string(c.run_ms) + "\n";
  text += "exit_code=" + std::to_string(c.exit_code) + "\n";
  text += "fatal=" + escape(c.fatal) + "\n";
  text += "crash=" + std::string(c.crash ? "1" : "0") + "\n";
  text += "spu_records=" + std::to_string(c.spu_records) + "\n";
  for (const auto& [key, value] : c.settings) {
    // read_control takes the key up to the first "=", and escape() does not hide that character,
    // so such a key would come back cut. It is refused here, before a file is touched.
    if (key.find('=') != std::string::npos) throw std::runtime_error("a setting's name holds \"=\": " + key);
    text += "setting=" + escape(key) + "=" + escape(value) + "\n";
  }
  fs::path tmp = file;
  tmp += L".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    // Closed before the check, because buffered data may reach the disk only now and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + narrow(tmp.wstring()));
  }
  // On failure the temporary file is removed and the earlier control file stays in force.
  if (!MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(tmp.c_str());
    throw std::runtime_error("cannot write " + narrow(file.wstring()));
  }
}

// Starts from the defaults of Control and changes only what the file names. Unknown names are
// passed over, a repeated name keeps its last value, and settings are collected in file order.
Control read_control(const fs::path& file) {
  Control c;
  for (const std::string& line : lines_of(text_of(file))) {
    std::string name, value;
    if (line.empty() || line[0] == '#' || !split_field(line, name, value)) continue;
    if (name == "run_ms") c.run_ms = std::atoi(value.c_str());
    else if (name == "exit_code") c.exit_code = std::strtoul(value.c_str(), nullptr, 10);
    else if (name == "fatal") c.fatal = value;
    else if (name == "crash") c.crash = value == "1";
    else if (name == "spu_records") c.spu_records = unsigned(std::strtoul(value.c_str(), nullptr, 10));
    else if (name == "setting") {
      // The raw piece after "setting=": the key (no "=" in it) and the value, each escaped.
      const std::string raw = line.substr(line.find('=') + 1);
      // Works on the raw text, since value has been unescaped already and a second pass would
      // spoil it: a backslash followed by "t" is stored as "\\t" and would end up as a tab.
      // "setting=a=b=c" gives the key "a" and the value "b=c".
      const auto eq = raw.find('=');
      if (eq != std::string::npos) c.settings.emplace_back(unescape(raw.substr(0, eq)), unescape(raw.substr(eq + 1)));
    }
  }
  return c;
}

// The field names have to match those in read_reports. Tabs can separate the fields because
// escape() leaves none inside the texts.
std::string report_line(const Report& r) {
  std::string line = "pid=" + std::to_string(r.pid);
  line += "\tcommand_line=" + escape(narrow(r.command_line));
  line += "\taccepted=" + std::string(r.accepted ? "1" : "0");
  line += "\trefusal=" + escape(r.refusal);
  line += "\tsafe_mode=" + std::string(r.safe_mode ? "1" : "0");
  line += "\tvsync_set=" + std::string(r.vsync_set ? "1" : "0");
  line += "\tvsync=" + escape(r.vsync);
  line += "\tcwd=" + escape(narrow(r.cwd));
  line += "\tforeground=" + std::string(r.foreground ? "1" : "0");
  return line + "\n";
}

bool append_report(const fs::path& control_file, const Report& r) {
  const std::string line = report_line(r);
  // One write, appended: starts of several games never mix their lines.
  HANDLE h = CreateFileW(report_file(control_file).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  // Opened for appending only, which makes the system put each write at the current end of the
  // file, whatever other processes have added since.
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // A partly written line counts as a failure too, so true means that the whole line was handed
  // over.
  const bool ok = WriteFile(h, line.data(), DWORD(line.size()), &n, nullptr) && n == line.size();
  CloseHandle(h);
  return ok;
}

// Fields may come in any order, and a missing one keeps the default of Report. A line still being
// written has no line end yet, and lines_of leaves it for the next call.
std::vector<Report> read_reports(const fs::path& control_file) {
  std::vector<Report> reports;
  for (const std::string& line : lines_of(text_of(report_file(control_file)))) {
    if (line.empty()) continue;
    Report r;
    std::size_t at = 0;
    while (at <= line.size()) {
      std::size_t end = line.find('\t', at);
      if (end == std::string::npos) end = line.size();
      std::string name, value;
      if (split_field(line.substr(at, end - at), name, value)) {
        if (name == "pid") r.pid = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "command_line") r.command_line = widen(value);
        else if (name == "accepted") r.accepted = value == "1";
        else if (name == "refusal") r.refusal = value;
        else if (name == "safe_mode") r.safe_mode = value == "1";
        else if (name == "vsync_set") r.vsync_set = value == "1";
        else if (name == "vsync") r.vsync = value;
        else if (name == "cwd") r.cwd = widen(value);
        else if (name == "foreground") r.foreground = value == "1";
      }
      // Steps over the tab. For "pid=7", a tab and "accepted=1", 16 characters in all, at goes
      // from 0 to 6 and then to 17, which is past the size and ends the loop.
      at = end + 1;
    }
    reports.push_back(std::move(r));
  }
  return reports;
}

// Looks before it checks the time, so a wait of zero still looks once. Returns the id of the
// process that owns the window, or 0 when the time runs out.
unsigned long wait_window(unsigned long pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const std::vector<HWND> found = game_windows(pid);
    if (!found.empty()) {
      DWORD owner = 0;
      // Asked from the window because pid may be 0, which stands for any game.
      GetWindowThreadProcessId(found.front(), &owner);
      return owner;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    Sleep(20);
  }
}

// Posts the message and does not wait, so true means only that a window was found; the game may
// still be running when this returns. With a pid of 0 every visible game window is asked to close.
bool close_window(unsigned long pid) {
  const std::vector<HWND> found = game_windows(pid);
  for (HWND hwnd : found) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return !found.empty();
}

}  // namespace testbed::game
