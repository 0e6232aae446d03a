// Unpacking the carried sources: unpack_source of a 5,000-file, 200 MB tree (half text, half
// incompressible bytes, deflated) against the system's tar.exe (the testbed's stand-in under
// Wine) unpacking the same archive alone, in the same run; and the update of an earlier copy,
// which also compares every file with its counterpart to keep unchanged files' times.
// Prints figures; asserts nothing.
//   bench_source.exe [runs] [files] [MB]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "setup/source.h"
#include "support.h"
#include "testbed.h"
#include "zip.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> content(std::size_t i, std::size_t size) {
  std::vector<u8> out(size);
  u64 x = 0x9e3779b97f4a7c15ull * (i + 1);
  if (i % 2 == 0) {
    const std::string line = "int function_" + std::to_string(i) + "(int a, int b) { return a * b + " + std::to_string(i) + "; }\n";
    for (std::size_t k = 0; k < size; ++k) out[k] = u8(line[k % line.size()]);
  } else {
    for (u8& b : out) b = u8((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  }
  return out;
}

// The system's tar.exe on the archive into `dir`, as unpack_source runs it, and waits.
void tar_alone(const fs::path& archive, const fs::path& dir) {
  wchar_t sys[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  const std::wstring tar = std::wstring(sys, n) + L"\\tar.exe";
  std::wstring cmd = L"\"" + tar + L"\" -xmf \"" + archive.wstring() + L"\" -C \"" + dir.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(tar.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, dir.c_str(), &si, &pi))
    throw std::runtime_error("cannot start tar.exe");
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (code != 0) throw std::runtime_error("tar.exe failed");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
    const std::size_t total = (argc > 3 ? std::max(1, std::atoi(argv[3])) : 200) * std::size_t(1000000);
    testbed::TempDir tmp("vkmr-bench-source");

    std::vector<testbed::zip::Entry> entries{{"CMakeLists.txt", {'#', '\n'}}};
    for (std::size_t i = 0; i < files; ++i)
      entries.push_back({"src/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".cpp",
                         content(i, total / files)});
    const std::vector<u8> archive = testbed::zip::write(entries);
    entries.clear();
    const fs::path zip = tmp / "sources.zip";
    testbed::write_bytes(zip, archive);
    std::printf("tree: %zu files, %.1f MB; archive %.1f MB\n", files + 1, total / 1e6, archive.size() / 1e6);

    const fs::path data = tmp / "data", source = data / "source", alone = tmp / "alone";
    std::vector<double> t_unpack, t_tar, t_update;
    for (int i = 0; i < runs; ++i) {
      launcher::remove_tree(data);
      launcher::remove_tree(alone);
      fs::create_directories(alone);
      std::string error;
      t_unpack.push_back(bench::seconds([&] { error = launcher::unpack_source(archive, source); }));
      if (!error.empty()) throw std::runtime_error(error);
      t_tar.push_back(bench::seconds([&] { tar_alone(zip, alone); }));
      // A newer release with the same files: every file is compared with its counterpart.
      testbed::write_string(source / ".launcher-source", "an older release\n");
      t_update.push_back(bench::seconds([&] { error = launcher::unpack_source(archive, source); }));
      if (!error.empty()) throw std::runtime_error(error);
      std::printf("run %d: unpack_source %s, tar.exe alone %s, update of an earlier copy %s\n", i + 1,
                  bench::ms(t_unpack.back()).c_str(), bench::ms(t_tar.back()).c_str(), bench::ms(t_update.back()).c_str());
    }
    const double u = bench::median(t_unpack), t = bench::median(t_tar), up = bench::median(t_update);
    std::printf("median of %d: unpack_source %s, tar.exe alone %s, ratio %.2f; update %s, ratio to tar.exe %.2f\n",
                runs, bench::ms(u).c_str(), bench::ms(t).c_str(), u / t, bench::ms(up).c_str(), up / t);
    launcher::remove_tree(data);
    launcher::remove_tree(alone);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_source: %s\n", e.what());
    return 1;
  }
}
