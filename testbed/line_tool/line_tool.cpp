// line-tool.exe: a command-line tool for testing how the launcher runs tools. It works through
// its arguments as a little script, one command after another:
//   print TEXT     write TEXT to standard output; \n \r \t \\ and \xHH are decoded, nothing added
//   error TEXT     the same on standard error
//   lines N        write N lines "line <i>\n" as fast as it can (64 KiB writes)
//   long N         write N bytes "x", no line end
//   sleep MS       wait MS milliseconds
//   child MS       start a second line-tool that inherits the output, prints "grandchild <pid>"
//                  when it starts and "grandchild done" after MS milliseconds; this one goes on
//   detach MS      start a second line-tool that inherits nothing and sleeps MS milliseconds;
//                  print "grandchild <pid>"
//   pid            print "pid <this process's id>"
//   holds H        print "holds <path>" when the handle value H (decimal) is a file open in this
//                  process (its final path), else "holds nothing"
//   cwd            print the current folder as a line
//   path           print every environment entry whose name is PATH in any letter case
//   stdin          read standard input to its end and print "stdin <bytes read>" or "stdin none"
//   args REST...   print each remaining argument as "[ARG]" on a line of its own
//   exit CODE      end at once with CODE (the default end is code 0)
// Texts are written as UTF-8.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void put(DWORD which, const std::string& bytes) {
  HANDLE h = GetStdHandle(which);
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &wrote, nullptr) || wrote == 0)
      ExitProcess(90);  // the reader went away
    at += wrote;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else out += c;
  }
  return out;
}

void lines(unsigned long n) {
  std::string buf;
  buf.reserve(70000);
  char line[32];
  for (unsigned long i = 1; i <= n; ++i) {
    const int len = std::snprintf(line, sizeof line, "line %lu\n", i);
    buf.append(line, static_cast<std::size_t>(len));
    if (buf.size() >= 65536) {
      put(STD_OUTPUT_HANDLE, buf);
      buf.clear();
    }
  }
  put(STD_OUTPUT_HANDLE, buf);
}

// Starts this program again with `script`. With `share` it gets this one's standard handles;
// otherwise this one's handles stop being inheritable and it gets NUL for all three, so that it
// holds nothing of this one's output.
void start_grandchild(const std::wstring& script, bool share) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" " + script;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE nul = INVALID_HANDLE_VALUE;
  if (share) {
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  } else {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
      SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                      nullptr);
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    ExitProcess(91);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  put(STD_OUTPUT_HANDLE, "grandchild " + std::to_string(pi.dwProcessId) + "\n");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

void print_held(const wchar_t* value) {
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(value, nullptr, 10)));
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetFileType(h) == FILE_TYPE_DISK ? GetFinalPathNameByHandleW(h, path, MAX_PATH * 4, 0) : 0;
  put(STD_OUTPUT_HANDLE, n > 0 && n < MAX_PATH * 4 ? "holds " + utf8(std::wstring(path, n)) + "\n" : "holds nothing\n");
}

void print_path() {
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    if (entry.size() >= 5 && _wcsnicmp(entry.c_str(), L"path=", 5) == 0) put(STD_OUTPUT_HANDLE, utf8(entry) + "\n");
  }
  FreeEnvironmentStringsW(env);
}

void read_stdin() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    put(STD_OUTPUT_HANDLE, "stdin none\n");
    return;
  }
  char buf[4096];
  DWORD got = 0;
  unsigned long total = 0;
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) total += got;
  put(STD_OUTPUT_HANDLE, "stdin " + std::to_string(total) + "\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring cmd = argv[i];
    const bool has_value = i + 1 < argc;
    if (cmd == L"print" && has_value) put(STD_OUTPUT_HANDLE, unescape(utf8(argv[++i])));
    else if (cmd == L"error" && has_value) put(STD_ERROR_HANDLE, unescape(utf8(argv[++i])));
    else if (cmd == L"lines" && has_value) lines(std::wcstoul(argv[++i], nullptr, 10));
    else if (cmd == L"sleep" && has_value) Sleep(std::wcstoul(argv[++i], nullptr, 10));
    else if (cmd == L"long" && has_value) put(STD_OUTPUT_HANDLE, std::string(std::wcstoul(argv[++i], nullptr, 10), 'x'));
    else if (cmd == L"child" && has_value)
      start_grandchild(L"sleep " + std::wstring(argv[++i]) + L" print \"grandchild done\\n\"", true);
    else if (cmd == L"detach" && has_value) start_grandchild(L"sleep " + std::wstring(argv[++i]), false);
    else if (cmd == L"holds" && has_value) print_held(argv[++i]);
    else if (cmd == L"pid") put(STD_OUTPUT_HANDLE, "pid " + std::to_string(GetCurrentProcessId()) + "\n");
    else if (cmd == L"cwd") {
      wchar_t dir[MAX_PATH * 4];
      const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, dir);
      put(STD_OUTPUT_HANDLE, utf8(std::wstring(dir, n)) + "\n");
    } else if (cmd == L"path") print_path();
    else if (cmd == L"stdin") read_stdin();
    else if (cmd == L"args") {
      for (++i; i < argc; ++i) put(STD_OUTPUT_HANDLE, std::string("[").append(utf8(argv[i])).append("]\n"));
    } else if (cmd == L"exit" && has_value) ExitProcess(std::wcstoul(argv[++i], nullptr, 10));
    else {
      put(STD_ERROR_HANDLE, "line-tool: unknown command " + utf8(cmd) + "\n");
      return 64;
    }
  }
  return 0;
}
