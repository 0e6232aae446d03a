#include "file.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "bytes.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace vkx {

namespace {

// Paths compare in the system's own characters: UTF-16 units on Windows, UTF-8 bytes elsewhere.
using PathText = fs::path::string_type;

[[maybe_unused]] wchar_t fold(wchar_t c) {
  return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
}
[[maybe_unused]] char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

#ifdef _WIN32

bool starts_with_folded(const std::wstring& s, std::wstring_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (fold(s[i]) != fold(prefix[i])) return false;
  return true;
}

bool is_drive(const std::wstring& s, std::size_t at) {
  return s.size() >= at + 2 && std::iswalpha(static_cast<std::wint_t>(s[at])) && s[at + 1] == L':' &&
         (s.size() == at + 2 || s[at + 2] == L'\\');
}

// The path without a device prefix that names a drive or a share: \\?\C:\x, \\.\C:\x and \??\C:\x
// are C:\x, \\?\UNC\server\share is \\server\share. Other device paths keep their prefix. Takes
// backslashes only.
std::wstring without_device_prefix(std::wstring s) {
  for (std::wstring_view unc : {L"\\\\?\\UNC\\", L"\\\\.\\UNC\\", L"\\??\\UNC\\"})
    if (starts_with_folded(s, unc)) return L"\\\\" + s.substr(unc.size());
  for (std::wstring_view device : {L"\\\\?\\", L"\\\\.\\", L"\\??\\"})
    if (starts_with_folded(s, device) && is_drive(s, device.size())) {
      s.erase(0, device.size());
      if (s.size() == 2) s += L'\\';  // the volume C: is its root
      return s;
    }
  return s;
}

std::wstring full_path_name(const std::wstring& s) {
  std::wstring out(s.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(s.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return s;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);  // n counts the terminator when the buffer was too small
  }
}

// Where the names of a full path begin: after "C:\" or "\\server\share\"; 0 when neither.
std::size_t names_start(const std::wstring& s) {
  if (is_drive(s, 0)) return 3;
  if (s.size() > 2 && s[0] == L'\\' && s[1] == L'\\') {
    const std::size_t server_end = s.find(L'\\', 2);
    if (server_end == std::wstring::npos) return s.size();
    const std::size_t share_end = s.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? s.size() : share_end + 1;
  }
  return 0;
}

// The full, prefix-free form of a path, as written (case kept, short names and stream suffixes
// left in): what a write to the path would reach.
std::wstring full_form(const fs::path& p) {
  std::wstring s = p.native();
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  // Stripped before and after: GetFullPathNameW takes \??\ for a folder of the current drive.
  return without_device_prefix(full_path_name(without_device_prefix(std::move(s))));
}

// Each name cut at its first ':' ("name:stream:$DATA", "folder::$INDEX_ALLOCATION").
std::wstring without_streams(std::wstring s) {
  std::size_t at = names_start(s);
  if (at == 0) return s;
  std::wstring out = s.substr(0, at);
  while (at < s.size()) {
    std::size_t end = s.find(L'\\', at);
    if (end == std::wstring::npos) end = s.size();
    const std::size_t colon = s.find(L':', at);
    out.append(s, at, (colon < end ? colon : end) - at);
    if (end < s.size()) out += L'\\';
    at = end + 1;
  }
  return out;
}

// The long names of a full path's existing part. Windows makes every 8.3 short name with a '~'
// (VORANT~1, VO3F2A~1), so only the part up to the last name holding one can need expanding;
// the rest is kept as written, and a path without any '~' needs no look at the disk.
std::wstring with_long_names(const std::wstring& s) {
  const std::size_t start = names_start(s);
  const std::size_t tilde = s.rfind(L'~');
  if (start == 0 || tilde == std::wstring::npos || tilde < start) return s;
  std::size_t end = s.find(L'\\', tilde);
  if (end == std::wstring::npos) end = s.size();
  // The longest existing ancestor of that part; the names below it do not exist to be short.
  for (;;) {
    std::wstring head = s.substr(0, end);
    const bool unc = head.size() > 1 && head[0] == L'\\' && head[1] == L'\\';
    // Long paths need the prefix; it comes back in the answer and goes again.
    if (head.size() >= MAX_PATH - 12) head = unc ? L"\\\\?\\UNC\\" + head.substr(2) : L"\\\\?\\" + head;
    std::wstring out(head.size() + MAX_PATH, L'\0');
    DWORD n = GetLongPathNameW(head.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n >= out.size()) {
      out.resize(n);
      n = GetLongPathNameW(head.c_str(), out.data(), static_cast<DWORD>(out.size()));
    }
    if (n != 0 && n < out.size()) {
      out.resize(n);
      return without_device_prefix(std::move(out)) + s.substr(end);
    }
    const std::size_t up = s.rfind(L'\\', end - 1);
    if (up == std::wstring::npos || up < start) return s;
    end = up;
  }
}

#endif

}  // namespace

fs::path::string_type comparable_path(const fs::path& p) {
  if (p.empty()) return {};
#ifdef _WIN32
  PathText w = with_long_names(without_streams(full_form(p)));
#else
  std::error_code ec;
  fs::path full = fs::absolute(p, ec);
  if (!ec) full = fs::weakly_canonical(full, ec);
  if (ec) full = fs::absolute(p, ec);
  if (ec) full = p;
  PathText w = full.native();
#endif
  for (auto& c : w) {
    c = fold(c);
    if (c == '/') c = '\\';
  }
  while (w.size() > 3 && w.back() == '\\') w.pop_back();
  return w;
}

namespace {

std::vector<PathText> startup_roots() {
  std::vector<PathText> roots;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!ec) roots.push_back(comparable_path(here / "Voranth Kessmare (USA)"));
  return roots;
}

// The protected roots, in normalised form; read and appended only under g_mu.
std::mutex g_mu;
std::vector<PathText> g_protected = startup_roots();

}  // namespace

std::string utf8_of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path path_of_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string shown_utf8(const fs::path& p) {
  const PathText& units = p.native();
  if constexpr (sizeof(units[0]) == 1) {
    return std::string(units.begin(), units.end());
  } else {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t c = static_cast<char16_t>(units[i]);
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
        const char32_t low = static_cast<char16_t>(units[i + 1]);
        if (low >= 0xDC00 && low < 0xE000) {
          append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      append_utf8(out, c >= 0xD800 && c < 0xE000 ? char32_t(0xFFFD) : c);
    }
    return out;
  }
}

void add_protected_root(const fs::path& root) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_protected.push_back(comparable_path(root));
}

void guard_write(const fs::path& p) {
  const PathText n = comparable_path(p);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const PathText& r : g_protected) {
      // Whole components only: "...\root" and "...\root\x" match, "...\root copy" does not.
      if (n == r || (n.size() > r.size() && n.compare(0, r.size(), r) == 0 && n[r.size()] == '\\'))
        throw std::runtime_error("refusing to write inside protected read-only tree: " + utf8_of(p));
    }
  }
#ifdef _WIN32
  // Beyond the drive letter a ':' names a stream of the file or folder before it: a write there
  // changes that file or folder, not the path's last name.
  if (full_form(p).find(L':', 2) != std::wstring::npos)
    throw std::runtime_error("refusing to write to a data stream: " + utf8_of(p));
#endif
}

std::vector<u8> read_file(const fs::path& p) {
  // A folder opens as a file on some systems; it never has bytes to give.
  std::error_code ec;
  if (fs::is_directory(p, ec)) throw std::runtime_error("cannot open " + utf8_of(p));
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot open " + utf8_of(p));
  const std::streamoff size = f.tellg();
  if (size < 0) throw std::runtime_error("read failed: " + utf8_of(p));
  f.seekg(0);
  std::vector<u8> data(static_cast<std::size_t>(size));
  if (size != 0 && !f.read(reinterpret_cast<char*>(data.data()), size))
    throw std::runtime_error("read failed: " + utf8_of(p));
  return data;
}

std::vector<u8> read_file_range(const fs::path& p, u64 offset, u64 size) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) throw std::runtime_error("cannot open " + utf8_of(p));
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot open " + utf8_of(p));
  if (size == 0) return {};
  // Compare against the file's size first, so that a range past the end never allocates.
  const std::streamoff end = f.tellg();
  if (end < 0 || offset > static_cast<u64>(end) || size > static_cast<u64>(end) - offset)
    throw std::runtime_error("short read: " + utf8_of(p));
  f.seekg(static_cast<std::streamoff>(offset));
  std::vector<u8> data(static_cast<std::size_t>(size));
  f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  if (!f || static_cast<u64>(f.gcount()) != size) throw std::runtime_error("short read: " + utf8_of(p));
  return data;
}

void write_file(const fs::path& p, const void* data, std::size_t size) {
  guard_write(p);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
#ifdef _WIN32
  // Opened as the C library opens a file for writing (shared, an existing one truncated, its
  // attributes kept), but with Windows' own error codes for the caller.
  HANDLE f = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) throw WriteError("cannot create " + utf8_of(p), p, GetLastError());
  const char* at = static_cast<const char*>(data);
  bool ok = SetEndOfFile(f) != 0;
  for (std::size_t left = size; ok && left != 0;) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    ok = WriteFile(f, at, piece, &written, nullptr) != 0 && written == piece;
    at += written;
    left -= written;
  }
  const unsigned long code = ok ? 0 : GetLastError();
  CloseHandle(f);
  if (!ok) throw WriteError("write failed: " + utf8_of(p), p, code);
#else
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) throw WriteError("cannot create " + utf8_of(p), p, static_cast<unsigned long>(errno));
  if (size != 0) f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Buffered bytes reach the disk at close; a full disk shows only then.
  f.close();
  if (f.fail()) throw WriteError("write failed: " + utf8_of(p), p, static_cast<unsigned long>(errno));
#endif
}

void write_file(const fs::path& p, const std::vector<u8>& data) { write_file(p, data.data(), data.size()); }

void write_text(const fs::path& p, const std::string& text) { write_file(p, text.data(), text.size()); }

}  // namespace vkx
