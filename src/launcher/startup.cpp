/*
 * Turns a launcher file's path into a session-wide mutex name, so that spellings such as C:\A.exe
 * and c:\a.exe, which differ only in case, meet on one name.
 */
#include "startup.h"

#include <cwctype>

namespace launcher {

std::wstring lower_units(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

std::uint64_t instance_hash(const std::wstring& path) {
  std::uint64_t h = 14695981039346656037ull;
  for (wchar_t c : lower_units(path)) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::wstring instance_mutex_name(const std::wstring& path) {
  return L"Local\\VKMR-Port-Launcher-" + std::to_wstring(instance_hash(path));
}

}  // namespace launcher
