/*
 * Measures how quickly launcher windows answer and how much memory their processes use, on a
 * thread of its own beside the test. The constructor starts that thread only when an output file
 * is named; run() paces the rounds and sample() does one. A round copies the shared process list
 * and step under the mutex, measures without it, then takes it again to merge the results. The
 * destructor joins the thread before it writes both files, so it reads the results without
 * locking.
 */
#include "watch.h"

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "driver.h"

namespace driver {

namespace {

using Clock = std::chrono::steady_clock;

// The parameter is a copy, so += leaves the caller's path alone. It appends without a separator:
// "watch.txt" becomes "watch.txt.long".
std::filesystem::path fs_long(std::filesystem::path file) { return file += L".long"; }

// The visible top-level windows of the process.
std::vector<HWND> shown_windows(DWORD pid) {
  std::vector<HWND> out;
  for (HWND w : windows_of(pid))
    if (IsWindowVisible(w)) out.push_back(w);
  return out;
}

// ASCII of a window text, other characters as '?'.
std::string ascii(const std::wstring& text) {
  // Tabs and line breaks become '?' too, which keeps a window title from splitting the
  // tab-separated output: "a\tb" gives "a?b".
  std::string out;
  for (wchar_t c : text) out += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
  return out;
}

// A window's own text read without a message to it (the window server keeps it).
std::wstring kept_text(HWND w) {
  // Needs no answer from the window's thread, so a busy window cannot hold up the reading. At most
  // 511 characters are kept, and a failure leaves the empty string.
  wchar_t text[512] = {};
  InternalGetWindowText(w, text, 512);
  return text;
}

// The process's shown windows by class and title, and the main window's status line.
std::string shown_text(DWORD pid) {
  std::string out;
  for (HWND w : shown_windows(pid)) {
    if (!out.empty()) out += " | ";
    out += ascii(class_of(w) + L" \"" + kept_text(w) + L"\"");
    if (class_of(w) == L"VkmrLauncher")
      if (HWND s = GetDlgItem(w, 144)) out += " status \"" + ascii(kept_text(s)).substr(0, 80) + "\"";
  }
  return out;
}

}  // namespace

Watch::Watch() {
  const wchar_t* file = _wgetenv(L"VKMR_JOURNEY_WATCH");
  if (!file || !*file) return;
  file_ = file;
  // sample() uses phases_.back(), so a first phase must exist before the thread starts.
  phases_.emplace_back();
  phases_.back().name = "start";
  thread_ = std::thread([this] { run(); });
}

Watch::~Watch() {
  if (!sampling()) return;
  // The flag is read only between rounds, so join() waits for the round under way, including any
  // window that is slow to answer.
  stop_ = true;
  thread_.join();
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out << lines(phases_);
  std::ofstream long_out(fs_long(file_), std::ios::binary | std::ios::trunc);
  long_out << lines(longs_);
}

void Watch::step(const std::string& what) {
  if (!sampling()) return;
  std::lock_guard lock(mutex_);
  step_ = what;
}

std::string Watch::lines(const std::vector<Long>& longs) {
  std::string out;
  for (const Long& l : longs) {
    char head[64];
    std::snprintf(head, sizeof head, "%.0f\t%.1f\t", l.at_ms, l.ms);
    out += head + l.phase + "\t" + l.step + "\t" + l.window + "\t" + l.shown + "\n";
  }
  return out;
}

void Watch::phase(const std::string& name) {
  if (!sampling()) return;
  std::lock_guard lock(mutex_);
  phases_.emplace_back();
  phases_.back().name = name;
}

void Watch::follow(DWORD pid) {
  if (!sampling()) return;
  std::lock_guard lock(mutex_);
  pids_.push_back(pid);
}

std::string Watch::lines(const std::vector<Figures>& phases) {
  std::string out;
  for (const Figures& f : phases) {
    char line[512];
    std::snprintf(line, sizeof line, "%s\t%.1f\t%.1f\t%lu\t%s\n", f.name.c_str(), f.longest_ms, f.peak_mib, f.samples,
                  f.longest_window.c_str());
    out += line;
  }
  return out;
}

void Watch::run() {
  while (!stop_) {
    // Taken before the sample, so 5 ms is the distance between starts. A round that takes longer
    // is followed by the next at once.
    const auto next = Clock::now() + std::chrono::milliseconds(5);
    sample();
    std::this_thread::sleep_until(next);
  }
}

void Watch::sample() {
  std::vector<DWORD> pids;
  std::string step;  // the step under way when the round began
  {
    // Working on copies keeps the mutex free during the measuring, so phase(), step() and follow()
    // need not wait for a slow window.
    std::lock_guard lock(mutex_);
    pids = pids_;
    step = step_;
  }
  if (pids.empty()) return;  // no launcher yet, or none any more: nothing to count
  double longest = 0, peak = 0;
  HWND slowest = nullptr;
  bool any = false;
  std::vector<DWORD> ended;
  std::vector<Long> longs;
  for (DWORD pid : pids) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
    // A zero wait that times out means the process still runs. One that cannot be opened is
    // dropped like one that ended.
    if (!process || WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
      if (process) CloseHandle(process);
      ended.push_back(pid);
      continue;
    }
    // Wine leaves PrivateUsage at 0 and reports the private bytes as the page-file usage.
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m))
      peak = std::max(peak, static_cast<double>(m.PagefileUsage) / 1048576.0);
    CloseHandle(process);
    any = true;
    for (HWND w : shown_windows(pid)) {
      const auto t0 = Clock::now();
      DWORD_PTR result = 0;
      // The time measured is how long the window's thread took to get to the message. The wait is
      // capped at 10 s, and the result is not checked, so a timeout enters as roughly 10000 ms.
      SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (ms > longest) longest = ms, slowest = w;
      if (ms > 16) {
        Long l;
        l.at_ms = std::chrono::duration<double, std::milli>(t0 - began_).count();
        l.ms = ms;
        l.window = ascii(class_of(w) + L" \"" + kept_text(w) + L"\"");
        l.shown = shown_text(pid);
        longs.push_back(std::move(l));
      }
    }
  }
  std::lock_guard lock(mutex_);
  // Erased one by one rather than by writing the copy back, which would lose a process that
  // follow() added during the round.
  for (DWORD pid : ended) std::erase(pids_, pid);
  for (Long& l : longs) {
    // The phase is the one current at the end of the round, the step the one from its start.
    l.phase = phases_.back().name;
    l.step = step;
    longs_.push_back(std::move(l));
  }
  // A round that found only ended processes does not count as a sample.
  if (!any) return;
  Figures& f = phases_.back();
  if (longest > f.longest_ms) {
    f.longest_ms = longest;
    const std::wstring what = class_of(slowest) + L" \"" + text_of(slowest) + L"\"";
    f.longest_window.clear();
    for (wchar_t c : what) f.longest_window += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
  }
  f.peak_mib = std::max(f.peak_mib, peak);
  ++f.samples;
}

}  // namespace driver
