// testbed-gen: writes the testbed's synthetic world, or the known-inputs table that matches it.
//   testbed-gen world <dir> [--realistic] [--seed N]
//       make_world's folders, and for Prepare files (rpcs3.h): PS3UPDAT.PUP (system software
//       4.93; with --realistic 48 MiB larger), pup-4.89\PS3UPDAT.PUP, a player's RPCS3 in the
//       folder rpcs3 and one that already holds system software 4.93 in the folder rpcs3-493
//   testbed-gen table <out.txt> [--realistic] [--seed N]
//   testbed-gen port <tree> <served> --base URL [--spu N] [--source TEXT] [--realistic] [--seed N]
//       a stand-in port source tree in <tree> whose tool rows name URL + each archive's file
//       name (with N SPU manifest lines, and SOURCE.txt holding TEXT and a line end), and the
//       tool archives in <served> (port.h)
// Paths may be given as the build gives them (Linux paths: drive Z:).
// Exit codes: 0 done, 1 failed (the reason on stderr), 2 wrong usage.
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "file.h"
#include "port.h"
#include "rpcs3.h"
#include "testbed.h"

namespace {

int usage() {
  std::fputs(
      "usage: testbed-gen world <dir> [--realistic] [--seed N]\n"
      "       testbed-gen table <out.txt> [--realistic] [--seed N]\n"
      "       testbed-gen port <tree> <served> --base URL [--spu N] [--source TEXT] [--realistic] [--seed N]\n",
      stderr);
  return 2;
}

bool parse_seed(const wchar_t* text, u32& seed) {
  wchar_t* end = nullptr;
  errno = 0;
  const unsigned long long v = std::wcstoull(text, &end, 10);
  if (errno || end == text || *end || v > 0xFFFFFFFFull || text[0] == L'-') return false;
  seed = static_cast<u32>(v);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return usage();
  const std::wstring command = argv[1];
  const std::filesystem::path target = testbed::from_build(vkx::utf8_of(std::filesystem::path(argv[2])));
  std::filesystem::path served;
  int first_option = 3;
  if (command == L"port") {
    if (argc < 4) return usage();
    served = testbed::from_build(vkx::utf8_of(std::filesystem::path(argv[3])));
    first_option = 4;
  }
  bool realistic = false;
  u32 seed = testbed::kDefaultSeed, spu = 0;
  std::string base, source_txt;
  for (int i = first_option; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--realistic")
      realistic = true;
    else if (arg == L"--seed" && i + 1 < argc && parse_seed(argv[i + 1], seed))
      ++i;
    else if (arg == L"--spu" && i + 1 < argc && parse_seed(argv[i + 1], spu))
      ++i;
    else if (arg == L"--source" && i + 1 < argc)
      source_txt = vkx::utf8_of(std::filesystem::path(argv[++i])) + "\n";
    else if (arg == L"--base" && i + 1 < argc)
      base = vkx::utf8_of(std::filesystem::path(argv[++i]));
    else
      return usage();
  }
  if (command == L"port" && base.empty()) return usage();
  const testbed::Sizes sizes = realistic ? testbed::Sizes::realistic() : testbed::Sizes::small();

  try {
    if (command == L"world") {
      testbed::make_world(target, sizes, seed);
      const u64 filler = realistic ? 48ull << 20 : 0;
      testbed::rpcs3::make_pup(target / "PS3UPDAT.PUP", sizes, seed, "4.93", filler);
      testbed::rpcs3::make_pup(target / "pup-4.89" / "PS3UPDAT.PUP", sizes, seed, testbed::kOtherSystemSoftware, filler);
      testbed::rpcs3::make_folder(target / "rpcs3", sizes, seed);
      testbed::rpcs3::make_folder(target / "rpcs3-493", sizes, seed, "4.93");
    } else if (command == L"table") {
      const std::string comment = "Known inputs of the testbed's synthetic files (" +
                                  std::string(realistic ? "realistic" : "small") + " sizes, seed " +
                                  std::to_string(seed) + "), written by testbed-gen.";
      // Beside the target, then moved over it: a build never sees half a table.
      std::filesystem::path part = target;
      part += L".part";
      testbed::write_string(part, testbed::table_text(testbed::known_table(sizes, seed), comment));
      std::filesystem::rename(part, target);
    } else if (command == L"port") {
      testbed::PortOptions options;
      options.base_url = base;
      options.sizes = sizes;
      options.seed = seed;
      options.spu_records = spu;
      options.source_txt = source_txt;
      testbed::make_port(target, served, options);
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testbed-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
