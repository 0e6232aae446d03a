// A tool printing 200,000 short lines as fast as it can (the testbed's line-tool), run by the
// Runner with a line callback that counts, against the same tool alone writing to a pipe that
// this program drains without looking at the bytes; alternating runs, and this process's peak
// private bytes while the Runner cuts the lines; then the tool writing one line of 200 MB that
// never ends, and how much of it the Runner held (its first 64 KiB; Wine's page-file counters
// do not show large blocks, so the size held is the figure). Prints figures; asserts nothing.
//   bench_runner.exe [runs] [lines] [MB of the endless line]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/handles.h"
#include "setup/process.h"
#include "support.h"
#include "testbed.h"

namespace {

// The tool with its output on a pipe we read to the end and throw away; the bytes read.
u64 drained(const std::wstring& exe, const std::wstring& lines) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) throw std::runtime_error("no pipe");
  launcher::Handle read_end(rd), write_end(wr);
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = launcher::command_line(exe, {L"lines", lines});
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start the tool");
  write_end = launcher::Handle();
  launcher::Handle process(pi.hProcess), thread(pi.hThread);
  std::vector<char> buf(4096);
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

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;
    const std::wstring exe = testbed::from_build(VKMR_LINE_TOOL_EXE).wstring();
    const std::wstring lines = std::to_wstring(count);
    const PROCESS_MEMORY_COUNTERS_EX before = memory();

    launcher::Runner runner;
    u64 seen = 0, bytes = 0;
    launcher::RunResult res;
    auto by_runner = [&] {
      seen = 0;
      res = runner.run(exe, {L"lines", lines}, {}, L"", [&](const std::string&) { ++seen; });
    };
    auto alone = [&] { bytes = drained(exe, lines); };

    std::vector<double> t_runner, t_alone;
    for (int i = 0; i < runs; ++i) {
      t_runner.push_back(bench::seconds(by_runner));
      if (!res.started || res.exit_code != 0 || seen != count) throw std::runtime_error("the run went wrong");
      t_alone.push_back(bench::seconds(alone));
      std::printf("run %d: Runner %s (%llu lines), alone into a drained pipe %s (%.1f MB)\n", i + 1,
                  bench::ms(t_runner.back()).c_str(), static_cast<unsigned long long>(seen),
                  bench::ms(t_alone.back()).c_str(), bytes / 1e6);
    }
    const PROCESS_MEMORY_COUNTERS_EX after = memory();
    const double mr = bench::median(t_runner), ma = bench::median(t_alone);
    std::printf("median of %d, %lu lines: Runner %s, alone %s, ratio Runner/alone %.2f (goal: at most 1.5)\n", runs,
                count, bench::ms(mr).c_str(), bench::ms(ma).c_str(), mr / ma);
    // The private (committed) bytes of this process, which runs the Runner as the launcher does;
    // Wine leaves PrivateUsage at 0 and reports them as the page-file usage.
    std::printf("private bytes: %.1f MiB at the start, %.1f MiB after, peak %.1f MiB\n", mib(before.PagefileUsage),
                mib(after.PagefileUsage), mib(after.PeakPagefileUsage));

    const unsigned long endless = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
    std::size_t longest = 0;
    const double t_long = bench::seconds([&] {
      res = runner.run(exe, {L"long", std::to_wstring(endless * 1000000ul)}, {}, L"",
                       [&](const std::string& l) { longest = std::max(longest, l.size()); });
    });
    std::printf("a line of %lu MB without an end: %s, %zu bytes of it held\n", endless, bench::ms(t_long).c_str(),
                longest);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_runner: %s\n", e.what());
    return 1;
  }
}
