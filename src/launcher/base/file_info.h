// What a path is, read from its attributes: the file tests, the file stamp, a memo of texts by
// stamp, the rule by which walks treat folder links, and the walks that keep to it (walking,
// copying and removing a tree). The functions keep no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace launcher {

// A regular file, a folder (links followed); false for an empty path and on any error.
bool is_file(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);

// A file's size and last-write time as its attributes give them; the content is never read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t time = 0;  // signed nanoseconds since 1970-01-01 00:00 UTC
  bool folder = false;    // only entry_stamp gives folders
  bool operator==(const FileStamp&) const = default;
};

// The one stamp of a file for every caller (choosing among candidates, the digest memo, the
// Set up records): a link gives the stamp of the file it points to, never its own. Nothing for
// an empty path, a folder, or when the attributes cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& p);

// stamp_of as text, "<size>@<time>" in decimal; "none" when there is no stamp.
std::string file_stamp(const std::filesystem::path& p);

// The stamp of a file as stamp_of gives it, or of a folder: size 0 and the folder's last-write
// time, which changes whenever an entry is added to it, removed from it or renamed in it.
// Nothing for an empty path or when the attributes cannot be read.
std::optional<FileStamp> entry_stamp(const std::filesystem::path& p);

// Texts computed from a file's content or a folder's entries (a digest, a record, a listing),
// kept by path and entry_stamp for callers that ask again and again, such as the window's
// button rules. A text is reused only while the stamp is unchanged, and is kept only when it
// was computed well after the last change (kSettledNs): a file written twice within its file
// system's time step keeps one stamp, and the text of the first write must not stand for the
// second. So every answer is the one computing afresh would give. Thread-safe.
class StampMemo {
 public:
  // compute() as remembered for p, or called (outside the lock) and remembered when p's stamp
  // did not change meanwhile. An empty text is never remembered; without a stamp, compute()
  // is called every time.
  template <typename F>
  std::string get(const std::filesystem::path& p, F&& compute) {
    return get(p, entry_stamp(p), compute);
  }
  // The same, given p's entry_stamp just taken.
  template <typename F>
  std::string get(const std::filesystem::path& p, const std::optional<FileStamp>& before, F&& compute) {
    if (!before) return compute();
    if (std::optional<std::string> known = find(p, *before)) return *std::move(known);
    std::string text = compute();
    if (!text.empty()) keep(p, *before, text);
    return text;
  }

  // How long after a change a stamp is taken to be final: the coarsest time step of the file
  // systems in use (FAT's two seconds), with a margin.
  static constexpr std::int64_t kSettledNs = 3'000'000'000;

 private:
  std::optional<std::string> find(const std::filesystem::path& p, const FileStamp& stamp);
  void keep(const std::filesystem::path& p, const FileStamp& stamp, const std::string& text);

  std::mutex mu_;
  std::map<std::filesystem::path, std::pair<FileStamp, std::string>> texts_;
};

// Whether a walk enters a folder entry with these attributes and reparse tag (as a folder
// listing gives them): folders yes, folder links (junctions, symbolic links, mount points) no.
// Every walk of the launcher that finds, copies, counts or deletes follows this rule.
bool walk_into(std::uint32_t attributes, std::uint32_t reparse_tag);

// The path is a folder link itself (whatever it points to, also nothing): what walk_into does
// not enter. False for a missing path, a file or a plain folder.
bool is_folder_link(const std::filesystem::path& p);

// The launcher's three tree walks, one helper each: walking, copying and removing. None of
// them enters a folder link (walk_into): the standard library's recursive iterators, copy and
// remove_all do on this platform, so nothing of the launcher uses those on a folder the player
// can link.

// One entry a walk meets, as its folder's listing gives it.
struct TreeEntry {
  std::filesystem::path path;      // the root / relative
  std::filesystem::path relative;  // below the root; never empty
  std::uint32_t attributes = 0;    // as listed (FILE_ATTRIBUTE_*)
  std::uint64_t size = 0;          // a file's size as listed; 0 for a folder or a folder link
  bool folder = false;             // a folder the walk enters
  bool link = false;               // a folder link: met, never entered
};

// What a walk does after an entry: go on (into it, when it is a folder), go on without
// entering this folder, or end.
enum class WalkNext { Go, Skip, Stop };

// Calls visit() for every entry below `root` ("." and ".." left out), never entering a folder
// link; the root itself is listed as given. A folder is met before anything it holds; beyond
// that the order is the listings'. A folder that cannot be listed is passed over and the walk
// goes on. 0 when every folder entered was listed to its end; otherwise the system's error of
// the first listing that failed (a missing root gives ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND), or ERROR_CANCELLED when visit() answered Stop.
std::uint32_t walk_tree(const std::filesystem::path& root, const std::function<WalkNext(const TreeEntry&)>& visit);

// Whether the folder holds at least one entry (any kind, "." and ".." left out); false when it
// is missing or cannot be listed.
bool has_entries(const std::filesystem::path& dir);

// Copies one file over another, also a read-only one (CopyFileW): 0, or the system's error.
std::uint32_t copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies what the folder `from` holds into `to` (created with its parents when missing),
// replacing files of the same names there, read-only ones too. Folder links below `from` are
// left out, never followed (one may point back up and never end). Stops at the first error, and
// before the next entry once stop() answers true. 0 when everything arrived; else the system's
// error, or ERROR_CANCELLED after a stop.
std::uint32_t copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                        const std::function<bool()>& stop = {});

// Deletes a file, or a folder with everything in it, never entering a folder link: a link is
// removed itself (or left where the system will not remove it), its target is never touched.
// Read-only files go too. Best effort: whatever cannot be deleted stays; true when nothing of
// `p` is left (also when it never existed).
bool remove_tree(const std::filesystem::path& p);

}  // namespace launcher
