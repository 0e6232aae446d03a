// Child processes: command-line tools run hidden, one at a time, with their combined output
// handed over line by line, the build tools' folders in front of their PATH, and a cancel that
// ends the tool together with everything it started.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/text.h"  // widen, narrow
#include "line_text.h"

namespace launcher {

// What one run gives back.
struct RunResult {
  bool started = false;         // the process was created
  bool cancelled = false;       // the Runner was cancelled before or during this run
  std::uint32_t exit_code = 0;  // meaningful only when started
  std::string error;            // why the process did not start; empty otherwise
  bool timed_out = false;       // the run's time limit ended it (exit_code then 1)
};

// How a child process is started. It inherits nothing but the standard handles given here:
// no other handle of the launcher, inheritable or not, is open in it (a file the window holds
// open while a tool runs can be replaced meanwhile).
struct ChildStart {
  std::wstring application;   // the program's path; empty: the command line's first token names it
  std::wstring command_line;  // the whole command line (command_line() below)
  std::wstring cwd;           // the child's current folder; empty: the launcher's own
  const wchar_t* environment = nullptr;  // a UTF-16 block, or null: the launcher's own
  DWORD flags = 0;            // creation flags; CREATE_UNICODE_ENVIRONMENT is added
  // The standard handles, all three or none (null): what the child gets and all it inherits.
  // They are made inheritable for the start.
  HANDLE std_input = nullptr, std_output = nullptr, std_error = nullptr;
  // A job object the child is put into before its first instruction runs, so that whatever it
  // starts belongs to the job as well; null: none.
  HANDLE job = nullptr;
};

// A started child: its process handle, or null with the system's error code.
struct Child {
  Handle process;
  DWORD pid = 0;
  DWORD error = ERROR_SUCCESS;
};

// Starts the child (every process start of the launcher goes through here). A start that
// fails with ERROR_INTERNAL_ERROR is tried again a few times: Wine gives that now and then on
// a busy machine for a start that works a moment later. The child's first thread runs once
// it is in the job; when it cannot be put there, it runs outside any job.
Child start_child(const ChildStart& start);

// An unnamed job object whose processes end when its last handle closes: with the launcher,
// whichever way the launcher ends. Null when the system gives none.
Handle make_job();

// Ends every process of the job (exit code 1) and waits up to `wait` for all of them to be
// gone; true when none is left.
bool end_job(HANDLE job, std::chrono::milliseconds wait);

// One output line, UTF-8 bytes as the tool wrote them, without its line end.
using vkx::LineSink;

// Runs tools inside one job object that lives as long as the Runner: a cancel ends every
// process of the job, and kill-on-close ends them when the Runner goes (also when the launcher
// itself ends). Without a job (it could not be made) tools still run, but a cancel only sets
// the flag and a run then lasts until its tool ends by itself.
//
// Threads: run on one worker thread at a time (on_line and on_read are called on it,
// synchronously, in output order; the reading thread it starts ends before run returns);
// cancel and cancelled from any thread. The owner ends the worker before it destroys the
// Runner.
class Runner {
 public:
  Runner();
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts `exe` with `args` (unquoted, one per argument) in `cwd` (empty: the launcher's own
  // folder), with `path_prefix` (folders separated by ";"; empty leaves the environment as it
  // is) in front of PATH, and hands each complete output line to on_line as soon as it is cut.
  // The output is read (64 KiB at a time: under Wine each read is a trip to the server, and
  // a tool that floods its output is read three times faster than 4 KiB at a time) on a
  // thread of the run's own, so a tool is not held up while its lines are handed over; what it
  // wrote meanwhile, up to about 256 KiB, waits to be cut, and beyond that the reading waits
  // for room. on_read, when given, is
  // called after the lines of what came at once were handed over (one read, or the reads made
  // while the lines before were handed over), before waiting for more output, and once after
  // the last line: a caller that gathers lines may write them out there, knowing that none is
  // held back while the tool is quiet. When on_line or on_read throws, the rest of the output
  // is read and dropped until the output is closed, and the exception then leaves run. (Should
  // no thread be had, the output is read on the caller's thread, and an exception leaves at
  // once.)
  // Returns once the output is closed by every process holding it (the tool and whatever
  // inherited it) and the tool has ended; at once, starting nothing, when already cancelled.
  // With a `limit` above zero, the job's processes are ended once the run has lasted that
  // long (a tool that hangs, or a grandchild that keeps its output open).
  // A run ends in one of these ways:
  //  - not started: already cancelled (cancelled true), no pipe ("cannot create a pipe"), or
  //    the process could not be created ("cannot start NAME (error CODE)");
  //  - started and ended by itself: exit_code is its code, cancelled tells whether a cancel came
  //    while it ran;
  //  - started and ended by cancel: cancelled true, exit_code 1;
  //  - started and ended at the limit: timed_out true, exit_code 1.
  RunResult run(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                const std::filesystem::path& cwd, const std::wstring& path_prefix,
                const LineSink& on_line, const std::function<void()>& on_read = {},
                std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

  // Sets the cancelled flag and ends every process in the job. Any thread, any number of times.
  void cancel();
  bool cancelled() const;
  // Clears the flag; the owner calls it before a new series of runs.
  void reset();

 private:
  Handle job_;
  std::atomic<bool> cancelled_{false};
};

// Windows' own tar.exe in the system folder; empty when the system folder is unknown.
std::filesystem::path system_tar();

// One argument in the quoted form that Windows programs split back into the same argument.
std::wstring quote_arg(const std::wstring& arg);

// quote_arg of the program, then a space and quote_arg of each argument.
std::wstring command_line(const std::wstring& exe, const std::vector<std::wstring>& args);

// An environment block (entries each followed by a NUL, then one more NUL) with `prefix` in
// front of PATH: every entry whose first five characters are "PATH=" in any letter case becomes
// "PATH=" + prefix + ";" + its old value; when none matched, "PATH=" + prefix is added last.
// An empty prefix gives the entries unchanged. The result always ends with two NULs.
std::wstring environment_with_prefix(const std::wstring& block, const std::wstring& prefix);

// Cuts a byte stream into lines (line_text.h).
using vkx::LineSplitter;

// The last `count` lines of a text file (as LineSplitter cuts them), read from at most its last
// `max_bytes`: a line cut by the start of that read is left out. None when the file cannot be
// read. The file is opened sharing everything, so a program still writing it goes on. Any thread.
std::vector<std::string> tail_lines(const std::filesystem::path& file, std::uint64_t max_bytes, std::size_t count);

}  // namespace launcher
