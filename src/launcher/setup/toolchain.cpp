/*
 * Turns the tool list in the port's sources into what a build needs: a PATH prefix, the place of
 * cmake.exe, a test for an unpacked tool and a checked archive on disk. load_toolchain reads,
 * decodes, parses and vets the rows, then gives either rows or one error sentence.
 * tool_path_prefix and cmake_exe go through read_toolchain, which drops that sentence, so a
 * refused file looks to them like an empty list. tool_installed, archive_path and fetch_archive
 * take one row from their caller and do not vet it again.
 */
#include "setup/toolchain.h"

#include <windows.h>

#include <exception>

#include "base/file_info.h"
#include "base/handles.h"
#include "base/text.h"
#include "bytes.h"
#include "file.h"
#include "setup/download.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// tools\ + a row's path field (a plain name in the rows load_toolchain gives) in the game data
// folder; empty without a game data folder.
fs::path tool_folder(const SetupConfig& c, const Tool& t) {
  const fs::path tools = tools_dir(c);
  if (tools.empty()) return {};
  // Joined as text because operator/ would drop the tools folder if the field were an absolute
  // path; make_preferred then turns a row's forward slashes into backslashes.
  return fs::path(tools.wstring() + L"\\" + widen(t.path)).make_preferred();
}

// The sentence for a row's field that reaches outside its folder.
std::string refusal(const Tool& t, vkx::toolchain::NameField field) {
  using vkx::toolchain::NameField;
  // The value as the file holds it, cut short so that the sentence stays one to read.
  auto shown = [](std::string v) {
    if (v.size() <= 60) return v;
    // 57 bytes plus the dots make 60. With a three-byte character at bytes 56 to 58, the cut steps
    // back from 57 to 56 and the whole character is left out.
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return v.substr(0, cut) + "...";
  };
  std::string what;
  switch (field) {
    case NameField::Into: what = "unpacks into " + shown(t.into) + ", which is not a folder inside tools\\"; break;
    case NameField::Check: what = "checks for " + shown(t.check) + ", which is not a name inside tools\\"; break;
    case NameField::Path: what = "puts " + shown(t.path) + " on PATH, which is not a folder inside tools\\"; break;
    default:
      what = "downloads " + shown(vkx::toolchain::archive_name(t)) + ", which is not a file name inside downloads\\";
      break;
  }
  return "data\\toolchain.txt in the port's folder is refused: the row of " + shown(t.name) + " " + what + ".";
}

}  // namespace

ToolList load_toolchain(const fs::path& src) {
  ToolList out;
  const fs::path file = src.empty() ? fs::path() : src / "data" / "toolchain.txt";
  // Only "not found" counts as missing. Another failure, such as denied access, goes on to
  // read_file and gets the "cannot be read" sentence.
  const bool absent = file.empty() || (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
                                       (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND));
  if (absent) {
    out.error = "data\\toolchain.txt is missing from the port's folder.";
    return out;
  }
  std::vector<u8> bytes;
  try {
    bytes = vkx::read_file(file);
  } catch (const std::exception&) {
    out.error = "data\\toolchain.txt in the port's folder cannot be read.";
    return out;
  }
  const std::string_view text =
      vkx::toolchain::without_bom(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!vkx::toolchain::utf8_text(text)) {
    out.error = "data\\toolchain.txt in the port's folder is not UTF-8 text.";
    return out;
  }
  std::vector<Tool> rows = vkx::toolchain::parse_toolchain(text);
  if (rows.empty()) {
    out.error = "data\\toolchain.txt in the port's folder lists no tools.";
    return out;
  }
  for (const Tool& t : rows) {
    if (const auto field = vkx::toolchain::unsafe_field(t); field != vkx::toolchain::NameField::None) {
      out.error = refusal(t, field);
      return out;
    }
  }
  // Filled only once every row has passed, so tools stays empty whenever error is set.
  out.tools = std::move(rows);
  return out;
}

std::vector<Tool> read_toolchain(const fs::path& src) { return load_toolchain(src).tools; }

std::wstring tool_path_prefix(const SetupConfig& c) {
  std::wstring prefix;
  for (const Tool& t : read_toolchain(c.src)) {
    if (t.use != "build") continue;
    const fs::path folder = tool_folder(c, t);
    // An empty folder means there is no tools folder at all, which holds for every row alike, so
    // the whole prefix is given up rather than one entry skipped.
    if (folder.empty()) return {};
    if (!prefix.empty()) prefix += L';';
    prefix += folder.wstring();
  }
  return prefix;
}

bool tool_installed(const SetupConfig& c, const Tool& t) {
  const fs::path tools = tools_dir(c);
  if (tools.empty() || t.check.empty()) return false;
  const fs::path check = (tools / vkx::path_of_utf8(t.check)).make_preferred();
  if (is_file(check)) return true;
  if (!is_dir(check) || is_folder_link(check)) return false;
  const fs::path folder = tool_folder(c, t);
  if (folder.empty() || !is_dir(folder) || is_folder_link(folder)) return false;
  // cmake_exe hands out exactly this path, so another program in the folder does not count for
  // this row.
  if (t.name == "cmake") return is_file(folder / L"cmake.exe");
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileExW((folder / L"*.exe").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0));
  if (!find.valid()) return false;
  do {
    // A folder or link named like a program is passed over and the search goes on to the next
    // match.
    if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return true;
  } while (FindNextFileW(find.get(), &entry));
  return false;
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
  // Zero stands for a size not known yet. With it known, 1835008 of 10485760 bytes reads "2 / 10
  // MB", as %.0f rounds 1.75 up.
  if (total == 0) return "Downloading " + name;
  return vkx::strprintf("Downloading %s: %.0f / %.0f MB", name.c_str(), received / 1048576.0, total / 1048576.0);
}

Fetched fetch_archive(const Tool& tool, const fs::path& archive, const FetchReport& report,
                      const std::atomic<bool>& cancel, const DownloadLimits& limits) {
  if (is_file(archive) && content_hash(archive) == tool.sha) return {};
  if (report.log) report.log("downloading " + tool.url);
  if (report.status) report.status(download_status(tool.name, 0, 0));
  DigestMemo memo;  // a download that continued a part file has hashed the archive already
  const std::string error = download(
      widen(tool.url), archive,
      [&](std::uint64_t received, std::uint64_t total) {
        // Without a size there is no share to compute, so the plain status set before the download
        // stays.
        if (total == 0) return;
        if (report.progress) report.progress(static_cast<double>(received) / static_cast<double>(total));
        if (report.status) report.status(download_status(tool.name, received, total));
      },
      cancel, limits, tool.sha, &memo);
  Fetched out;
  // Tested before the error and the digest, so a cancel is never shown as a failure. An archive
  // left behind is hashed again by the next call's first check.
  if (cancel) {
    out.cancelled = true;
  } else if (!error.empty()) {
    out.error = "Download of " + tool.name + " failed: " + error;
  } else if (content_hash(archive, &memo) != tool.sha) {
    DeleteFileW(archive.c_str());
    out.error = "The downloaded " + tool.name + " archive does not match its pinned SHA-256 (data\\toolchain.txt).";
  }
  return out;
}

}  // namespace launcher
