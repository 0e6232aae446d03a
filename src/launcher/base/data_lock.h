// The lock on a game data folder: one launcher at a time sets up, prepares files, unpacks the
// sources, moves or removes in one folder, whichever release folder it runs from.
//
// The lock is a named kernel object in the session's Local\ namespace, named after the folder's
// comparable text, so that every spelling of one folder meets the same lock. It is held while
// its object exists: the first to create it holds it, a second create finds it existing and is
// refused. It belongs to no thread: a job taken on the window thread and ended on a worker
// keeps it until its owner lets go, and it vanishes with the process that holds it, however
// that process ends. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/handles.h"

namespace launcher {

// "Local\VKMR-data-" followed by the SHA-256 of the folder's comparable text (the form every
// path comparison of the launcher uses, as UTF-16 little-endian bytes) in 64 lower-case hex
// digits. Empty for an empty path.
std::wstring data_lock_name(const std::filesystem::path& data);

// The held lock on one game data folder; move-only, released when dropped.
class DataLock {
 public:
  DataLock() = default;  // holds nothing
  DataLock(DataLock&&) noexcept = default;
  DataLock& operator=(DataLock&&) noexcept = default;

  // True while this owner holds a lock (an empty folder's lock holds nothing).
  bool holds() const { return object_.valid(); }

 private:
  friend std::optional<DataLock> take_data_lock(const std::filesystem::path& data);
  explicit DataLock(Handle object) : object_(std::move(object)) {}
  Handle object_;
};

// Takes the lock on the folder for as long as the result lives. None when another owner holds
// it (in this process or another one), or when its object cannot be made, for then nobody can
// tell that the folder is free. An empty path names no folder: a lock that holds nothing.
std::optional<DataLock> take_data_lock(const std::filesystem::path& data);

// The sentence for the player when the lock is refused (UTF-8), naming the folder.
std::string data_busy_text(const std::filesystem::path& data);

}  // namespace launcher
