// The support report's work once the player has chosen where to save it: the files read (each
// up to its last 16 MiB), every line rewritten without personal data and keys, the zip made and
// written, for a game data folder whose launcher.log holds LINES lines of a build (paths under
// the profile folder in many of them) and a run log of a tenth of that; against the platform
// reading the same files and writing their bytes to one file. This work runs beside the window
// thread; the figure says how long the window would be held were it done there. Medians of
// RUNS, and their ratio; the private bytes at their peak during the first report. Prints
// figures; asserts nothing.
//   bench_report.exe [runs, default 5] [lines, default 1000000]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "file.h"
#include "privacy.h"
#include "support.h"
#include "testbed.h"
#include "window/report.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// The files' bytes read whole and written to `out` as they are; the bytes written.
u64 bare_copy(const std::vector<ReportFile>& files, const fs::path& out) {
  std::string all;
  for (const ReportFile& f : files) {
    const std::vector<u8> bytes = vkx::read_file(f.path);
    all.append(bytes.begin(), bytes.end());
  }
  HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write the bare copy");
  DWORD wrote = 0;
  WriteFile(h, all.data(), static_cast<DWORD>(all.size()), &wrote, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  return all.size();
}

double mib(SIZE_T b) { return static_cast<double>(b) / 1048576.0; }

PROCESS_MEMORY_COUNTERS memory() {
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const unsigned long lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    testbed::TempDir tmp("vkmr-bench-report");
    const fs::path data = tmp / "data", user = tmp / "user";
    const std::string profile = vkx::env_utf8("USERPROFILE");
    // Written a piece at a time, so that this process's own memory stays small before the report.
    fs::create_directories(data / "runs" / "20260101-000000");
    {
      std::FILE* log = _wfopen((data / "launcher.log").c_str(), L"wb");
      std::FILE* run = _wfopen((data / "runs" / "20260101-000000" / "vkmr.log").c_str(), L"wb");
      if (!log || !run) throw std::runtime_error("cannot write the logs");
      for (unsigned long i = 1; i <= lines; ++i) {
        std::fprintf(log, "[%lu/%lu] Building CXX object gen/ppu/f_%lu.cpp.obj\n", i, lines, i);
        if (i % 4 == 0) std::fprintf(log, "  %s\\AppData\\Local\\Temp\\cc%lu.o\n", profile.c_str(), i);
        if (i % 10 == 0) std::fprintf(run, "[%lu.0] I loaded %s\\saves\\slot.dat\n", i, profile.c_str());
      }
      std::fclose(log);
      std::fclose(run);
    }
    testbed::write_string(data / "prepare-files.log", "[    1.0] decrypting\n");
    testbed::write_string(data / "config" / "keys.txt", "SDAT_KEY = 00112233445566778899aabbccddeeff\n");
    testbed::write_string(user / "settings.ini", "[display]\nmode = window\n");
    const std::vector<ReportFile> files = report_files({data, user, {}});
    const std::string facts = facts_text("0.1.1", windows_version(), processor_text());

    const PROCESS_MEMORY_COUNTERS before = memory();
    std::vector<double> ours, bare;
    u64 in = 0, zipped = 0;
    for (int i = 0; i < runs; ++i) {
      std::string error;
      const fs::path zip = tmp / "report.zip";
      ours.push_back(bench::seconds([&] { error = save_report(zip, report_entries(files, facts, data)); }));
      if (!error.empty()) throw std::runtime_error(vkx::utf8_of(zip) + ": not saved");
      zipped = fs::file_size(zip);
      if (i == 0) {
        // Wine leaves PrivateUsage at 0 and reports the private bytes as the page-file usage.
        const PROCESS_MEMORY_COUNTERS m = memory();
        std::printf("private bytes: %.1f MiB before the report, peak %.1f MiB during it (goal: under 40 MB); working "
                    "set %.1f MiB before, peak %.1f MiB\n",
                    mib(before.PagefileUsage), mib(m.PeakPagefileUsage), mib(before.WorkingSetSize),
                    mib(m.PeakWorkingSetSize));
      }
      bare.push_back(bench::seconds([&] { in = bare_copy(files, tmp / "bare.bin"); }));
      std::printf("run %d: the report %s, the bare read and write %s\n", i + 1, bench::ms(ours.back()).c_str(),
                  bench::ms(bare.back()).c_str());
    }
    std::printf("median of %d, %lu lines (%.1f MB read, a zip of %.1f MB): the report %s, the bare read and write %s, "
                "ratio %.2f\n",
                runs, lines, in / 1e6, zipped / 1e6, bench::ms(bench::median(ours)).c_str(),
                bench::ms(bench::median(bare)).c_str(), bench::median(ours) / bench::median(bare));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_report: %s\n", e.what());
    return 1;
  }
}
