// Prepare files: the player's own RPCS3 makes the decrypted files. A private copy of RPCS3's
// program files (never its settings or data) in a work folder inside the game data folder
// installs the system software 4.93 update file with --installfw and decrypts copies of the
// system modules and of the game's EBOOT.BIN with --decrypt; the results go into the
// launcher's folder of decrypted files, and the work folder is deleted. The player's RPCS3
// folder is only read. RPCS3's own windows (its install question, an error) are the player's
// to answer: the worker says which one waits and what it asks, waits without a time limit
// while it is open, and never answers it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "prepare/watch.h"
#include "setup/process.h"

namespace launcher {

// Where players get RPCS3, for the messages that send them there.
inline constexpr const char* kEmulatorSite = "https://rpcs3.net";

// The inputs of one run.
struct Rpcs3Job {
  std::filesystem::path rpcs3_exe;  // the player's rpcs3.exe
  std::filesystem::path pup;        // PS3UPDAT.PUP of 4.93; empty when the player's RPCS3 has 4.93
  std::filesystem::path disc;       // the game's folder (PS3_GAME\USRDIR\EBOOT.BIN)
  std::filesystem::path eboot_elf;  // the game's verified EBOOT.elf; empty: decrypt EBOOT.BIN
  std::filesystem::path work;       // <data>\rpcs3-work, deleted before and after the run
  std::filesystem::path out;        // <data>\decrypted
};

// The worker's time limits. The limits of the install and the decrypting count only the time
// in which no RPCS3 window waits for the player.
struct Rpcs3Limits {
  std::chrono::milliseconds poll{200};               // between two looks at RPCS3
  std::chrono::milliseconds settle{600};             // a window this young is not a question
  std::chrono::milliseconds installer_closed{1000};  // installed, and the installer gone this long
  std::chrono::milliseconds idle{6000};              // RPCS3 doing nothing after an answer or a start
  std::chrono::milliseconds install{std::chrono::minutes(10)};
  std::chrono::milliseconds decrypt{std::chrono::minutes(3)};
  std::chrono::milliseconds stop_wait{10000};  // for RPCS3 to end once terminated
  std::chrono::milliseconds help{30000};       // for RPCS3 to list its options (--help)
};

// ---- Plain pieces --------------------------------------------------------------------------

// The folders of an RPCS3 folder that are never copied (settings, data, caches), by name in any
// letter case: every name beginning with "dev_", and config, guiconfigs, games, log, logs,
// cache, captures, savestates, shaderlog, sounds, spu_progs, ppu_progs, patches,
// custom_configs, input_configs, screenshots, test.
bool rpcs3_data_folder(const std::wstring& name);

// GuiConfigs\CurrentSettings.ini of the private copy: no welcome, no "installed" messages, no
// update check, English titles, the game window minimized.
std::string rpcs3_settings_text();

// Adds the option of one --help line to `options`: the text from its first "--" up to the
// first blank, "<" or "," after it, or the line's end.
void add_option(const std::string& line, std::set<std::string>& options);

// The run's failure texts that depend on values.
std::string again_text();  // ": nothing was installed or prepared. Click Prepare files to try again."
std::string too_old_text(const std::string& option);
std::string limit_text(std::chrono::milliseconds limit);  // "10 minutes", "3 minutes", "2 seconds"
std::string install_limit_text(std::chrono::milliseconds limit);
std::string decrypt_limit_text(std::chrono::milliseconds limit);
std::string install_failed_text(const std::string& pup_name, const std::string& version);
std::string stopped_after_message_text(const std::string& title);
// RPCS3 run with --help went on past the limit, or ended with a code other than 0 and named
// no option at all (it could not run: a missing library, a damaged file).
std::string help_limit_text(std::chrono::milliseconds limit);
std::string not_run_text(std::uint32_t exit_code);
// An exit code as the player can look it up: decimal, or hexadecimal for the system's codes
// (0xC0000135).
std::string exit_code_text(std::uint32_t code);
inline constexpr const char* kCancelledText = "Cancelled: the files were not prepared.";

// The status while RPCS3's install question or another of its windows waits for the player.
std::string question_status(const std::string& pup_name);
std::string shows_status(const std::string& title);

// One line of prepare-files.log: "[%7.1f] %s\n" with the seconds since the run started.
std::string log_line(std::int64_t ms, const std::string& text);

// The folder holds the eleven .sprx modules and both .pic files, as dev_flash\sys\external does.
bool have_modules(const std::filesystem::path& dir);

// ---- The worker ----------------------------------------------------------------------------

// Runs one job at a time on a thread of its own. The window thread calls start, cancel,
// running and view; cancel may come from any thread. Neither copied nor moved; the window
// keeps one for the launcher's whole life.
class Rpcs3Prep {
 public:
  // What the window shows.
  struct View {
    std::string status;   // what the worker does, or what RPCS3 asks of the player
    HWND ask = nullptr;   // an RPCS3 window waiting for the player: the window brings it forward
    bool finished = false;
    bool ok = false;      // every file was made
    std::string error;    // why the run ended without them
  };
  // Called on the worker thread after each change of the view, outside the lock; it only
  // posts a message to the window.
  using Notify = std::function<void()>;

  explicit Rpcs3Prep(Rpcs3Limits limits = {});
  ~Rpcs3Prep();  // cancels, waits for the worker, closes the job object
  Rpcs3Prep(const Rpcs3Prep&) = delete;
  Rpcs3Prep& operator=(const Rpcs3Prep&) = delete;

  // Window thread. Ignored while a run is going on; otherwise starts one on a copy of the job.
  void start(const Rpcs3Job& job, Notify notify);
  // Any thread. Ends the private RPCS3 at once (and a --help run); the worker ends with
  // kCancelledText at its next check. Does not wait.
  void cancel();
  bool running() const { return running_; }
  View view() const;

 private:
  void run(Rpcs3Job job);
  std::string steps(const Rpcs3Job& job);
  std::string copy_program(const Rpcs3Job& job);
  std::string read_options(std::vector<std::wstring>& base);
  std::string install(const Rpcs3Job& job, const std::vector<std::wstring>& base);
  std::string watch_install(const std::string& pup_name);
  std::string decrypt(const Rpcs3Job& job, const std::filesystem::path& modules,
                      const std::vector<std::wstring>& base);
  std::string watch_decrypt(const std::string& status);
  std::string collect(const Rpcs3Job& job);
  bool start_rpcs3(const std::vector<std::wstring>& args);
  bool exited() const;
  void stop();
  void finish(const Rpcs3Job& job, const std::string& error);  // error empty: success
  void log_windows(const std::vector<TopWindow>& windows);
  void set_status(const std::string& s);
  void set_ask(HWND w, const std::string& s);
  void log(const std::string& text);
  void notify();
  std::int64_t now_ms() const;

  const Rpcs3Limits limits_;
  mutable std::mutex mu_;  // the view
  View view_;
  Notify notify_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  Handle job_;      // kill-on-close: the private RPCS3 ends with the launcher
  Runner runner_;   // the --help run
  // The worker's own, touched only by it.
  FileHandle log_;
  std::int64_t start_ms_ = 0;
  std::filesystem::path copy_dir_, copy_exe_;
  Handle process_;  // the RPCS3 that runs now
  DWORD pid_ = 0;
  std::string last_windows_;
  bool windows_logged_ = false;
};

}  // namespace launcher
