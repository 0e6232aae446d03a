// Set up: the game data folder's layout, the records each resumable step keeps of the inputs it
// was made from, and the questions the window asks without running anything.
//
// Everything here reads the disk afresh on each call (Setup::ready and callers that pass a
// memo reuse what was computed from files whose stamps are unchanged) and never throws:
// missing files and folders give "none" stamps, empty records, false answers or zero counts.
// Any thread, no lock: the window asks while the Set up worker writes the same records; a
// record read half-written only fails to match, and the window asks again later.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_info.h"
#include "base/handles.h"
#include "files/inputs.h"  // DigestMemo, find_files
#include "setup/process.h"
#include "bytes.h"
#include "toolchain_text.h"  // Tool

namespace launcher {

// The four folders a Set up works on; any may be empty.
struct SetupConfig {
  std::filesystem::path src;    // the port's sources (CMakeLists.txt, data\, src\)
  std::filesystem::path data;   // the game data folder
  std::filesystem::path disc;   // the game's folder (holds PS3_GAME), read in place
  std::filesystem::path files;  // the player's decrypted files (in it or below it)
};

// The steps of a Set up, in the order they run; the values are indexes.
enum : unsigned { kToolchain, kTools, kImport, kRecompile, kSpu, kBuild, kShaders, kStepCount };

// ---- Layout of the game data folder ------------------------------------------------------
// Each is a folder inside c.data; with an empty c.data every one is an empty path, so nothing
// is ever looked for or written relative to the current folder.

std::filesystem::path prepared(const SetupConfig& c);       // game\BLUS47730: the imported files
std::filesystem::path flash(const SetupConfig& c);          // game\dev_flash: the game's flash folder
std::filesystem::path build_dir(const SetupConfig& c);      // build: CMake's build folder
std::filesystem::path tools_dir(const SetupConfig& c);      // tools: the unpacked build tools
std::filesystem::path gen_dir(const SetupConfig& c);        // build\gen: the translated code
std::filesystem::path collected_dir(const SetupConfig& c);  // spu_collected: the game's .spurec files

// ---- Stamps ------------------------------------------------------------------------------

// The file's SHA-256 as 64 lower-case hex digits; "none" when the path is not a regular file,
// "unreadable" when hashing fails. With a memo, a file whose stamp is unchanged is not hashed
// again.
std::string content_hash(const std::filesystem::path& p, DigestMemo* memo = nullptr);

// The names (UTF-8) of the regular files in spu_collected\ whose extension is exactly
// ".spurec", sorted by byte value; none when the folder is absent or cannot be read.
std::vector<std::string> collected_names(const SetupConfig& c);

// The SHA-256 (64 lower-case hex digits) of the collected names, each followed by "\n"; of the
// names listed now, or of names listed before.
std::string collected_stamp(const SetupConfig& c);
std::string collected_stamp(const std::vector<std::string>& names);

// ---- Records -----------------------------------------------------------------------------
// Lines separated by "\n", no line end after the last one.

// The record of kImport, kRecompile or kSpu computed from the present inputs; "" for every
// other step. With a memo, digests of unchanged files are reused: those kImport needs to tell
// candidates apart and the content hashes of the other records.
std::string stamp(const SetupConfig& c, unsigned step, DigestMemo* memo = nullptr);

// The record of kSpu with the collected line made of `collected`, names listed earlier: the SPU
// step lists them before its work and records what it translated, so that a record the game
// writes meanwhile is translated next time.
std::string spu_stamp(const SetupConfig& c, const std::vector<std::string>& collected, DigestMemo* memo = nullptr);

// The record of kBuild (state\built.txt): the recompile record, "\n", the SPU record,
// "\nsource " and the content hash of <src>\SOURCE.txt.
std::string built_stamp(const SetupConfig& c, DigestMemo* memo = nullptr);

// "import", "recompile", "spu"; "" for the steps without a record of their own.
std::string state_name(unsigned step);

// The whole of state\<state_name>.txt as bytes; "" when it is missing or unreadable, or the
// step has no record.
std::string read_state(const SetupConfig& c, unsigned step);

// Replaces state\<state_name>.txt with the text, as bytes, creating state\ when missing.
// False (and nothing thrown) when the step has no record or the file cannot be written; a
// record that is not written only makes its step run again. Written as write_record does.
bool write_state(const SetupConfig& c, unsigned step, const std::string& text);

// The file of a step's record: state\<state_name>.txt, state\built.txt for kBuild; empty for the
// other steps and without a game data folder.
std::filesystem::path record_file(const SetupConfig& c, unsigned step);

// Replaces the step's record (record_file) with the text whole or not at all: it is written
// to a temporary file beside it, which then takes the record's place in one move. A write that
// fails (a full drive) leaves the earlier record as it was, or none, and no temporary file.
// False when the step has no record or the text could not be put in place.
bool write_record(const SetupConfig& c, unsigned step, const std::string& text);

// Removes the step's record before its work begins: while the work rewrites the outputs, no
// record may vouch for them. True when no record of the step is left (also when there was none).
bool remove_record(const SetupConfig& c, unsigned step);

// Whether the step's outputs exist: kImport the eleven lle\<module>.elf, eboot.elf, both
// manifests and the two flash .pic files; kRecompile build\gen\ppu\ppu_functab.cpp; kSpu the
// folder build\gen\spu; false for every other step.
bool outputs_present(const SetupConfig& c, unsigned step);

// outputs_present, and then the stored record equal byte for byte to the one computed now.
bool step_current(const SetupConfig& c, unsigned step, DigestMemo* memo = nullptr);

// Free bytes available to this user on the drive of the nearest existing folder at or above
// `p` (0 on a full drive); nothing for an empty path, when no folder exists or when the system
// gives no answer.
std::optional<u64> free_space(const std::filesystem::path& p);

// ---- Questions for the window ------------------------------------------------------------

// ---- The worker ---------------------------------------------------------------------------

enum class StepState { Waiting, Running, Done, Skipped, Failed };

struct StepView {
  std::string name;  // UTF-8
  StepState state = StepState::Waiting;
};

// A snapshot of a run for the window.
struct SetupView {
  std::vector<StepView> steps;  // the seven steps in order
  double fraction = 0;          // overall progress, 0 to 1
  std::string status;           // the current step's detail; "Ready" or "Cancelled" at the end
  std::vector<std::string> lines;  // the log lines written since the previous snapshot
  bool running = false;            // the worker has not yet stopped
  bool finished = false;           // the run has ended
  bool ok = false;                 // every step ended Done or Skipped
  bool cancelled = false;          // the run ended after a cancel
  std::string error;               // the failure's sentence for the player; empty otherwise
  bool logged = false;             // launcher.log was opened and holds every line of this run
};

// Set up: seven resumable steps on one worker thread, one tool at a time. The window thread
// calls start, cancel, view and running; everything else runs on the worker. Neither copied
// nor moved; the window keeps one for the launcher's whole life.
class Setup {
 public:
  // Called by the worker, often (for every output line); it only posts a message to the
  // window and answers whether the post went out. While a notification waits to be taken by
  // view(), no further one is sent: the view carries every line since the last copy, and the
  // worker's last notification (after running turned false) is never lost in a full queue.
  using Notify = std::function<bool()>;

  Setup();
  ~Setup();  // cancels, waits for the worker, closes the log
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Does nothing while a run is going on; otherwise starts one on a copy of the folders.
  void start(const SetupConfig& c, Notify notify);
  // Any thread: ends the running tool with everything it started; the run stops at its next check.
  void cancel();
  // The view, with the lines since the previous call; running from the running flag. Without
  // `with_lines` the lines since the previous call are dropped instead (a caller that shows
  // none saves their copy).
  SetupView view(bool with_lines = true);
  bool running() const { return running_; }
  // Waits until the worker of the latest run has ended (after cancel, within its next check).
  void wait();

  // Play is possible: build\vkmr.exe is a regular file, kImport, kRecompile and kSpu are current
  // (in that order), and state\built.txt equals the built record computed now. Asked at every
  // update of the window's buttons: it stamps the player's large files by size and time only,
  // and takes every digest (candidates told apart, content hashes of the records) from a
  // process-wide memo, so a file is hashed again only after its stamp changed.
  static bool ready(const SetupConfig& c);

  static std::filesystem::path game_exe(const SetupConfig& c);   // build\vkmr.exe
  static std::filesystem::path flash_dir(const SetupConfig& c);  // game\dev_flash

  // 0 when state\spu.txt holds "collected " + the present collected stamp; otherwise the number
  // of collected names (all of them, not only the new ones).
  static std::size_t new_spu_records(const SetupConfig& c);

  // Bytes Set up still needs in the game data folder, an estimate: 1.8 GiB for the game's
  // system cache, plus 1.2 GiB without tools\cmake-4.4.3-windows-x86_64, 0.1 GiB without
  // the prepared eboot.elf, 0.2 GiB without the generated code and 0.5 GiB without the game.
  // Each term is its step's fullest moment (the tools' term holds each archive beside what it
  // unpacks into, and the archive goes afterwards), and no step frees what an earlier one
  // wrote, so the sum is the run's fullest moment, not only its end.
  static u64 space_needed(const SetupConfig& c);

  // The largest single file Set up writes, a bound: no file is larger than the term of
  // space_needed it belongs to, and the largest term that one file fills is the build tools'
  // 1.2 GiB (a tool's archive, downloaded whole). The prepared files (0.1 GiB), the game
  // (0.5 GiB) and the system cache (many files) stay below it. Under 4 GiB: a FAT32 drive
  // holds every file of the build.
  static constexpr u64 kLargestFile = static_cast<u64>(1.2 * 1073741824.0);

 private:
  void run(SetupConfig c);
  bool steps(const SetupConfig& c);
  bool tool_step(const SetupConfig& c);
  bool unpack(const SetupConfig& c, const vkx::toolchain::Tool& tool, const std::filesystem::path& archive);
  bool tools_step(const SetupConfig& c);
  bool record_step(const SetupConfig& c, unsigned step);
  bool spu_work(const SetupConfig& c, const std::vector<std::string>& collected);
  bool build_step(const SetupConfig& c);
  bool shader_step(const SetupConfig& c);
  bool exec(const std::filesystem::path& exe, const std::vector<std::wstring>& args, const SetupConfig& c);
  bool fail(const std::string& why);
  void finish_step(unsigned step, StepState state);
  // A tool's lines gathered for one write of the log and one addition to the view: each line
  // as the tool wrote it followed by "\n", which is also the lines in view_lines_'s form while
  // none of them begins with a NUL.
  struct LineBatch {
    std::string text;
    std::string redacted;  // the text as logged, kept for its room
    bool plain = true;     // no line begins with a NUL
    void add(const std::string& line);
  };
  void log(const std::string& line);
  void log_batch(LineBatch& batch);  // as log for each line of the batch, in turn; empties it
  void add_to_log(const std::string& redacted, const std::string& view);
  void set_step(unsigned step, StepState state);
  void set_fraction(double f);
  void set_status(const std::string& text);
  void notify();

  std::mutex mu_;  // the view, step_ and the log file
  SetupView view_;
  // The view's lines since the last view: each line's bytes and then "\n"; a line that holds a
  // "\n" of its own or begins with a NUL goes in as a NUL, its length (7 bits a byte, lowest
  // first, the top bit set on all but the last) and its bytes. A tool's lines go in as the
  // text that is logged of them, a flood of lines costs little more than its bytes until a
  // view takes them, and a view without lines drops them keeping the room for the next ones.
  std::string view_lines_;
  Notify notify_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> notified_{false};  // a notification waits for view()
  Runner runner_;
  unsigned step_ = kToolchain;  // changed by the worker only
  FileHandle log_;
  std::wstring path_prefix_;    // the tools' folders for this run
  std::string last_error_;      // the last error line of the running tool
};

// Play is possible: Setup::ready, except that SPU records the game collected since the last
// translation do not count (the stored SPU record's collected stamp is taken as the present
// one). A player who declines to translate them keeps a playable game; Set up's own decisions
// still go by Setup::ready and Setup::new_spu_records. Window thread, as Setup::ready.
bool playable(const SetupConfig& c);

}  // namespace launcher
