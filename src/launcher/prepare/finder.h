// Finding the player's RPCS3 and the system software update file in the usual places, and the
// versions of system software they hold. The searches are bounded (a few places, two or three
// levels below each, 40,000 entries and 4 seconds for all places together) and read nothing of
// what they find: the caller judges each file by its version. Walks never enter folder links.
// Plain functions; nothing here throws. Any thread (the window calls the searches with a wait
// cursor; the Prepare files worker reads the installed version).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The bounds of one search, over all its places together.
inline constexpr std::size_t kSearchEntries = 40000;
inline constexpr std::chrono::seconds kSearchTime{4};

// Folders never entered, by lower-cased name: the system's, the recycle bin's, program data,
// game libraries and tool caches, which are large and never hold the player's RPCS3.
inline constexpr std::array<std::wstring_view, 8> kNeverEntered = {
    L"windows", L"$recycle.bin", L"system volume information", L"programdata",
    L"node_modules", L".git", L"steamapps", L"appdata"};

// The state of one bounded search.
struct Search {
  std::wstring want;                         // the file name looked for, lower-cased
  std::vector<std::filesystem::path> found;  // the matches, in the order met
  std::size_t visited = 0;                   // folder entries looked at so far
  std::chrono::steady_clock::time_point end;  // the deadline
  bool first_only = false;                   // stop at the first match
  std::size_t max_visited = kSearchEntries;  // over once more entries than this were looked at
};

// More than max_visited entries were looked at, the steady clock is past end, or first_only is
// set and a match was found.
bool over(const Search& search);

// Looks for search.want in dir and, while levels is above 0, in its folders with one level
// less: with 3 levels a file in dir or up to three folders below it is found. Entries are read
// in the order the file system gives them; before each one the search's bounds are checked
// (the clock too, so the deadline holds inside a large folder) and the entry is counted. A
// file, or a link to one, whose lower-cased name is want is added to found. Folder links and
// the folders of kNeverEntered are not entered; an unreadable folder is passed over, and an
// error while reading one ends that folder.
void walk(Search& search, const std::filesystem::path& dir, int levels);

// A place searched, and how many folder levels below it are entered.
struct Place {
  std::filesystem::path dir;
  int levels = 0;
};

// The usual places, in order: Downloads, Desktop and Documents (3 levels), Program Files,
// Program Files (x86) and Programs in Local AppData (2 levels), then the root of each fixed
// drive in the order Windows lists them (2 levels). A known folder Windows does not report is
// left out; removable, network and optical drives are not searched.
std::vector<Place> search_places();

// One search for a file name (any letter case) through the places in order, with the deadline
// `time` after its start. The matches sorted by path (component by component), each file once,
// however it was reached: through Program Files and through its drive's root, by spellings
// that compare the same in the launcher's one form (letter case, short names), or through a
// place that is a folder link (one file, told by its volume and index). Of the paths of one
// file the first in sorted order is kept.
std::vector<std::filesystem::path> search_files(const std::vector<Place>& places, const std::wstring& name,
                                                bool first_only, std::size_t max_visited = kSearchEntries,
                                                std::chrono::steady_clock::duration time = kSearchTime);

// The first rpcs3.exe found in the usual places; empty when none is.
std::filesystem::path find_rpcs3();

// Every PS3UPDAT.PUP found in the usual places, of any version, sorted and each once.
std::vector<std::filesystem::path> find_pups();

// The version an update file declares ("4.93"), read from its header and its version entry
// (vkx::software::pup_version_of_file); empty when it cannot be read or declares none.
std::string pup_version(const std::filesystem::path& pup);

// The version of the system software installed in the folder of the given rpcs3.exe ("4.93"),
// from its dev_flash\vsh\etc\version.txt (vkx::software::release_version_of_file); empty when
// there is none, and for an empty path.
std::string rpcs3_system_software(const std::filesystem::path& rpcs3_exe);

}  // namespace launcher
