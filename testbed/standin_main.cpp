// vkmr-standin: the entry point and the helpers every part shares.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "crypto.h"
#include "faults.h"
#include "standin.h"

namespace standin {

using testbed::faults::narrow;
using testbed::faults::widen;

void say(const std::string& line) { testbed::faults::out(line + "\n"); }
void shout(const std::string& line) { testbed::faults::err(line + "\n"); }

// Goes through a wide string because on Windows fs::path reads a char string in the process's code
// page, which can change names outside ASCII.
fs::path path_of(const std::string& utf8) { return fs::path(widen(utf8)); }
std::string utf8_of(const fs::path& p) { return narrow(p.wstring()); }

// Brings two spellings of one path to the same text so that they can be compared:
// "C:/Build/../Out/" becomes "c:\out". It works on the text alone and does not follow links.
// Trailing backslashes are cut only above three characters, so the root "c:\" keeps its own.
std::wstring same_form(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  std::wstring s = (ec ? p : a).lexically_normal().wstring();
  for (wchar_t& c : s) c = c == L'/' ? L'\\' : wchar_t(std::towlower(c));
  while (s.size() > 3 && s.back() == L'\\') s.pop_back();
  return s;
}

// An empty file is a success with an empty `out`. When the file cannot be opened, `out` keeps what
// it held.
bool read_bytes(const fs::path& p, std::vector<u8>& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool read_text(const fs::path& p, std::string& out) {
  std::vector<u8> b;
  if (!read_bytes(p, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

// Writes a neighbour named with ".tmp" and then moves it over the target, so a failed write leaves
// the previous file as it was.
bool write_bytes(const fs::path& p, const void* data, std::size_t size) {
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, opening the temporary file
  // fails and line by line the function still ends in false.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += L".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Closing comes before the test because buffered data may reach the disk only now, and a
    // failure then shows in the stream's state. The move below also needs the file closed.
    out.close();
    if (!out) return false;
  }
  if (!MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(tmp.c_str());
    return false;
  }
  return true;
}

bool write_text(const fs::path& p, const std::string& text) { return write_bytes(p, text.data(), text.size()); }

// Leaves a file with equal content untouched, so its time stays the same. A missing or unreadable
// file counts as different, and `changed` is set before the write, so it is also true when the
// write fails.
bool update_bytes(const fs::path& p, const std::vector<u8>& bytes, bool* changed) {
  std::vector<u8> now;
  if (changed) *changed = false;
  if (read_bytes(p, now) && now == bytes) return true;
  if (changed) *changed = true;
  return write_bytes(p, bytes.data(), bytes.size());
}

bool update_text(const fs::path& p, const std::string& text, bool* changed) {
  return update_bytes(p, std::vector<u8>(text.begin(), text.end()), changed);
}

// The last write time as one number of 100 ns ticks. A file that cannot be queried gives 0, which
// compares as older than any real time.
u64 mtime(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (u64(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
}

std::string sha256_hex(const void* data, std::size_t size) {
  const auto d = vkx::crypto::sha256(data, size);
  return vkx::hex(d.data(), d.size());
}

fs::path self_exe() {
  wchar_t buf[1040];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 1040);
  // A result equal to the buffer size means the path was cut off; that case and a failure (0) both
  // give an empty path.
  return fs::path(std::wstring(buf, n < 1040 ? n : 0));
}

// Passing PATH explicitly keeps SearchPathW from looking in its default places, such as the
// current folder. It adds ".exe" only when the name has no extension.
fs::path find_on_path(const std::string& name) {
  wchar_t path[32767];
  const DWORD n = GetEnvironmentVariableW(L"PATH", path, 32767);
  // A value too long for the buffer returns the size needed, not a length, so it is treated like
  // an unset PATH.
  if (n == 0 || n >= 32767) return {};
  wchar_t found[1040];
  wchar_t* part = nullptr;
  const DWORD m = SearchPathW(path, widen(name).c_str(), L".exe", 1040, found, &part);
  if (m == 0 || m >= 1040) return {};
  return fs::path(std::wstring(found, m));
}

// Quotes one argument by the rules the Microsoft C runtime uses to split a command line.
// Backslashes are literal unless a quote follows them, so only those runs are doubled.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      // The run of backslashes is already in `out`, so adding `slashes` more doubles it and the
      // extra one escapes the quote: \" becomes \\\".
      out.append(slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

// Starts a program, waits for it and returns its exit code, or -1 when it could not be started.
// With `captured`, standard output and standard error are appended to it through one pipe, in the
// order they arrive.
int run(const fs::path& exe, const Args& args, std::string* captured) {
  std::wstring cmd = quote(exe.wstring());
  for (const std::string& a : args) cmd += L" " + quote(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE read_end = nullptr, write_end = nullptr;
  if (captured) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return -1;
    // Only the write end is meant for the child; without this it would inherit the read end too.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    si.hStdOutput = si.hStdError = write_end;
  }
  PROCESS_INFORMATION pi{};
  // Wine now and then fails a start on a busy machine (ERROR_INTERNAL_ERROR and the like) where
  // Windows would not; a missing program is not tried again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5; ++attempt) {
    started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (started || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT)
      break;
    Sleep(100);
  }
  // The parent's copy must go before the read loop, or the pipe would never report its end and
  // ReadFile would wait forever.
  if (write_end) CloseHandle(write_end);
  if (!started) {
    if (read_end) CloseHandle(read_end);
    return -1;
  }
  CloseHandle(pi.hThread);
  // Drains the pipe before waiting for the process: a child that fills the pipe blocks until
  // someone reads, so waiting first could hang both.
  if (read_end) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) captured->append(buf, n);
    CloseHandle(read_end);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return int(code);
}

std::string Cache::get(const std::string& name) const {
  auto it = entries.find(name);
  return it == entries.end() ? std::string() : it->second.second;
}

void Cache::set(const std::string& name, const std::string& type, const std::string& value) {
  entries[name] = {type, value};
}

// Adds the file's KEY:TYPE=VALUE lines to `cache`; a later line replaces an earlier one with the
// same key. Lines of another shape are skipped without an error.
bool read_cache(const fs::path& file, Cache& cache) {
  std::string text;
  if (!read_text(file, text)) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == '/') continue;
    // The first colon and the first "=" split the line, so the value may hold both:
    // "A:PATH=C:/x=y" gives key A, type PATH and value C:/x=y. A colon found only after the "="
    // belongs to the value, so that line has no type and is skipped.
    const auto colon = line.find(':'), eq = line.find('=');
    if (colon == std::string::npos || eq == std::string::npos || colon > eq) continue;
    cache.set(line.substr(0, colon), line.substr(colon + 1, eq - colon - 1), line.substr(eq + 1));
  }
  return true;
}

std::string cache_text(const Cache& cache) {
  std::string text =
      "# This is the CMakeCache file, written by the testbed's stand-in cmake.exe.\n"
      "# KEY:TYPE=VALUE\n\n";
  for (const auto& [name, tv] : cache.entries) text += name + ":" + tv.first + "=" + tv.second + "\n";
  return text;
}

// Finds the digest table in two steps: CMakeCache.txt beside the running program names the source
// folder, and the table lies in its data folder. The program must therefore run from a configured
// build folder.
bool known_digests(std::map<std::string, std::string>& out, std::string& why) {
  Cache cache;
  const fs::path cache_file = self_exe().parent_path() / L"CMakeCache.txt";
  if (!read_cache(cache_file, cache) || cache.get("CMAKE_HOME_DIRECTORY").empty()) {
    why = "cannot read " + utf8_of(cache_file);
    return false;
  }
  const fs::path table = path_of(cache.get("CMAKE_HOME_DIRECTORY")) / L"data" / L"known_inputs.txt";
  std::string text;
  if (!read_text(table, text)) {
    why = "cannot read " + utf8_of(table);
    return false;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // "file NAME SIZE SHA256"
    if (line.rfind("file ", 0) != 0) continue;
    // In "file EBOOT.elf 1234 ab..." the name starts at 5, `a` is 14 and `b` is 19, so the digest
    // is the 64 characters from 20. Stopping at 64 also drops a trailing carriage return.
    const auto a = line.find(' ', 5), b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    out[line.substr(5, a - 5)] = line.substr(b + 1, 64);
  }
  return true;
}

// A name missing from the table is handled like a wrong digest: it passes only with the
// environment switch, and then with a warning.
bool verified(const std::map<std::string, std::string>& table, const std::string& name,
              const std::string& digest) {
  auto it = table.find(name);
  if (it != table.end() && it->second == digest) return true;
  wchar_t allow[8];
  const DWORD n = GetEnvironmentVariableW(L"VKMR_ALLOW_UNVERIFIED", allow, 8);
  // The value must be exactly "1". An unset variable gives 0, and a longer value gives a larger
  // count.
  if (n == 1 && allow[0] == L'1') {
    say("warning: " + name + " is not the tested version (sha256 " + digest +
        "); going on (VKMR_ALLOW_UNVERIFIED=1)");
    return true;
  }
  shout("error: " + name + " does not match the tested game (sha256 " + digest + ")");
  return false;
}

}  // namespace standin

// One program serves under many names: the file name of the running executable, in lower case and
// without its extension, selects the part to run. An unknown name or an escaped standard exception
// prints an error and ends with code 1.
int wmain(int argc, wchar_t** argv) {
  if (testbed::faults::hold_if_asked(argc, argv)) return 0;
  std::wstring stem = standin::self_exe().stem().wstring();
  for (wchar_t& c : stem) c = wchar_t(std::towlower(c));
  const std::string name = testbed::faults::narrow(stem);
  testbed::faults::trace(name, argc, argv);
  standin::Args args;
  for (int i = 1; i < argc; ++i) args.push_back(testbed::faults::narrow(argv[i]));
  try {
    if (name == "cmake") return standin::cmake(args);
    if (name == "ninja") return standin::ninja(args);
    if (name == "clang" || name == "clang++") return standin::compiler(name, args);
    if (name == "vkmr-prep") return standin::prep(args);
    if (name == "vkmr-recomp") return standin::recomp(args);
    if (name == "vkmr-spurecomp") return standin::spurecomp(args);
    if (name == "vkmr") return standin::game(args);
    standin::shout("error: the testbed's stand-in does not know the program " + name);
  } catch (const std::exception& e) {
    standin::shout("error: " + name + ": " + e.what());
  }
  return 1;
}
