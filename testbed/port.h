// The port's side of the testbed: a stand-in port source tree, the stand-in build tools in
// archives shaped like the real ones, the stand-in tar.exe, and release launchers that carry
// a tree. Everything here is made by our own code and runs under Wine; the switches that make
// the stand-ins fail, hang or flood their output are in faults.h.
//
// The stand-in programs, all Windows programs built from testbed/:
//
//   tar.exe (tar_exe(), installed into the test prefix's system32 by the build and by
//   scripts/test): unpacks zip archives with -xf ARCHIVE -C FOLDER (-m, -v, "xf", --file=
//   and --directory= too); errors on standard error as "tar.exe: ...", exit code 1; refuses
//   entries that would land outside FOLDER and unpacks the rest.
//
//   vkmr-standin.exe (standin_exe()) plays each of the following by the name it is started
//   under; the tool archives and the "built" programs are copies of it:
//
//   cmake.exe   -S SRC -B BUILD -G Ninja -DNAME=VALUE...: configures. Needs SRC\CMakeLists.txt
//               and generator Ninja; finds the compilers (CMAKE_C_COMPILER, CMAKE_CXX_COMPILER,
//               default clang and clang++) and ninja.exe on PATH; keeps -D values and
//               CMAKE_HOME_DIRECTORY, CMAKE_CACHEFILE_DIR, CMAKE_MAKE_PROGRAM in
//               BUILD\CMakeCache.txt (NAME:TYPE=VALUE lines, earlier values kept); refuses a
//               cache made in another build folder or for other sources, as CMake does (a
//               moved build folder needs its cache cleared); writes BUILD\build.ninja with the
//               targets of CMakeLists.txt's "vkmr_tool(NAME DIR)" and "vkmr_game(NAME DIR)"
//               lines, the game only once VKMR_GEN_DIR holds ppu_functab.cpp (its sources: DIR's
//               and the .cpp files of VKMR_GEN_DIR and VKMR_SPU_GEN_DIR).
//               --build BUILD --target T...: runs CMAKE_MAKE_PROGRAM -C BUILD T... and ends
//               with its exit code. --version.
//   ninja.exe   -C BUILD T...: prints "ninja: Entering directory `BUILD'", then for each
//               object older than its source and each executable older than its objects one
//               "[n/m] Building CXX object ..." or "[n/m] Linking CXX executable NAME.exe" line
//               and runs the compiler; "ninja: no work to do." when all is current; an unknown
//               target: "ninja: error: unknown target 'T'", exit 1; a failed step: "FAILED: ...",
//               the command, the compiler's output and "ninja: build stopped: subcommand
//               failed.", exit 1. Executables land in BUILD's top folder.
//   clang.exe, clang++.exe   -c SRC -o OBJ: an object naming SRC and its digest; a line of SRC
//               beginning with "#error" fails with "SRC:LINE:2: error: ...". -o EXE OBJ...:
//               "links" by copying vkmr-standin.exe to EXE (a missing object fails).
//   vkmr-prep.exe import --disc D --eboot F --modules-dir M --flash-file F --flash-mp3 F
//               --out PREPARED --flash-out FLASH: checks each file's SHA-256 against the sources'
//               data\known_inputs.txt ("error: NAME does not match the tested game (sha256 X)",
//               exit 1; with VKMR_ALLOW_UNVERIFIED=1 a "warning:" line and it goes on); writes
//               PREPARED\eboot.elf, PREPARED\lle\<module>.elf, PREPARED\manifest.txt (title,
//               version, the EBOOT's digest), PREPARED\lle\manifest.txt (each module's digest),
//               FLASH\sys\external\flashATRAC.pic and flashMP3.pic. The manifests hold digests,
//               not times: a touched input rewrites nothing, a changed one changes them.
//   vkmr-prep.exe spu-records --manifest FILE --out DIR PREPARED: one DIR\<name>.spurec per
//               line of FILE (needs PREPARED\manifest.txt).
//   vkmr-recomp.exe emit EBOOT OUTDIR --module ELF... --hooks FILE --patches FILE: writes
//               OUTDIR\ppu_eboot_<k>.cpp (up to 64 parts of the EBOOT), ppu_<module>.cpp and
//               ppu_functab.cpp (which names the hooks' and patches' digests); checks the
//               EBOOT's digest like vkmr-prep; removes other files of OUTDIR.
//   vkmr-spurecomp.exe OUTDIR RECORDS: one OUTDIR\spu_<id>.cpp per RECORDS\*.spurec and
//               spu_functab.cpp; removes other files of OUTDIR; creates OUTDIR.
//   vkmr.exe    --warm-shaders ... --shader-manifest FILE: prints a line and succeeds.
//               Any other start is a play start (standin_game.cpp, steered by game_control.h):
//               accepts only Play's command line in the launcher's form (otherwise an "error:"
//               line, exit 64), opens its window and takes the focus, writes
//               DATA\runs\<UTC start>\vkmr.log (keeping the 10 newest runs), SPU records into
//               --spu-cache and [display] settings into USER\settings.ini, and ends when its
//               window is closed or as its control file says.
//
// Every program but the compilers prints "[n/m]" lines while it works, writes only outputs
// whose content changed (unchanged ones keep their times), exits 0 on success, 1 on failure
// with an "error: " line (clang's ": error:", ninja's "FAILED:"), 2 on a wrong command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testbed.h"

namespace testbed {

// The built stand-ins, as Windows paths.
fs::path standin_exe();
fs::path tar_exe();

// The choices of a stand-in port.
struct PortOptions {
  // Where the download server serves the tool archives, ending in "/": each row's address is
  // this followed by the archive's file name.
  std::string base_url = "https://localhost:8443/";
  // The known-inputs table the port's tools check the player's files against
  // (data\known_inputs.txt); the launcher's test build knows Sizes::small() and kDefaultSeed.
  Sizes sizes = Sizes::small();
  u32 seed = kDefaultSeed;
  std::size_t spu_records = 0;    // lines of data\spu_manifest.txt; 0: no manifest
  std::size_t runtime_files = 6;  // .cpp files of src\runtime
  std::string source_txt;         // SOURCE.txt's text; empty: no SOURCE.txt
  u64 padding = 0;                // bytes of incompressible filler in each tool archive
};

// One build tool: its row of data\toolchain.txt and its archive.
struct ToolArchive {
  std::string name, into, check, path;  // the row's fields 1, 3, 4, 5
  std::string file;                     // the archive's file name (the address's last part)
  std::string url;                      // base_url + file
  std::string sha256;                   // of the archive's bytes, 64 lower-case hex digits
  fs::path archive;                     // where it was written
  std::string row() const;              // the row, fields separated by one space, use "build"
};

// The three archives, written into `served` (created), with the rows' into, check and path:
//   llvm-mingw  .      llvm-mingw-20260908-ucrt-x86_64/bin/clang.exe  .../bin  (clang.exe, clang++.exe)
//   cmake       .      cmake-4.4.3-windows-x86_64/bin/cmake.exe       .../bin  (cmake.exe)
//   ninja       ninja  ninja/ninja.exe                                ninja    (ninja.exe at the top)
// The first two hold one top folder (the check file's first folder), the third none.
// The same options and stand-in give the same bytes.
std::vector<ToolArchive> make_tool_archives(const fs::path& served, const PortOptions& options = {});

// The rows of the tools, each followed by "\n".
std::string toolchain_rows(const std::vector<ToolArchive>& tools);

// A stand-in port source tree in `dir`: CMakeLists.txt (the four targets), data\toolchain.txt
// (a header comment and `toolchain`), data\ppu_hooks.txt, data\ppu_patches.txt,
// data\known_inputs.txt, data\spu_manifest.txt (unless options.spu_records is 0),
// src\runtime\*.cpp, src\tools\{prep,recomp,spurecomp}\main.cpp, and SOURCE.txt when asked.
// Files the tree already holds are replaced; nothing else is removed.
void make_source_tree(const fs::path& dir, const std::string& toolchain, const PortOptions& options);

// A whole port: the archives in `served` and a tree in `tree` whose data\toolchain.txt lists them.
struct Port {
  fs::path tree, served;
  std::vector<ToolArchive> tools;
};
Port make_port(const fs::path& tree, const fs::path& served, const PortOptions& options = {});

// ---- Release launchers -------------------------------------------------------------------

// The zip of a tree as a release carries it (deflate, entries named from the tree's top).
std::vector<u8> zip_tree(const fs::path& dir);

// A copy of the launcher `from` at `to` that carries `zip` as its sources (RCDATA 2),
// replacing any it had. Throws "cannot make a release launcher at <to>".
void make_release_launcher(const fs::path& from, const std::vector<u8>& zip, const fs::path& to);

// Gives the launcher file `exe` the version `version`, as a later release of it would carry:
// its version resource (in every language it has) is replaced by one like the launcher's own,
// with FileVersion and ProductVersion `version` and the fixed file and product versions made of
// its first four numbers. Throws "cannot set the version of <exe>".
void set_launcher_version(const fs::path& exe, const std::string& version);

// What the build made: the release launcher (release\VKMR-Launcher.exe of the build folder)
// carrying sources.zip, a zip (made by CMake) of `tree`, whose tool rows name base_url, i.e.
// https://localhost:<port>/ with the port the build chose (CMake's VKMR_TESTBED_PORT, fixed
// per build folder); the server must serve `served` there.
struct ReleaseBuild {
  fs::path launcher, tree, served, sources_zip;
  std::string base_url;
  unsigned port = 0;
};
ReleaseBuild release_build();

}  // namespace testbed
