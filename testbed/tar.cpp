// tar.exe: the testbed's stand-in for the tar.exe of Windows' system folder, which Wine lacks.
// It does what the launcher relies on: extracting zip archives (stored and deflate entries).
//
//   tar.exe -xf ARCHIVE [-C FOLDER]      also -x -f ARCHIVE, -xmf, "xf", --file=, --directory=
//   -m   the unpacked files keep the time of unpacking instead of the archive's times
//   -v   names each entry on standard error as it is unpacked
//
// Messages go to standard error in the form "tar.exe: ...". An entry whose name would land
// outside FOLDER (absolute, a drive, "..", a stream name) is refused and not written; the
// others are unpacked and the exit code is 1. Exit codes: 0 done, 1 any error (usage too).
// The fault switches of faults.h apply under the name "tar".
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "faults.h"
#include "zip.h"

namespace {

using testbed::faults::err;
using testbed::faults::narrow;
using testbed::faults::widen;

struct Options {
  bool extract = false, keep_now = false, verbose = false;
  std::wstring archive, folder;
  std::string problem;  // a usage error
};

Options parse(int argc, wchar_t** argv) {
  Options o;
  std::vector<std::wstring> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size() && o.problem.empty(); ++i) {
    std::wstring a = args[i];
    auto value = [&](const wchar_t* what) {
      if (i + 1 >= args.size()) {
        o.problem = std::string("Option ") + narrow(what) + " requires an argument";
        return std::wstring();
      }
      return args[++i];
    };
    if (a.rfind(L"--file=", 0) == 0) o.archive = a.substr(7);
    else if (a == L"--file") o.archive = value(L"--file");
    else if (a.rfind(L"--directory=", 0) == 0) o.folder = a.substr(12);
    else if (a == L"--directory") o.folder = value(L"--directory");
    else if (a == L"--extract") o.extract = true;
    else if (a.rfind(L"--", 0) == 0) o.problem = "Option " + narrow(a) + " is not supported";
    else if (a.size() > 1 && (a[0] == L'-' || i == 0)) {
      // A bundle of one-letter options; "f" and "C" take the rest of the bundle or the next
      // argument. The first argument may leave out the "-" ("xf").
      for (std::size_t k = a[0] == L'-' ? 1 : 0; k < a.size() && o.problem.empty(); ++k) {
        const wchar_t c = a[k];
        if (c == L'x') o.extract = true;
        else if (c == L'm') o.keep_now = true;
        else if (c == L'v') o.verbose = true;
        else if (c == L'f' || c == L'C') {
          std::wstring v = k + 1 < a.size() ? a.substr(k + 1) : value(c == L'f' ? L"-f" : L"-C");
          (c == L'f' ? o.archive : o.folder) = v;
          break;
        } else {
          o.problem = std::string("Option -") + char(c) + " is not supported";
        }
      }
    } else {
      o.problem = "naming entries to extract (" + narrow(a) + ") is not supported";
    }
  }
  if (o.problem.empty() && !o.extract) o.problem = "Must specify one of -c, -r, -t, -u, -x";
  if (o.problem.empty() && o.archive.empty()) o.problem = "no archive given (-f ARCHIVE)";
  return o;
}

// Why an entry's name may not be unpacked under the folder; empty when it may.
std::string refusal(const std::string& name) {
  if (name.empty()) return "Empty name";
  if (name[0] == '/' || name[0] == '\\') return "Path is absolute";
  if (name.size() >= 2 && name[1] == ':') return "Path is absolute";
  if (name.find(':') != std::string::npos) return "Path contains ':'";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return "Path contains '..'";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

std::wstring windows_name(const std::string& name) {
  std::wstring w = widen(name);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  while (!w.empty() && w.back() == L'\\') w.pop_back();
  return w;
}

bool make_folders(const std::wstring& path) {
  if (path.empty()) return true;
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut != std::wstring::npos && !make_folders(path.substr(0, cut))) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The entry's time: the extended timestamp (UTC) when present, else its MS-DOS time, which
// is local time.
bool entry_time(const testbed::zip::Item& item, FILETIME& out) {
  if (item.unix_mtime) {
    const long long ticks = (*item.unix_mtime + 11644473600LL) * 10000000LL;
    out.dwLowDateTime = DWORD(ticks);
    out.dwHighDateTime = DWORD(ticks >> 32);
    return true;
  }
  const unsigned date = item.dos_time >> 16, time = item.dos_time & 0xffff;
  SYSTEMTIME local{};
  local.wYear = WORD(1980 + (date >> 9));
  local.wMonth = WORD((date >> 5) & 15);
  local.wDay = WORD(date & 31);
  local.wHour = WORD(time >> 11);
  local.wMinute = WORD((time >> 5) & 63);
  local.wSecond = WORD((time & 31) * 2);
  SYSTEMTIME utc{};
  return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &out);
}

bool write_whole(const std::wstring& path, const std::vector<u8>& data, const FILETIME* time) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // an earlier read-only copy
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    DWORD n = 0;
    ok = WriteFile(h, data.data() + done, DWORD(std::min<std::size_t>(data.size() - done, 1 << 24)), &n, nullptr) &&
         n > 0;
    done += n;
  }
  if (ok && time) ok = SetFileTime(h, nullptr, nullptr, time);
  return CloseHandle(h) && ok;
}

std::vector<u8> read_whole(const std::wstring& path, bool& ok) {
  std::vector<u8> data;
  ok = false;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size)) {
    data.resize(std::size_t(size.QuadPart));
    std::size_t done = 0;
    ok = true;
    while (ok && done < data.size()) {
      DWORD n = 0;
      ok = ReadFile(h, data.data() + done, DWORD(std::min<std::size_t>(data.size() - done, 1 << 24)), &n, nullptr) &&
           n > 0;
      done += n;
    }
  }
  CloseHandle(h);
  return data;
}

int extract(const Options& o) {
  bool ok = false;
  const std::vector<u8> archive = read_whole(o.archive, ok);
  if (!ok) {
    err("tar.exe: Error opening archive: Failed to open '" + narrow(o.archive) + "'\n");
    return 1;
  }
  if (!o.folder.empty() && !SetCurrentDirectoryW(o.folder.c_str())) {
    err("tar.exe: could not chdir to '" + narrow(o.folder) + "'\n");
    return 1;
  }
  std::vector<testbed::zip::Item> items;
  try {
    items = testbed::zip::list(archive);
  } catch (const std::exception&) {
    err("tar.exe: Error opening archive: Unrecognized archive format\n");
    return 1;
  }

  bool failed = false;
  for (const auto& item : items) {
    auto problem = [&](const std::string& why) {
      err("tar.exe: " + item.name + ": " + why + "\n");
      failed = true;
    };
    if (const std::string why = refusal(item.name); !why.empty()) {
      problem(why);
      continue;
    }
    if (o.verbose) err("x " + item.name + "\n");
    const std::wstring path = windows_name(item.name);
    if (item.folder()) {
      if (!make_folders(path)) problem("Can't create '" + item.name + "'");
      continue;
    }
    const std::size_t cut = path.find_last_of(L'\\');
    if (cut != std::wstring::npos && !make_folders(path.substr(0, cut))) {
      problem("Can't create '" + item.name + "'");
      continue;
    }
    std::vector<u8> data;
    try {
      data = testbed::zip::extract(archive, item);
    } catch (const std::exception& e) {
      problem(e.what());
      continue;
    }
    FILETIME time{};
    const bool timed = !o.keep_now && entry_time(item, time);
    if (!write_whole(path, data, timed ? &time : nullptr)) problem("Write failed");
  }
  if (failed) {
    err("tar.exe: Error exit delayed from previous errors.\n");
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (testbed::faults::hold_if_asked(argc, argv)) return 0;
  testbed::faults::trace("tar", argc, argv);
  if (const int code = testbed::faults::apply("tar"); code >= 0) return code;
  const Options o = parse(argc, argv);
  if (!o.problem.empty()) {
    err("tar.exe: " + o.problem + "\n");
    return 1;
  }
  return extract(o);
}
