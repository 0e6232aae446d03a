// Changes of a file that several processes share (settings.ini: two launchers using one
// player's folder, or the launcher and the game) are serialised by the file's lock: whoever
// loads, changes and saves the file holds it for the whole of that, so no change is lost to a
// save made in between. The lock is a named mutex made from the file's full path, so every
// program built from this code, and every spelling of the path, takes the same one. Natively
// (the sanitizer builds) it is an advisory lock (flock) of a lock file in the temporary folder
// named the same way, there only while the lock is held.
//
// Saves of such files also never share a temporary file: temp_path gives each writer its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace vkx {

// How long FileLock waits for another holder by default: far longer than any load and save.
inline constexpr std::chrono::milliseconds kFileLockWait{5000};

class FileLock {
 public:
  // Takes the lock of `file` (which need not exist), waiting up to `wait` while another
  // process or thread holds it; throws "cannot lock <path>" when it is not had by then. A
  // holder that ended without letting go leaves it free. Any thread; released by the thread
  // that took it, when the lock is destroyed. On Windows the same thread may take it again
  // while holding it; natively it must not.
  explicit FileLock(const std::filesystem::path& file, std::chrono::milliseconds wait = kFileLockWait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
#ifdef _WIN32
  void* mutex_ = nullptr;  // the mutex's handle, owned and held
#else
  std::filesystem::path lock_path_;  // the lock file, there while the lock is held
  int lock_fd_ = -1;                 // its descriptor, owned and locked
#endif
};

#ifdef _WIN32
// The name of the mutex behind FileLock: "Local\vkx-file-" and 16 hex digits of a hash of the
// file's full path in long names, without a \\?\ prefix, upper-cased. Never throws.
std::wstring file_lock_name(const std::filesystem::path& file);
#endif

// The temporary file a save of `target` writes before moving it over the target:
// "<target>.<process id>-<thread id>.tmp". A thread saves one file at a time, so no two writers
// share one at the same time, and the same thread finds its own again after an interrupted save.
std::filesystem::path temp_path(const std::filesystem::path& target);

// Deletes the temporary files beside `target` that saves of it by processes that have ended
// left there (a launcher ended between writing one and moving it over the target): the files
// named as temp_path names them, with the id of no running process. A live writer's, this
// process's and any other name stay. Errors are ignored; never throws. Any thread.
void remove_ended_temps(const std::filesystem::path& target);

}  // namespace vkx
