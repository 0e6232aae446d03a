// Checking the player's files on a realistic testbed world (a 64 MiB EBOOT.elf, modules of up
// to 3 MB): find_files + check_disc + check_modules against hashing the same files directly
// with CNG, in the same run. Prints figures; asserts nothing.
//   bench_checks.exe [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "files/inputs.h"
#include "known_inputs.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testbed::TempDir tmp("vkmr-bench-checks");
    const testbed::World w = testbed::make_world(tmp.path(), testbed::Sizes::realistic());

    // The bytes the checks hash: EBOOT.elf, the eleven modules, the two .pic files (a single
    // candidate of EBOOT.elf and libsre.prx is taken without hashing).
    std::vector<fs::path> files = {w.files / "EBOOT.elf"};
    for (const char* m : vkx::inputs::kModules) files.push_back(w.files / (std::string(m) + ".prx"));
    files.push_back(w.files / "flashATRAC.pic");
    files.push_back(w.files / "flashMP3.pic");

    launcher::Status disc, modules;
    auto checks = [&] {
      const launcher::Found found = launcher::find_files(w.disc, w.files);
      disc = launcher::check_disc(w.disc, found);
      modules = launcher::check_modules(w.files, found);
    };
    u64 bytes = 0;
    auto direct = [&] { bytes = bench::cng_hash_files(files); };

    // Once each to warm the file cache, then alternating runs.
    checks();
    direct();
    std::printf("verdicts: disc %d \"%s\"; modules %d \"%s\"\n", static_cast<int>(disc.verdict), disc.text.c_str(),
                static_cast<int>(modules.verdict), modules.text.c_str());
    std::printf("files hashed: %zu, %.1f MiB\n", files.size(), bytes / 1048576.0);

    std::vector<double> t_checks, t_direct;
    for (int i = 0; i < runs; ++i) {
      t_checks.push_back(bench::seconds(checks));
      t_direct.push_back(bench::seconds(direct));
      std::printf("run %d: checks %s, CNG direct %s\n", i + 1, bench::ms(t_checks.back()).c_str(),
                  bench::ms(t_direct.back()).c_str());
    }
    const double mc = bench::median(t_checks), md = bench::median(t_direct);
    std::printf("median of %d: checks %s (%.0f MB/s), CNG direct %s (%.0f MB/s), ratio checks/direct %.2f\n", runs,
                bench::ms(mc).c_str(), bytes / mc / 1e6, bench::ms(md).c_str(), bytes / md / 1e6, mc / md);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_checks: %s\n", e.what());
    return 1;
  }
}
