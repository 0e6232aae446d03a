// The port's sources that a release launcher carries as resource RCDATA 2 (a zip), and their
// copy unpacked into the game data folder (<data>\source) with Windows' own tar.exe.
//
// The copy carries the stamp file .launcher-source (the archive's SHA-256 and "\n"), which also
// marks the folder as the launcher's own: a current copy is left alone, the launcher's copy of
// another release is replaced as a whole (files whose bytes did not change keep their earlier
// time, so the next build recompiles only what changed), and any other folder is refused.
// The fresh copy is made in source.new beside the target (the archive is written out to
// source.zip.tmp there for tar.exe); every failure removes both, and so does the next attempt
// after a launcher that was killed meanwhile.
//
// Window thread (start-up, the start of Set up): unpack_source blocks while tar.exe runs, at
// most two minutes.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "setup/setup.h"
#include "bytes.h"

namespace launcher {

// The zip in RCDATA 2 of `module` (null: the running program); empty when there is none or it
// cannot be loaded. Resources of a module need no release.
std::span<const u8> embedded_archive(HMODULE module = nullptr);

// True when the sources resource exists, loads, locks and has a non-zero size.
bool has_embedded_source();

// The archive's identity: its SHA-256 as 64 lower-case hex digits.
std::string archive_identity(std::span<const u8> archive);

// The archive is not empty, the first line of dir\.launcher-source (up to the first "\n") is
// its identity, and dir\CMakeLists.txt is a regular file.
bool source_current(std::span<const u8> archive, const std::filesystem::path& dir);
bool source_current(const std::filesystem::path& dir);  // the launcher's own archive

// How long tar.exe may unpack the carried sources.
inline constexpr std::chrono::milliseconds kTarLimit{120000};

// Unpacks the archive into `dir` unless it is current there. An empty text on success, else a
// sentence for the player. tar.exe runs in a job: it ends with the launcher, and at `tar_limit`
// it ends with everything it started. Every failure removes source.new and source.zip.tmp, and
// what an interrupted earlier attempt left of them goes before unpacking.
std::string unpack_source(std::span<const u8> archive, const std::filesystem::path& dir,
                          std::chrono::milliseconds tar_limit = kTarLimit);
std::string unpack_source(const std::filesystem::path& dir);  // the launcher's own archive

// What a release launcher does before anything reads its sources. `archive` is the launcher's
// own (empty for a launcher that sits in a source tree: nothing to do, true). Otherwise c.src
// becomes <c.data>\source (empty when c.data is), and the result is true when the sources are
// current there or were unpacked now; false without writing anything when the game data folder
// may not hold them (`data_ok` false); false with the sentence in `error` when unpacking failed,
// or when another owner holds the game data folder's lock (data_lock.h), which the unpacking
// takes; so a caller must not hold it itself.
bool ensure_source(SetupConfig& c, std::span<const u8> archive, bool data_ok, std::string& error);

}  // namespace launcher
