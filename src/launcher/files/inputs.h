// Finding and checking the player's files: the decrypted inputs inside the chosen folders, a
// verdict and one line of text per folder, and the form of keys.txt.
// Plain functions of what lies on the disk; nothing here throws. Any thread.
//
// The walks and checks take a `stop` question, asked before each folder, file and chunk of a
// hash; an empty one never stops. Once it answers true they return soon, and what they return
// then is incomplete: the caller drops it (a stopped check's Status is Empty with no text).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "known_inputs.h"

namespace launcher {

enum class Verdict { Empty, Ok, Warn, Bad };

struct Status {
  Verdict verdict = Verdict::Empty;
  std::string text;  // UTF-8, one line for the window
};

// Where the decrypted files are; an empty path: not found.
struct Found {
  std::filesystem::path eboot_elf;
  std::filesystem::path modules_dir;
  bool encrypted_modules = false;  // only libsre.sprx was found; modules_dir is its folder
};

// Digests already computed, by path and file stamp (size and last-write time, StampMemo), for
// callers that look again and again (the window's button rules). Thread-safe.
class DigestMemo {
 public:
  // The file's digest, from the memo when the path's stamp is unchanged; "" when it cannot be
  // hashed (never remembered).
  std::string digest(const std::filesystem::path& p);
  // The same, given the file's stamp_of just taken.
  std::string digest(const std::filesystem::path& p, const std::optional<FileStamp>& stamp);

 private:
  StampMemo memo_;
};

// With a memo, digests are reused for unchanged files; without, every candidate whose size
// matches is hashed afresh. Either way the answer is the same for unchanged files.
Found find_files(const std::filesystem::path& disc, const std::filesystem::path& files,
                 DigestMemo* memo = nullptr, const std::function<bool()>& stop = {});
Status check_disc(const std::filesystem::path& disc, const Found& found, const std::function<bool()>& stop = {});
Status check_modules(const std::filesystem::path& files, const Found& found,
                     const std::function<bool()>& stop = {});
// keys.txt is judged by its form only: no value is logged, shown or kept.
Status check_keys(const std::filesystem::path& keys_txt);
std::wstring files_help();

// <data>\config\keys.txt: where the player's keys.txt is copied; empty while there is no
// game data folder.
std::filesystem::path keys_file(const std::filesystem::path& data);
// The game keeps decrypted copies of its script files (a ".dec" entry in
// <data>\game\BLUS47730\sdata), so Play needs no keys.txt.
bool scripts_cached(const std::filesystem::path& data);

// The largest PARAM.SFO the disc check reads. A real one is about a kilobyte; 64 KiB leaves
// ample room for any a disc holds and still reads in an instant. A larger file is judged
// unreadable by its size alone, without being read.
inline constexpr std::uint64_t kParamSfoMax = 64 * 1024;

// The pieces of the checks, for tests.
// "" when the file cannot be hashed or the hashing was stopped.
std::string hash_of(const std::filesystem::path& p, const std::function<bool()>& stop = {});
std::wstring lower(std::wstring s);  // each UTF-16 unit through towlower
// The walk below a chosen folder is bounded, because the player may choose a parent of what
// they decrypted: folders read, and levels below the chosen one.
inline constexpr std::size_t kWalkFolders = 4000;
inline constexpr int kWalkDepth = 4;
// Every file called `name` (any letter case) in root and below, nearest first (root, then its
// folders level by level): at most max_folders folders and kWalkDepth levels below root.
// Links to folders are not followed.
std::vector<std::filesystem::path> find_named(const std::filesystem::path& root, const std::wstring& name,
                                              std::size_t max_folders = kWalkFolders,
                                              const std::function<bool()>& stop = {});
// The first candidate with the record's size and digest, else the first candidate, else empty.
// Only candidates of the record's size are hashed, and a single candidate not at all.
std::filesystem::path pick(const std::vector<std::filesystem::path>& candidates,
                           const vkx::inputs::Known& record, DigestMemo* memo = nullptr,
                           const std::function<bool()>& stop = {});
std::string join(const std::vector<std::string>& names, std::size_t max_shown);

}  // namespace launcher
