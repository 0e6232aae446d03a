/*
 * Derives a kernel mutex name from a folder path and uses the mutex's existence as the lock.
 * take_data_lock creates it under the name data_lock_name gives; nobody waits on it or owns it.
 */
#include "base/data_lock.h"

#include <windows.h>

#include <cstdint>

#include "crypto.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

std::wstring data_lock_name(const fs::path& data) {
  if (data.empty()) return {};
  const std::wstring text = vkx::comparable_path(data);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const wchar_t unit : text) {
    const auto u = static_cast<std::uint16_t>(unit);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  // A digest has a fixed length and no backslash, which a kernel object's name may not hold after
  // its "Local\" prefix.
  const auto digest = vkx::crypto::sha256(bytes.data(), bytes.size());
  const std::string hex = vkx::hex(digest.data(), digest.size());
  return L"Local\\VKMR-data-" + std::wstring(hex.begin(), hex.end());
}

std::optional<DataLock> take_data_lock(const fs::path& data) {
  if (data.empty()) return DataLock();
  const std::wstring name = data_lock_name(data);
  // Not inheritable (no security attributes): no child process keeps the lock alive.
  Handle object(CreateMutexW(nullptr, FALSE, name.c_str()));
  // Creating a mutex that exists still returns a valid handle, so only the last error tells a new
  // lock from another owner's.
  if (!object || GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;  // the handle closes here
  return DataLock(std::move(object));
}

std::string data_busy_text(const fs::path& data) {
  return "Another launcher is working on " + vkx::utf8_of(data) + ": try again when it has finished.";
}

}  // namespace launcher
