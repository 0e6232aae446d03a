// One Setup::ready call on a complete game data folder of realistic size: a 64 MiB EBOOT.elf,
// the sources' 1 MiB SPU manifest, two collected SPU records. First with one EBOOT.elf, then
// with a second candidate beside EBOOT.BIN, where finding the files must tell them apart by
// digest: the first call hashes it, later calls reuse every digest while the files are
// unchanged. Each median call is set against its floor: one bare GetFileAttributesExW on each
// file and folder the call looks at, as many calls as there are of them. For comparison, the
// import record computed without the memo. Prints figures; asserts nothing.
//   bench_ready.exe [calls]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

#include <windows.h>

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

// Every file and folder Setup::ready looks at on a complete folder, in the order it does.
std::vector<fs::path> looked_at(const SetupConfig& c) {
  const fs::path prep = c.data / "game" / "BLUS47730", build = c.data / "build", state = c.data / "state";
  const fs::path external = c.data / "game" / "dev_flash" / "sys" / "external";
  std::vector<fs::path> v{build / "vkmr.exe"};
  for (const char* m : vkx::inputs::kModules) v.push_back(prep / "lle" / (std::string(m) + ".elf"));
  for (const fs::path& p : {prep / "eboot.elf", prep / "manifest.txt", prep / "lle" / "manifest.txt",
                            external / "flashATRAC.pic", external / "flashMP3.pic", state / "import.txt"})
    v.push_back(p);
  const Found found = find_files(c.disc, c.files);
  v.push_back(c.disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf");
  v.push_back(c.files);  // the walk's one folder
  v.push_back(found.eboot_elf);
  for (const char* m : vkx::inputs::kModules) v.push_back(found.modules_dir / (std::string(m) + ".prx"));
  v.push_back(found.modules_dir / "flashATRAC.pic");
  v.push_back(found.modules_dir / "flashMP3.pic");
  for (const fs::path& p : {prep / "manifest.txt", prep / "lle" / "manifest.txt", c.src / "data" / "ppu_hooks.txt",
                            c.src / "data" / "ppu_patches.txt", build / "vkmr-recomp.exe",
                            build / "gen" / "ppu" / "ppu_functab.cpp", state / "recompile.txt",
                            c.src / "data" / "spu_manifest.txt", build / "vkmr-spurecomp.exe",
                            c.data / "spu_collected", build / "gen" / "spu", state / "spu.txt",
                            c.src / "SOURCE.txt", state / "built.txt"})
    v.push_back(p);
  return v;
}

std::string ms2(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
  return text;
}

void measure(const char* what, const SetupConfig& c, int calls) {
  // Setup::ready keeps what it computed only for files whose last change lies well back; a
  // player's files and a finished Set up's outputs are older than that.
  Sleep(static_cast<DWORD>(StampMemo::kSettledNs / 1000000 + 500));
  bool ok = false;
  const double first = bench::seconds([&] { ok = Setup::ready(c); });
  const std::vector<fs::path> files = looked_at(c);
  std::vector<double> t, floor;
  for (int i = 0; i < calls; ++i) {
    t.push_back(bench::seconds([&] { ok = ok && Setup::ready(c); }));
    floor.push_back(bench::seconds([&] {
      for (const fs::path& p : files) {
        WIN32_FILE_ATTRIBUTE_DATA a;
        GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a);
      }
    }));
  }
  std::string fresh;
  std::vector<double> t_fresh;
  for (int i = 0; i < std::max(3, calls / 4); ++i) t_fresh.push_back(bench::seconds([&] { fresh = stamp(c, kImport); }));
  const double m = bench::median(t), f = bench::median(floor);
  std::printf("%s: ready %s; first call %s, median of %d later calls %s (min %s, max %s); "
              "%zu bare GetFileAttributesExW calls on the files it looks at: median %s; ratio %.2f; "
              "import record without the memo: median %s\n",
              what, ok ? "yes" : "NO", bench::ms(first).c_str(), calls, ms2(m).c_str(),
              ms2(*std::min_element(t.begin(), t.end())).c_str(), ms2(*std::max_element(t.begin(), t.end())).c_str(),
              files.size(), ms2(f).c_str(), f > 0 ? m / f : 0.0, bench::ms(bench::median(t_fresh)).c_str());
}

// Where one call's time goes: the pieces Setup::ready computes, each timed alone.
void breakdown(const SetupConfig& c, int calls) {
  struct Piece {
    const char* what;
    std::function<void()> f;
  };
  const fs::path manifest = c.src / "data" / "spu_manifest.txt";
  DigestMemo memo;
  const std::vector<Piece> pieces = {
      {"kImport outputs", [&] { outputs_present(c, kImport); }},
      {"kImport record", [&] { stamp(c, kImport); }},
      {"kRecompile record", [&] { stamp(c, kRecompile); }},
      {"kSpu record", [&] { stamp(c, kSpu); }},
      {"kSpu record with a memo", [&] { stamp(c, kSpu, &memo); }},
      {"find_files", [&] { find_files(c.disc, c.files); }},
      {"content hash of the 1 MiB SPU manifest", [&] { content_hash(manifest); }},
      {"content hash of ppu_hooks.txt", [&] { content_hash(c.src / "data" / "ppu_hooks.txt"); }},
      {"SHA-256 of 22 bytes in memory (one CNG provider opened)", [&] { vkx::crypto::sha256("# stand-in: no hooks\n", 22); }},
      {"collected stamp", [&] { collected_stamp(c); }},
      {"read_state(kSpu)", [&] { read_state(c, kSpu); }},
  };
  for (const Piece& p : pieces) {
    std::vector<double> t;
    for (int i = 0; i < calls; ++i) t.push_back(bench::seconds(p.f));
    std::printf("  %s: median %s\n", p.what, ms2(bench::median(t)).c_str());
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
