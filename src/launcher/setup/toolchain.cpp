#include "setup/toolchain.h"

#include <exception>

#include "base/text.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// tools\ + a row's path field in the game data folder, as text (a field that looks absolute
// still lands under tools\); empty without a game data folder.
fs::path tool_folder(const SetupConfig& c, const Tool& t) {
  const fs::path tools = tools_dir(c);
  if (tools.empty()) return {};
  return fs::path(tools.wstring() + L"\\" + widen(t.path)).make_preferred();
}

}  // namespace

std::vector<Tool> read_toolchain(const fs::path& src) {
  if (src.empty()) return {};
  try {
    const std::vector<u8> bytes = vkx::read_file(src / "data" / "toolchain.txt");
    return vkx::toolchain::parse_toolchain(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
    return {};
  }
}

std::wstring tool_path_prefix(const SetupConfig& c) {
  std::wstring prefix;
  for (const Tool& t : read_toolchain(c.src)) {
    if (t.use != "build") continue;
    const fs::path folder = tool_folder(c, t);
    if (folder.empty()) return {};
    if (!prefix.empty()) prefix += L';';
    prefix += folder.wstring();
  }
  return prefix;
}

fs::path cmake_exe(const SetupConfig& c) {
  for (const Tool& t : read_toolchain(c.src)) {
    if (t.name != "cmake") continue;
    const fs::path folder = tool_folder(c, t);
    return folder.empty() ? fs::path(L"cmake.exe") : folder / L"cmake.exe";
  }
  return L"cmake.exe";
}

}  // namespace launcher
