// The one accepted set of input files, each known by its size and SHA-256, and the game's
// identity. Constant data with static lifetime; the lookups hand out pointers into it.
//
// The sizes and digests are compiled in from a text table (cmake/known_inputs.cmake): a
// maintainer's table for releases, the testbed's synthetic one for test and demo builds.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "bytes.h"

namespace vkx::inputs {

// One accepted file. A value the table marks unknown reads "unknown" (digest) and 0 (size),
// which no file's digest can equal.
struct Known {
  const char* name;    // as the decrypting emulator writes it; a module: base name + ".prx"
  const char* sha256;  // 64 lower-case hex digits
  u64 size;
};

// A decryption of a module from another system software version, told apart by its digest.
struct OtherVersion {
  const char* module;   // base name, as in kModules
  const char* sha256;   // 64 lower-case hex digits
  const char* version;  // "4.89"
};

inline constexpr const char* kTitleName = "VORANTH: KESSMARE";
inline constexpr const char* kTitleId = "BLUS47730";        // North American disc: the tested one
inline constexpr const char* kVkmrTitleIdEu = "BLES05512";  // European: accepted with a warning
inline constexpr const char* kDiscVersion = "01.00";  // VERSION of the tested disc's PARAM.SFO
inline constexpr const char* kSystemSoftware = "4.93";
inline constexpr std::size_t kModuleCount = 11;

// Every list, check, message and command line that names the modules follows this order.
inline constexpr std::array<const char*, kModuleCount> kModules = {
    "libsre",   "libsail",       "libpamf",   "libdmux",   "libdmuxpamf", "libadec",
    "libvpost", "libatrac3plus", "libatxdec", "libat3dec", "libspurs_jq",
};

// The 4.93 decryptions, one per entry of kModules and in its order.
extern const std::array<Known, kModuleCount> kModuleFiles;
extern const Known kEbootElf;    // "EBOOT.elf": the tested disc's EBOOT.BIN, decrypted
extern const Known kFlashAtrac;  // "flashATRAC.pic": plain, beside the modules
extern const Known kFlashMp3;    // "flashMP3.pic": plain, beside the modules

// libsre, libsail and libadec as decrypted from system software 4.89.
extern const std::span<const OtherVersion> kOtherVersions;

// The 4.93 record of a module base name (exact, case-sensitive, no extension), or null.
const Known* module(const std::string& name);

// The version whose row holds exactly this module and digest, or "" (also for 4.93's digest).
std::string module_other_version(const std::string& name, const std::string& sha256);

}  // namespace vkx::inputs
