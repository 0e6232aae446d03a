// A tool printing 2,000,000 short lines as fast as it can, run by Setup (every line logged,
// redacted, added to the view and notified to a window that takes a view per message), against
// the same tool alone writing into a pipe that is drained without looking at the bytes, read
// 64 KiB at a time (the fastest drain under Wine, where each read is a trip to the server), and
// for comparison 4 KiB at a time. The tool is the system's tar.exe (the testbed's stand-in, told
// to print the lines first) unpacking a small archive in the tool step; the run then ends at
// the next step, which finds CMake's folder without the program.
// The same Set up around the same tool printing nothing gives what the run costs besides the
// tool. Also the window's longest answer to WM_NULL while Set up runs (a second thread asks
// every 5 ms), and this process's peak private bytes. Alternating runs. Prints figures;
// asserts nothing.
//   bench_setup_lines.exe [runs] [lines]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/file_info.h"
#include "file.h"
#include "base/handles.h"
#include "faults.h"
#include "port.h"
#include "setup/process.h"
#include "setup/setup.h"
#include "setup/toolchain.h"
#include "setup/worker.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

constexpr UINT kSetupMessage = WM_APP + 1;

// The tool with its output on a pipe read to the end, `chunk` bytes a read, and thrown away;
// the bytes read.
u64 drained(const std::wstring& exe, const std::vector<std::wstring>& args, std::size_t chunk) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) throw std::runtime_error("no pipe");
  Handle read_end(rd), write_end(wr);
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = command_line(exe, args);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start the tool");
  write_end = Handle();
  Handle process(pi.hProcess), thread(pi.hThread);
  std::vector<char> buf(chunk);
  u64 total = 0;
  DWORD got = 0;
  while (ReadFile(rd, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0) total += got;
  WaitForSingleObject(pi.hProcess, INFINITE);
  return total;
}

double mib(SIZE_T b) { return static_cast<double>(b) / 1048576.0; }

PROCESS_MEMORY_COUNTERS_EX memory() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m);
  return m;
}

// A message-only window of this thread: it answers WM_NULL through the default procedure.
struct MessageWindow {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ~MessageWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

struct Ran {
  double seconds = 0;
  std::size_t lines = 0;
  int messages = 0;
  double longest_answer = 0;  // WM_NULL, seconds
  SetupView last;
};

// One run with the window's notification: a posted message per notification, a view taken per
// message on this thread, while another thread measures how long this thread takes to answer.
Ran run_setup(Setup& setup, const SetupConfig& c, HWND hwnd) {
  Ran r;
  std::atomic<bool> done{false}, asked{false};
  std::atomic<double> longest{0};
  std::thread asker([&] {
    while (!done) {
      DWORD_PTR result = 0;
      const double t = bench::seconds([&] { SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result); });
      if (t > longest) longest = t;
      Sleep(5);
    }
    asked = true;
  });
  r.seconds = bench::seconds([&] {
    setup.start(c, [hwnd] { return PostMessageW(hwnd, kSetupMessage, 0, 0) != 0; });
    bool ended = false;
    MSG m;
    while (!ended && GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message != kSetupMessage) {
        DispatchMessageW(&m);
        continue;
      }
      ++r.messages;
      const SetupView v = setup.view();
      r.lines += v.lines.size();
      if (v.finished && !v.running) {
        r.last = v;
        ended = true;
      }
    }
  });
  setup.wait();
  done = true;
  // The asker's last question may wait for this thread: answer it.
  while (!asked) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  asker.join();
  r.longest_answer = longest;
  return r;
}

// The same run with a notification that posts nothing: the worker's own cost of the lines
// (logging, redacting, the view), without the window's messages.
double run_unnotified(Setup& setup, const SetupConfig& c) {
  const double t = bench::seconds([&] {
    setup.start(c, [] { return true; });
    setup.wait();
  });
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000000;
    testbed::TempDir tmp("vkmr-bench-lines");
    const std::vector<testbed::ToolArchive> tools = testbed::make_tool_archives(tmp / "served");
    const testbed::ToolArchive& ninja = tools[2];
    // The tool list holds CMake's row as the real list does, and its check file is in place
    // without the program: the run ends where the build step starts it by its full path.
    testbed::ToolArchive cmake = tools[1];
    cmake.check = "cmake-4.4.3-windows-x86_64/share/README.txt";
    testbed::make_source_tree(tmp / "src", cmake.row() + "\n" + ninja.row() + "\n", testbed::PortOptions{});
    const SetupConfig c{tmp / "src", tmp / "data", {}, {}};
    const fs::path archive = c.data / "downloads" / ninja.file;
    MessageWindow window;
    if (!window.hwnd) throw std::runtime_error("no window");
    const PROCESS_MEMORY_COUNTERS_EX before = memory();

    // Each Set up finds the archive downloaded and the tool not yet unpacked.
    auto place = [&] {
      remove_tree(tools_dir(c));
      const fs::path cmake_check = tools_dir(c) / vkx::path_of_utf8(cmake.check);
      fs::create_directories(cmake_check.parent_path());
      testbed::write_string(cmake_check, "in place\n");
      remove_tree(archive);
      fs::create_directories(archive.parent_path());
      fs::copy_file(ninja.archive, archive);
    };
    // The tool's own command line, alone, into a drained pipe; the bytes it wrote.
    auto alone = [&](u64& bytes, std::size_t chunk = 64 * 1024) {
      const fs::path staging = staging_folder(archive);
      remove_tree(staging);
      fs::create_directories(staging);
      return bench::seconds(
          [&] { bytes = drained(system_tar().wstring(), {L"-xf", archive.wstring(), L"-C", staging.wstring()}, chunk); });
    };
    auto lines = [](unsigned long n) {
      const std::wstring faults = L"tar=lines:" + std::to_wstring(n);
      SetEnvironmentVariableW(testbed::faults::kFaultsVar, faults.c_str());
    };

    Setup setup;
    std::vector<double> t_setup, t_alone, t_alone4k, t_answer, t_quiet, t_setup0, t_alone0;
    for (int i = 0; i < runs; ++i) {
      // The baseline: the same Set up and the same tool, printing nothing.
      lines(0);
      place();
      t_setup0.push_back(run_setup(setup, c, window.hwnd).seconds);
      u64 bytes = 0;
      t_alone0.push_back(alone(bytes));

      lines(count);
      place();
      t_quiet.push_back(run_unnotified(setup, c));
      place();
      const Ran r = run_setup(setup, c, window.hwnd);
      if (r.lines < count) throw std::runtime_error("the run lost lines: " + r.last.error);
      t_setup.push_back(r.seconds);
      t_answer.push_back(r.longest_answer);
      t_alone.push_back(alone(bytes));
      t_alone4k.push_back(alone(bytes, 4096));
      std::printf("run %d: Setup %s (%zu lines in %d messages; ended: %s), without messages %s, tar.exe alone into a "
                  "drained pipe %s (%.1f MB; read 4 KiB at a time %s); printing nothing: Setup %s, alone %s; longest "
                  "WM_NULL answer %s\n",
                  i + 1, bench::ms(r.seconds).c_str(), r.lines, r.messages, r.last.error.c_str(),
                  bench::ms(t_quiet.back()).c_str(), bench::ms(t_alone.back()).c_str(), bytes / 1e6,
                  bench::ms(t_alone4k.back()).c_str(),
                  bench::ms(t_setup0.back()).c_str(), bench::ms(t_alone0.back()).c_str(),
                  bench::ms(r.longest_answer).c_str());
    }
    const PROCESS_MEMORY_COUNTERS_EX after = memory();
    const double ms_ = bench::median(t_setup), ma = bench::median(t_alone);
    // The tool's share of the Set up: the whole run less what the run costs around a tool that
    // prints nothing.
    const double around = bench::median(t_setup0) - bench::median(t_alone0);
    const double m4 = bench::median(t_alone4k);
    std::printf("median of %d, %lu lines: Setup %s, alone %s, ratio Setup/alone %.2f (goal: at most 1.3; against "
                "the 4 KiB drain of %s: %.2f); Setup without messages %s, ratio %.2f; the run around a silent tool %s, "
                "so the tool under Setup %s, ratio %.2f; longest WM_NULL answer %s (median of the runs; goal: under "
                "16 ms)\n",
                runs, count, bench::ms(ms_).c_str(), bench::ms(ma).c_str(), ms_ / ma, bench::ms(m4).c_str(), ms_ / m4,
                bench::ms(bench::median(t_quiet)).c_str(), bench::median(t_quiet) / ma, bench::ms(around).c_str(),
                bench::ms(ms_ - around).c_str(), (ms_ - around) / ma, bench::ms(bench::median(t_answer)).c_str());
    // Wine leaves PrivateUsage at 0 and reports the private bytes as the page-file usage.
    std::printf("private bytes: %.1f MiB at the start, %.1f MiB after, peak %.1f MiB (goal: under 40 MB)\n",
                mib(before.PagefileUsage), mib(after.PagefileUsage), mib(after.PeakPagefileUsage));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_setup_lines: %s\n", e.what());
    return 1;
  }
}
