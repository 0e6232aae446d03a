// A watcher for the journey's performance figures: while it samples, a thread asks every
// window of the launcher processes it follows for an answer to WM_NULL every 5 ms and reads
// their private bytes, and keeps the longest answer and the highest private bytes per phase.
// It samples only when the environment variable VKMR_JOURNEY_WATCH names a file; it writes
// one line per phase there when it ends, and every answer over 16 ms with what was on the
// screen and the journey's last step to "<file>.long". Its figures are printed, never asserted.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace driver {

class Watch {
 public:
  // Reads VKMR_JOURNEY_WATCH; without it the watch does nothing at all.
  Watch();
  // Stops the thread and writes the figures.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool sampling() const { return !file_.empty(); }
  // Starts a phase: the figures from now on count for it (any thread).
  void phase(const std::string& name);
  // Follows this launcher process from now on; one that ended is dropped (any thread).
  void follow(DWORD pid);
  // Names the journey's step now under way: each long answer names the last one (any thread).
  void step(const std::string& what);

  // One phase's figures.
  struct Figures {
    std::string name;
    double longest_ms = 0;     // the longest answer to WM_NULL of any window followed
    std::string longest_window;  // that window's class and title
    double peak_mib = 0;       // the highest private bytes of any process followed
    unsigned long samples = 0;  // rounds with at least one launcher followed
  };
  // "<phase>\t<longest WM_NULL answer ms>\t<peak private MiB>\t<samples>\t<the window that
  // answered last>", one line a phase.
  static std::string lines(const std::vector<Figures>& phases);

  // One answer over 16 ms: when (ms since the watch began), how long, in which phase, after
  // which step, the window asked, and the launcher's shown windows and status line after it.
  struct Long {
    double at_ms = 0, ms = 0;
    std::string phase, step, window, shown;
  };
  // "<at>\t<ms>\t<phase>\t<step>\t<window>\t<shown>", one line an answer.
  static std::string lines(const std::vector<Long>& longs);

 private:
  void run();
  void sample();

  std::filesystem::path file_;
  std::mutex mutex_;  // guards phases_ and pids_
  std::vector<Figures> phases_;
  std::vector<DWORD> pids_;
  std::string step_;
  std::vector<Long> longs_;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace driver
