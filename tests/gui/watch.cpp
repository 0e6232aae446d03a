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

// The visible top-level windows of the process.
std::vector<HWND> shown_windows(DWORD pid) {
  std::vector<HWND> out;
  for (HWND w : windows_of(pid))
    if (IsWindowVisible(w)) out.push_back(w);
  return out;
}

}  // namespace

Watch::Watch() {
  const wchar_t* file = _wgetenv(L"VKMR_JOURNEY_WATCH");
  if (!file || !*file) return;
  file_ = file;
  phases_.emplace_back();
  phases_.back().name = "start";
  thread_ = std::thread([this] { run(); });
}

Watch::~Watch() {
  if (!sampling()) return;
  stop_ = true;
  thread_.join();
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out << lines(phases_);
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
    const auto next = Clock::now() + std::chrono::milliseconds(5);
    sample();
    std::this_thread::sleep_until(next);
  }
}

void Watch::sample() {
  std::vector<DWORD> pids;
  {
    std::lock_guard lock(mutex_);
    pids = pids_;
  }
  if (pids.empty()) return;  // no launcher yet, or none any more: nothing to count
  double longest = 0, peak = 0;
  HWND slowest = nullptr;
  bool any = false;
  std::vector<DWORD> ended;
  for (DWORD pid : pids) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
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
      SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (ms > longest) longest = ms, slowest = w;
    }
  }
  std::lock_guard lock(mutex_);
  for (DWORD pid : ended) std::erase(pids_, pid);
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
