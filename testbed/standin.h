// vkmr-standin: one Windows program that plays every program of the port's build by the name
// it is started under (see port.h for what each one does). Helpers shared by its parts.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"

namespace standin {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;  // UTF-8, without the program itself

// The programs, each returning its exit code.
int cmake(const Args& args);
int ninja(const Args& args);
int compiler(const std::string& name, const Args& args);  // clang, clang++
int prep(const Args& args);
int recomp(const Args& args);
int spurecomp(const Args& args);
int game(const Args& args);
// The game on a play start (standin_game.cpp): reads its own command line whole.
int play();

// ---- Output ------------------------------------------------------------------------------
void say(const std::string& line);    // the line and "\n" on standard output
void shout(const std::string& line);  // the line and "\n" on standard error

// ---- Files -------------------------------------------------------------------------------
fs::path path_of(const std::string& utf8);
std::string utf8_of(const fs::path& p);
// The comparable form of a path: absolute, backslashes, lower case, no trailing separator.
std::wstring same_form(const fs::path& p);

// The whole file; false when it cannot be read.
bool read_bytes(const fs::path& p, std::vector<u8>& out);
bool read_text(const fs::path& p, std::string& out);
// Writes through "<name>.tmp" and a rename, creating the parent folders; false on failure.
bool write_bytes(const fs::path& p, const void* data, std::size_t size);
bool write_text(const fs::path& p, const std::string& text);
// Rewrites the file only when its content differs (so an unchanged output keeps its time);
// false on failure. *changed tells whether it wrote.
bool update_text(const fs::path& p, const std::string& text, bool* changed = nullptr);
bool update_bytes(const fs::path& p, const std::vector<u8>& bytes, bool* changed = nullptr);

// Last-write time as 100-ns ticks; 0 when the file is missing.
u64 mtime(const fs::path& p);

std::string sha256_hex(const void* data, std::size_t size);

// ---- Processes ---------------------------------------------------------------------------
fs::path self_exe();
// The program's full path found in the folders of PATH (with ".exe" added); empty if none.
fs::path find_on_path(const std::string& name);
// Quotes one argument the way Windows programs split their command line.
std::wstring quote(const std::wstring& arg);
// Runs the program with the arguments and waits. With `captured` the output (both streams)
// is collected there; otherwise the program writes to this one's standard handles. Returns
// the exit code, or -1 when it could not start.
int run(const fs::path& exe, const Args& args, std::string* captured = nullptr);

// ---- CMake's cache -----------------------------------------------------------------------
// NAME -> value of the NAME:TYPE=VALUE lines (types kept beside).
struct Cache {
  std::map<std::string, std::pair<std::string, std::string>> entries;  // name -> (type, value)
  std::string get(const std::string& name) const;
  void set(const std::string& name, const std::string& type, const std::string& value);
};
bool read_cache(const fs::path& file, Cache& cache);
std::string cache_text(const Cache& cache);

// ---- The tested game's files -------------------------------------------------------------
// The known-inputs table the port's tools check against: data\known_inputs.txt of the sources
// this build folder was configured from (CMAKE_HOME_DIRECTORY in the CMakeCache.txt beside the
// running program). Name -> sha256. False when it cannot be read.
bool known_digests(std::map<std::string, std::string>& out, std::string& why);
// Checks a file's digest against the table: true when it matches, or when it does not and
// VKMR_ALLOW_UNVERIFIED is "1" (a warning is printed). Otherwise prints the error line.
bool verified(const std::map<std::string, std::string>& table, const std::string& name,
              const std::string& digest);

}  // namespace standin
