#include "setup/toolchain.h"

#include <windows.h>

#include <exception>

#include "base/file_info.h"
#include "base/text.h"
#include "bytes.h"
#include "file.h"
#include "setup/download.h"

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

fs::path archive_path(const SetupConfig& c, const Tool& tool) {
  if (c.data.empty()) return {};
  return c.data / L"downloads" / widen(vkx::toolchain::archive_name(tool));
}

std::string download_status(const std::string& name, std::uint64_t received, std::uint64_t total) {
  if (total == 0) return "Downloading " + name;
  return vkx::strprintf("Downloading %s: %.0f / %.0f MB", name.c_str(), received / 1048576.0, total / 1048576.0);
}

Fetched fetch_archive(const Tool& tool, const fs::path& archive, const FetchReport& report,
                      const std::atomic<bool>& cancel) {
  if (is_file(archive) && content_hash(archive) == tool.sha) return {};
  if (report.log) report.log("downloading " + tool.url);
  if (report.status) report.status(download_status(tool.name, 0, 0));
  const std::string error = download(
      widen(tool.url), archive,
      [&](std::uint64_t received, std::uint64_t total) {
        if (total == 0) return;
        if (report.progress) report.progress(static_cast<double>(received) / static_cast<double>(total));
        if (report.status) report.status(download_status(tool.name, received, total));
      },
      cancel);
  Fetched out;
  if (cancel) {
    out.cancelled = true;
  } else if (!error.empty()) {
    out.error = "Download of " + tool.name + " failed: " + error;
  } else if (content_hash(archive) != tool.sha) {
    DeleteFileW(archive.c_str());
    out.error = "The downloaded " + tool.name + " archive does not match its pinned SHA-256 (data\\toolchain.txt).";
  }
  return out;
}

}  // namespace launcher
