// One Setup::ready call on a complete game data folder of realistic size: a 64 MiB EBOOT.elf,
// the sources' 1 MiB SPU manifest, two collected SPU records. First with one EBOOT.elf, then
// with a second candidate beside EBOOT.BIN, where finding the files must tell them apart by
// digest: the first call hashes it, later calls reuse the digest while the file is unchanged.
// For comparison, the import record computed without that memo. Prints figures; asserts nothing.
//   bench_ready.exe [calls]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

#include "crypto.h"
#include "known_inputs.h"
#include "setup/setup.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// The outputs the port's programs leave after a complete Set up, and its records.
void complete(const SetupConfig& c) {
  const fs::path prep = c.data / "game" / "BLUS47730", build = c.data / "build";
  for (const char* m : vkx::inputs::kModules)
    testbed::write_string(prep / "lle" / (std::string(m) + ".elf"), std::string(256 * 1024, 'm'));
  testbed::write_string(prep / "eboot.elf", std::string(1 << 20, 'e'));
  testbed::write_string(prep / "manifest.txt", std::string(4096, 'p'));
  testbed::write_string(prep / "lle" / "manifest.txt", std::string(2048, 'l'));
  const fs::path external = c.data / "game" / "dev_flash" / "sys" / "external";
  testbed::write_string(external / "flashATRAC.pic", "atrac");
  testbed::write_string(external / "flashMP3.pic", "mp3");
  for (const char* exe : {"vkmr-prep.exe", "vkmr-recomp.exe", "vkmr-spurecomp.exe", "vkmr.exe"})
    testbed::write_string(build / exe, exe);
  testbed::write_string(build / "gen" / "ppu" / "ppu_functab.cpp", "// functab\n");
  fs::create_directories(build / "gen" / "spu");
  fs::create_directories(c.data / "tools" / "cmake-4.4.3-windows-x86_64");
  for (const char* r : {"0001.spurec", "0002.spurec"}) testbed::write_string(c.data / "spu_collected" / r, "rec");
}

void record(const SetupConfig& c) {
  for (unsigned step : {kImport, kRecompile, kSpu})
    if (!write_state(c, step, stamp(c, step))) throw std::runtime_error("cannot write a record");
  testbed::write_string(c.data / "state" / "built.txt", built_stamp(c));
}

void measure(const char* what, const SetupConfig& c, int calls) {
  bool ok = false;
  const double first = bench::seconds([&] { ok = Setup::ready(c); });
  std::vector<double> t;
  for (int i = 0; i < calls; ++i) t.push_back(bench::seconds([&] { ok = ok && Setup::ready(c); }));
  std::string fresh;
  std::vector<double> t_fresh;
  for (int i = 0; i < std::max(3, calls / 4); ++i) t_fresh.push_back(bench::seconds([&] { fresh = stamp(c, kImport); }));
  std::printf("%s: ready %s; first call %s, median of %d later calls %s (min %s, max %s); "
              "import record without the memo: median %s\n",
              what, ok ? "yes" : "NO", bench::ms(first).c_str(), calls, bench::ms(bench::median(t)).c_str(),
              bench::ms(*std::min_element(t.begin(), t.end())).c_str(),
              bench::ms(*std::max_element(t.begin(), t.end())).c_str(), bench::ms(bench::median(t_fresh)).c_str());
}

// Where one call's time goes: the pieces Setup::ready computes, each timed alone.
void breakdown(const SetupConfig& c, int calls) {
  struct Piece {
    const char* what;
    std::function<void()> f;
  };
  const fs::path manifest = c.src / "data" / "spu_manifest.txt";
  const std::vector<Piece> pieces = {
      {"kImport outputs", [&] { outputs_present(c, kImport); }},
      {"kImport record", [&] { stamp(c, kImport); }},
      {"kRecompile record", [&] { stamp(c, kRecompile); }},
      {"kSpu record", [&] { stamp(c, kSpu); }},
      {"content hash of the 1 MiB SPU manifest", [&] { content_hash(manifest); }},
      {"content hash of ppu_hooks.txt", [&] { content_hash(c.src / "data" / "ppu_hooks.txt"); }},
      {"SHA-256 of 22 bytes in memory (one CNG provider opened)", [&] { vkx::crypto::sha256("# stand-in: no hooks\n", 22); }},
      {"collected stamp", [&] { collected_stamp(c); }},
      {"read_state(kSpu)", [&] { read_state(c, kSpu); }},
  };
  for (const Piece& p : pieces) {
    std::vector<double> t;
    for (int i = 0; i < calls; ++i) t.push_back(bench::seconds(p.f));
    std::printf("  %s: median %s\n", p.what, bench::ms(bench::median(t)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    testbed::TempDir tmp("vkmr-bench-ready");
    const testbed::World w = testbed::make_world(tmp / "world", testbed::Sizes::realistic());
    const SetupConfig c{tmp / "src", tmp / "data", w.disc, w.files};
    testbed::make_source_tree(c.src);
    std::string manifest;
    while (manifest.size() < (1u << 20)) manifest += "spu " + std::to_string(manifest.size()) + " 0x00010000 4096\n";
    manifest.resize(1u << 20);
    testbed::write_string(c.src / "data" / "spu_manifest.txt", manifest);
    complete(c);
    record(c);
    std::printf("EBOOT.elf %.1f MiB, spu_manifest.txt %.1f MiB\n", fs::file_size(w.files / "EBOOT.elf") / 1048576.0,
                fs::file_size(c.src / "data" / "spu_manifest.txt") / 1048576.0);
    measure("one EBOOT.elf", c, calls);
    breakdown(c, calls);

    // A second candidate beside EBOOT.BIN: the first one whose size and digest match wins.
    fs::copy_file(w.files / "EBOOT.elf", w.disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf");
    record(c);
    measure("two EBOOT.elf candidates", c, calls);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ready: %s\n", e.what());
    return 1;
  }
}
