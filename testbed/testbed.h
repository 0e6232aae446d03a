// The testbed's synthetic world: everything a player brings to the launcher, made from a seed
// by our own code and holding no real game data, system software or keys.
//
// Every file's bytes follow from its name, the sizes and the seed alone, so two runs with the
// same arguments write the same bytes, and known_table() can give the sizes and digests of the
// files without writing them. Test and demo builds compile in known_table(Sizes::small(),
// kDefaultSeed); a world made with another seed has files of the same sizes but other digests.
//
// Failures throw std::runtime_error ("cannot write <path>", ...).
//
// The port's side of the world (source trees, build tools, tar.exe, release launchers) is in
// port.h, the stand-ins' switches in faults.h, zip archives in zip.h.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "sfo.h"

struct _GUID;  // a known folder's id, for KnownFolderAt

namespace testbed {

namespace fs = std::filesystem;

inline constexpr u32 kDefaultSeed = 1;

struct Sizes {
  u64 eboot = 0;       // EBOOT.elf (EBOOT.BIN is its "encrypted" form, 16 bytes longer)
  u64 module_min = 0;  // each module's size lies in [module_min, module_max], fixed per name
  u64 module_max = 0;
  u64 pic = 0;  // flashATRAC.pic; flashMP3.pic is three quarters of it

  static Sizes small();      // a few KB a file: unit tests
  static Sizes realistic();  // a 64 MiB EBOOT.elf, modules of 200 KB to 3 MB: benchmarks
};

// The game's folder.
enum class Disc {
  Tested,           // BLUS47730, VERSION 01.00, the EBOOT that the table knows
  European,         // BLES05512, 01.00, its own EBOOT
  OtherVersion,     // BLUS47730, VERSION 01.01, its own EBOOT
  NoParamSfo,       // the tested disc without PS3_GAME\PARAM.SFO
  DamagedParamSfo,  // the tested disc with a PARAM.SFO cut short inside its index
};
inline constexpr const char* kOtherDiscVersion = "01.01";

// The folder of decrypted files.
enum class Modules {
  Fw493,          // EBOOT.elf, the eleven 4.93 .prx modules, flashATRAC.pic, flashMP3.pic
  Fw489,          // the same with libsre, libsail and libadec as decrypted from 4.89
  EncryptedOnly,  // only the eleven .sprx modules and the two .pic files
};
inline constexpr const char* kOtherSystemSoftware = "4.89";

// keys.txt: three lines NAME = 32 random hex digits. Each variant changes SDAT_KEY (the first).
enum class Keys {
  Good,           // all three good (EDAT_KEY_1 in upper case)
  MissingLines,   // no lines for EDAT_KEY_0 and EDAT_KEY_1
  LowerCaseName,  // "sdat_key" instead of SDAT_KEY
  Digits31,       // SDAT_KEY has 31 digits
  SplitByBlanks,  // SDAT_KEY's 32 digits in groups separated by spaces and tabs (still good)
  Digits32G,      // SDAT_KEY's 32 digits followed by "g"
};

// --- Contents ---------------------------------------------------------------------------

// EBOOT.elf of a disc (Tested for NoParamSfo and DamagedParamSfo): begins with 0x7F "ELF".
std::vector<u8> eboot_elf(const Sizes& sizes, u32 seed, Disc disc = Disc::Tested);
// A module's decryption (0x7F "ELF" ...) for system software "4.93" or "4.89". For 4.89 only
// libsre, libsail and libadec differ from 4.93; the other modules are the same bytes.
std::vector<u8> module_prx(const std::string& module, const Sizes& sizes, u32 seed,
                           const std::string& version = "4.93");
// flashATRAC.pic or flashMP3.pic.
std::vector<u8> pic_file(const std::string& name, const Sizes& sizes, u32 seed);

// The reversible transform that stands for encryption: EBOOT.BIN = encrypt(EBOOT.elf),
// <module>.sprx = encrypt(<module>.prx). The result never begins with 0x7F "ELF".
std::vector<u8> encrypt(const std::vector<u8>& plain);
// Throws "not an encrypted testbed file" for anything encrypt did not make.
std::vector<u8> decrypt(const std::vector<u8>& sealed);

// PARAM.SFO fields of the game: TITLE_ID and VERSION as given, CATEGORY, TITLE and the rest.
vkx::sfo::Map param_sfo(const std::string& title_id, const std::string& version);

std::string keys_text(Keys kind, u32 seed);

// --- The known-inputs table -------------------------------------------------------------

struct FileRow {
  std::string name;
  u64 size = 0;
  std::string sha256;
};
struct OtherRow {
  std::string module;
  std::string version;
  std::string sha256;
};
struct Table {
  std::vector<FileRow> files;    // EBOOT.elf, the eleven .prx in module order, the two .pic
  std::vector<OtherRow> others;  // libsre, libsail, libadec of 4.89
};

// The sizes and SHA-256 digests of the files these arguments make (computed, not read back).
Table known_table(const Sizes& sizes, u32 seed);
// The table in the text format of cmake/known_inputs_table.cmake.
std::string table_text(const Table& table, const std::string& comment);

// --- Writing folders --------------------------------------------------------------------

// The parts of a world under one root.
struct World {
  fs::path root;
  fs::path disc;   // <root>\disc: the tested disc (PS3_GAME\PARAM.SFO, PS3_GAME\USRDIR\EBOOT.BIN)
  fs::path files;  // <root>\files: Modules::Fw493
  fs::path flash;  // <root>\flash\sys\external: the eleven .sprx modules and the two .pic files
  fs::path keys;   // <root>\keys.txt: Keys::Good
};
World make_world(const fs::path& root, const Sizes& sizes, u32 seed = kDefaultSeed);

// Writes a game folder into `dir`: PS3_GAME\PARAM.SFO and PS3_GAME\USRDIR\EBOOT.BIN, and with
// `elf_beside` the decrypted EBOOT.elf next to EBOOT.BIN.
void make_disc(const fs::path& dir, Disc kind, const Sizes& sizes, u32 seed = kDefaultSeed,
               bool elf_beside = false);
// Replaces the PARAM.SFO of the game folder `disc` with vkx::sfo::build(map).
void write_param_sfo(const fs::path& disc, const vkx::sfo::Map& map);

// Writes a folder of decrypted files into `dir`.
void make_files(const fs::path& dir, Modules kind, const Sizes& sizes, u32 seed = kDefaultSeed);
// Writes the eleven encrypted modules (<module>.sprx) of a system software version and the two
// .pic files into `dir`, as they lie in dev_flash\sys\external.
void make_encrypted_modules(const fs::path& dir, const Sizes& sizes, u32 seed = kDefaultSeed,
                            const std::string& version = "4.93");

void write_keys(const fs::path& file, Keys kind, u32 seed = kDefaultSeed);

// A stand-in port source tree in `dir` with port.h's default options (no SPU manifest, no
// SOURCE.txt): CMakeLists.txt, data\toolchain.txt (a header comment, then `toolchain`),
// data\ppu_hooks.txt, data\ppu_patches.txt, data\known_inputs.txt, src\runtime\ and
// src\tools\. A development launcher must sit in such a tree. port.h has the rest of the port:
// the tool archives, options, release launchers and the stand-in programs.
void make_source_tree(const fs::path& dir, const std::string& toolchain = {});

// A path the build gives (a Linux path, as CMake writes it) as Windows sees it under Wine: on
// drive Z:. A Windows path comes back unchanged.
fs::path from_build(const std::string& path);

// Creates missing parent folders; replaces the file.
void write_bytes(const fs::path& file, const std::vector<u8>& bytes);
void write_string(const fs::path& file, const std::string& text);

// A link to the folder `target` at `link`, for tests of walks that must never follow one; on
// destruction the link is removed (never what it points to). Declare it after the TempDir it
// lies in, so that it goes first: TempDir's removal would follow it. Windows makes it with
// CreateSymbolicLinkW where the account may; Wine reports success there and makes nothing, so
// under Wine it is a host symbolic link (ln -s), which Wine shows as a folder link
// (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT). made() is false when neither worked.
class FolderLink {
 public:
  FolderLink(const fs::path& link, const fs::path& target);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  bool made() const { return made_; }
  const fs::path& path() const { return link_; }

 private:
  fs::path link_;
  bool made_ = false;
};

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vkmr-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// An environment variable of this process, and so of every program it starts, for a scope:
// set to `value` (removed for nullptr), and back to what it was on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value);
  ScopedEnv(const wchar_t* name, const std::wstring& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_, before_;
  bool had_ = false;
};

// Points one of this user's known folders at another folder while it lives (its value under
// User Shell Folders, such as "Desktop" or a folder's id in braces), and puts the registry
// value back on destruction. `id` is the folder's KNOWNFOLDERID.
class KnownFolderAt {
 public:
  KnownFolderAt(const wchar_t* value, const ::_GUID& id, const fs::path& to);
  ~KnownFolderAt();
  KnownFolderAt(const KnownFolderAt&) = delete;
  KnownFolderAt& operator=(const KnownFolderAt&) = delete;

  // Whether Windows now names the folder the test chose (a folder that does not exist is named
  // by nobody).
  bool done() const;

 private:
  std::wstring value_, old_;
  std::array<unsigned char, 16> id_{};
  fs::path to_;
  void* key_ = nullptr;
  bool had_ = false;
  unsigned long old_type_ = 0;
};

// A file's bytes, read while another handle may still be writing it; "" when it is missing.
std::string read_shared(const fs::path& file);

// The text's lines without their "\n"; a last line without one counts too.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace testbed
