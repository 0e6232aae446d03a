// A second program that changes settings.ini, for the tests of several processes changing one
// file at once (as two launchers sharing a player's folder, or the launcher and the game, do):
//   settings-writer <file> <key> <count> <value,value,...>
// sets [display] <key> to the values in turn, <count> times, each time through the shared
// load-change-save, and checks at each load that its previous value is still there (no save of
// another process went over it). Exit code 0 when every change went through so; otherwise 1,
// with the first failure on the standard error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "file.h"
#include "settings_file.h"

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string utf8(const wchar_t* w) { return vkx::shown_utf8(std::filesystem::path(w)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: settings-writer <file> <key> <count> <value,value,...>\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const std::string key = utf8(argv[2]);
  const std::vector<std::string> values = split(utf8(argv[4]));
  try {
    const int count = std::stoi(utf8(argv[3]));
    for (int i = 0; i < count; ++i) {
      std::string failure;
      vkx::settings::edit(file, [&](vkx::Ini& ini) {
        const std::string before = ini.get_or("display", key, "");
        if (i > 0 && before != values[(i - 1) % values.size()])
          failure = key + " was \"" + before + "\" at change " + std::to_string(i);
        ini.set("display", key, values[i % values.size()]);
      });
      if (!failure.empty()) {
        std::fprintf(stderr, "settings-writer: %s\n", failure.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "settings-writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
