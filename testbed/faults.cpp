#include "faults.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testbed::faults {

namespace {

// An unset variable gives 0, and one that does not fit gives the size it needs, so both end as an
// empty string. A fault list of 4096 characters or more therefore has to go into a file named with
// "@".
std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  if (n == 0 || n >= 4096) return {};
  return std::wstring(buf, n);
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Each character of seps separates on its own, and empty parts are kept: "a;;b" gives "a", "" and
// "b". CRLF line ends thus leave empty entries, which actions() skips.
std::vector<std::string> split(const std::string& s, const std::string& seps) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (seps.find(c) != std::string::npos) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

// A backslash before a character with no special meaning gives that character, which is also how
// "\\" becomes one backslash. A lone backslash at the end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size()) {
      // i stands on the "x", and the check before made sure that two characters follow. For "\x2c"
      // they are "2c", which is 44, a comma; i then moves past both.
      out += char(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

namespace {

// Loops because one WriteFile may take only part of the text. When the handle is missing or the
// reader has gone, it gives up silently, so lost output does not change how the program ends.
void write_all(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, DWORD(std::min<std::size_t>(text.size() - done, 1 << 20)),
                   &n, nullptr) || n == 0)
      return;
    done += n;
  }
}

std::wstring self_path() {
  wchar_t buf[1040];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 1040);
  return std::wstring(buf, n < 1040 ? n : 0);
}

// Does not wait for the new process; closing the two handles only drops this program's hold on it.
// Since it inherits the standard handles, a reader of the output pipe sees no end of file until
// the grandchild has ended too, even if this program exits first.
void start_grandchild(unsigned ms) {
  std::wstring cmd = L"\"" + self_path() + L"\" --testbed-hold " + std::to_wstring(ms);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // The command line is passed through data() because CreateProcessW may write into that buffer,
  // so it cannot be a constant.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    err("error: cannot start the grandchild\n");
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

std::string fault_text() {
  const std::string value = narrow(env(kFaultsVar));
  if (value.empty() || value[0] != '@') return value;
  // A file that cannot be opened leaves the stream failed, and reading it gives an empty text,
  // which means no faults.
  std::ifstream in(std::filesystem::path(widen(value.substr(1))), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The first call measures and the second one fills. The explicit length keeps the terminator out
// of the result, and the early return is needed because the API treats a length of 0 as an error.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

void out(const std::string& text) { write_all(STD_OUTPUT_HANDLE, text); }
void err(const std::string& text) { write_all(STD_ERROR_HANDLE, text); }

// Needs exactly three arguments, so an ordinary command line that merely contains the switch is
// not caught. It writes its own trace line before sleeping, and a test can see the grandchild
// while it is still alive.
bool hold_if_asked(int argc, wchar_t** argv) {
  if (argc != 3 || std::wstring(argv[1]) != L"--testbed-hold") return false;
  trace("hold", argc, argv);
  Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
  return true;
}

void trace(const std::string& name, int argc, wchar_t** argv) {
  const std::wstring file = env(kTraceVar);
  // Without the variable there is no trace, and a file that cannot be opened is passed over as
  // well: tracing does not stop the program.
  if (file.empty()) return;
  std::string line = std::to_string(GetCurrentProcessId()) + " " + name;
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += narrow(argv[i]);
  }
  line += "\n";
  // One write per line, appended: starts of several processes never interleave within a line.
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, line.data(), DWORD(line.size()), &n, nullptr);
  CloseHandle(h);
}

// For the name "rpcs3" and the qualifier "decrypt", the entries "rpcs3=say:a" and
// "rpcs3.decrypt=fail" both match, while "rpcs3.gui=fail" does not. Names are compared exactly,
// letter case included.
std::vector<Action> actions(const std::string& name, const std::vector<std::string>& qualifiers) {
  std::vector<Action> found;
  for (const std::string& raw : split(fault_text(), ";\r\n")) {
    const std::string entry = trim(raw);
    const auto eq = entry.find('=');
    if (entry.empty() || entry[0] == '#' || eq == std::string::npos) continue;
    const std::string who = trim(entry.substr(0, eq));
    bool match = who == name;
    for (const std::string& q : qualifiers) match = match || who == name + "." + q;
    if (!match) continue;
    // Only the first "=" divides the entry, so an action's text may hold more of them. A comma,
    // however, separates wherever it stands, which is why a text has to write it as \x2c.
    for (const std::string& action : split(entry.substr(eq + 1), ",")) {
      const auto colon = action.find(':');
      const std::string verb = trim(action.substr(0, colon));
      if (verb.empty()) continue;
      // The argument starts after the first ":" and keeps later ones. Unlike the verb it is not
      // trimmed, so the spaces in "say: hi" survive.
      found.push_back({who, verb, colon == std::string::npos ? std::string() : action.substr(colon + 1)});
    }
  }
  return found;
}

bool is_common(const std::string& verb) {
  for (const char* v : {"say", "lines", "sleep", "grandchild", "fail", "exit"})
    if (verb == v) return true;
  return false;
}

int run_common(const Action& action) {
  const std::string& verb = action.verb;
  const std::string& arg = action.arg;
  // Parsed for every verb, though only some use it. Text that is not a number gives 0, so "exit"
  // alone ends the program with code 0.
  const unsigned long number = std::strtoul(arg.c_str(), nullptr, 10);
  if (verb == "say") {
    out(unescape(arg));
  } else if (verb == "lines") {
    std::string chunk;
    for (unsigned long i = 1; i <= number; ++i) {
      chunk += "line " + std::to_string(i) + "\n";
      // Writes in pieces of about 64 KB: few calls, so the output comes fast, and no need to hold
      // all of it in memory for a large count.
      if (chunk.size() >= 65536) {
        out(chunk);
        chunk.clear();
      }
    }
    out(chunk);
  } else if (verb == "sleep") {
    Sleep(DWORD(number));
  } else if (verb == "grandchild") {
    start_grandchild(unsigned(number));
  } else if (verb == "fail") {
    err("error: " + (arg.empty() ? action.who + " failed as the testbed asked" : unescape(arg)) + "\n");
    return 1;
  } else if (verb == "exit") {
    return int(number);
  } else {
    err("testbed: unknown fault action " + verb + "\n");
  }
  return -1;
}

// The first action that yields an exit code ends the round. In "tar=say:a,fail,say:b" the text "b"
// is never written.
int apply(const std::string& name, const std::vector<std::string>& qualifiers) {
  for (const Action& action : actions(name, qualifiers)) {
    const int code = run_common(action);
    if (code >= 0) return code;
  }
  return -1;
}

}  // namespace testbed::faults
