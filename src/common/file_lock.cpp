#include "file_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>
#endif

#include <cstdint>
#include <type_traits>
#include <stdexcept>
#include <system_error>

#include "bytes.h"
#include "file.h"

namespace fs = std::filesystem;

namespace vkx {

namespace {

// The process id of a name temp_path gives a save of a file named `target_name`
// ("<target_name>.<process id>-<thread id>.tmp", the thread id in decimal or hex digits); 0
// for any other name.
unsigned long temp_owner(const std::string& name, const std::string& target_name) {
  const std::string head = target_name + ".", tail = ".tmp";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  const std::string ids = name.substr(head.size(), name.size() - head.size() - tail.size());
  const std::size_t dash = ids.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == ids.size() || dash > 9) return 0;
  unsigned long pid = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const char c = ids[i];
    if (i < dash) {
      if (c < '0' || c > '9') return 0;
      pid = pid * 10 + static_cast<unsigned long>(c - '0');
    } else if (i > dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return 0;
    }
  }
  return pid;
}

// FNV-1a over the units of a text: names the lock of one file in a few characters.
template <typename Text>
std::string hash_hex(const Text& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (auto c : text) {
    h ^= static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c));
    h *= 1099511628211ull;
  }
  return strprintf("%016llx", static_cast<unsigned long long>(h));
}

#ifdef _WIN32

// A Win32 answer that fills a buffer of a length it first tells; empty on failure.
template <typename Call>
std::wstring ask_text(Call call) {
  const DWORD need = call(nullptr, 0);
  if (need == 0) return {};
  std::wstring buf(need, L'\0');
  const DWORD got = call(buf.data(), need);
  if (got == 0 || got >= need) return {};
  buf.resize(got);
  return buf;
}

std::wstring long_of(const std::wstring& path) {
  return ask_text([&](wchar_t* buf, DWORD n) { return GetLongPathNameW(path.c_str(), buf, n); });
}

// A full path in long names where it exists: the file's, else its folder's (a file not yet
// written); else as it is.
std::wstring long_form(const std::wstring& p) {
  if (std::wstring whole = long_of(p); !whole.empty()) return whole;
  const std::size_t cut = p.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut == 0) return p;
  std::wstring folder = p.substr(0, cut);
  if (folder.back() == L':') folder += L'\\';
  const std::wstring lf = long_of(folder);
  if (lf.empty()) return p;
  return lf + (lf.back() == L'\\' ? L"" : L"\\") + p.substr(cut + 1);
}

// The file's full path in long names, without a \\?\ or \\.\ prefix, upper-cased.
std::wstring lock_key(const fs::path& file) {
  std::wstring p = file.native();
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
    p = L"\\\\" + p.substr(8);
  else if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0)
    p = p.substr(4);
  if (std::wstring full = ask_text([&](wchar_t* buf, DWORD n) { return GetFullPathNameW(p.c_str(), n, buf, nullptr); });
      !full.empty())
    p = full;
  // Only a path holding "~" can hold a short name; the others are spared the lookup, which
  // costs most of a millisecond under Wine.
  if (p.find(L'~') != std::wstring::npos) p = long_form(p);
  std::wstring upper(p.size(), L'\0');
  if (!p.empty() && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, p.c_str(), static_cast<int>(p.size()),
                                  upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0) ==
                        static_cast<int>(p.size()))
    return upper;
  return p;
}

#else

// Where the native lock lives: one lock file per locked file in the temporary folder, named
// as the Windows mutex is, so that it stands whether or not the file and its folder exist.
fs::path lock_file(const fs::path& file) {
  std::error_code ec;
  fs::path full = fs::absolute(file, ec);
  if (ec) full = file;
  return fs::temp_directory_path() / ("vkx-file-" + hash_hex(full.lexically_normal().native()) + ".lock");
}

#endif

}  // namespace

#ifdef _WIN32

std::wstring file_lock_name(const fs::path& file) {
  const std::string hex = hash_hex(lock_key(file));
  return L"Local\\vkx-file-" + std::wstring(hex.begin(), hex.end());
}

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds wait) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, file_lock_name(file).c_str());
  if (!mutex) throw std::runtime_error("cannot lock " + shown_utf8(file));
  // WAIT_ABANDONED: a holder ended without letting go; the file itself is whole, because every
  // save replaces it in one step.
  const DWORD got = WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    CloseHandle(mutex);
    throw std::runtime_error("cannot lock " + shown_utf8(file));
  }
  mutex_ = mutex;
}

FileLock::~FileLock() {
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

fs::path temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp += strprintf(".%lu-%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                   static_cast<unsigned long>(GetCurrentThreadId()));
  return tmp;
}

void remove_ended_temps(const fs::path& target) {
  if (!target.has_filename()) return;
  const std::wstring pattern = target.native() + L".*.tmp";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  const std::string target_name = shown_utf8(target.filename());
  do {
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const unsigned long pid = temp_owner(shown_utf8(fs::path(entry.cFileName)), target_name);
    if (pid == 0 || pid == GetCurrentProcessId()) continue;
    bool ended = false;
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
      ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
      CloseHandle(process);
    } else {
      ended = GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that id
    }
    if (ended) DeleteFileW((target.parent_path() / entry.cFileName).c_str());
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

#else

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds wait) : lock_path_(lock_file(file)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0) throw std::runtime_error("cannot lock " + shown_utf8(file));
    while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        ::close(lock_fd_);
        throw std::runtime_error("cannot lock " + shown_utf8(file));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The holder before removes the lock file as it lets go: a lock on a removed file is none.
    struct stat held {}, named {};
    if (::fstat(lock_fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return;
    ::close(lock_fd_);
  }
}

// Removed while still held, so that no lock file stays behind and whoever waits on it tries
// again with a new one.
FileLock::~FileLock() {
  ::unlink(lock_path_.c_str());
  ::close(lock_fd_);
}

fs::path temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp += strprintf(".%ld-%zx.tmp", static_cast<long>(::getpid()),
                   std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return tmp;
}

void remove_ended_temps(const fs::path& target) {
  if (!target.has_filename()) return;
  const std::string target_name = target.filename().string();
  std::error_code ec;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const unsigned long pid = temp_owner(it->path().filename().string(), target_name);
    if (pid == 0 || pid == static_cast<unsigned long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove(it->path(), ec);
  }
}

#endif

}  // namespace vkx
