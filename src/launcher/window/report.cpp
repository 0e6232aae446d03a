// The support report.
#include "window/report.h"

#include <windows.h>
#include <shobjidl.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <span>
#include <string_view>
#include <system_error>

#include "base/error_text.h"
#include "base/handles.h"
#include "base/text.h"
#include "file.h"
#include "files/inputs.h"
#include "install/install.h"
#include "install/installs.h"
#include "install/saves.h"
#include "install/shortcuts.h"
#include "privacy.h"
#include "setup/worker.h"
#include "startup/state.h"
#include "window/play.h"
#include "window/questions.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The answer of the list question that goes on to the chooser.
constexpr int kSaveReport = 1301;

// Files larger than this are no log the launcher or the game wrote in one run: only their last
// part goes in, so a report stays small enough to mail.
constexpr u64 kFileMax = 16 * 1024 * 1024;

bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// One run of hex digits: all of it when it is 32 digits long, else each key value inside it.
void scrub_run(std::string_view run, const std::vector<std::string>& keys, std::string& out) {
  if (run.size() == 32) {
    out += "<key>";
    return;
  }
  std::size_t i = 0;
  while (i < run.size()) {
    bool hit = false;
    if (run.size() - i >= 32) {
      for (const std::string& key : keys) {
        std::size_t k = 0;
        while (k < 32 && lower(run[i + k]) == key[k]) ++k;
        if (k == 32) {
          hit = true;
          break;
        }
      }
    }
    if (hit) {
      out += "<key>";
      i += 32;
    } else {
      out += run[i++];
    }
  }
}

// Appends the line with its keys scrubbed to `out`.
void scrub_keys_into(const std::string& line, const std::vector<std::string>& keys, std::string& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!hex_digit(line[i])) {
      std::size_t j = i + 1;
      while (j < line.size() && !hex_digit(line[j])) ++j;
      out.append(line, i, j - i);
      i = j;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && hex_digit(line[j])) ++j;
    scrub_run(std::string_view(line).substr(i, j - i), keys, out);
    i = j;
  }
}

// The file's bytes, or its last kFileMax bytes; nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& p) {
  try {
    std::error_code ec;
    const u64 size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    const u64 from = size > kFileMax ? size - kFileMax : 0;
    const std::vector<u8> bytes = vkx::read_file_range(p, from, size - from);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The file's bytes as read_text gives them, scrubbed (scrub), read a block at a time: only the
// scrubbed text is held whole. Nothing when it cannot be read.
std::optional<std::string> scrubbed_text(const fs::path& p, const std::vector<std::string>& keys) {
  constexpr std::size_t kBlock = 1 << 20;
  try {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return std::nullopt;
    const u64 size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    const u64 from = size > kFileMax ? size - kFileMax : 0;
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    f.seekg(static_cast<std::streamoff>(from));
    std::string out, pending, redacted;
    out.reserve(static_cast<std::size_t>(size - from));
    u64 left = size - from;
    std::vector<char> block(kBlock);
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<u64>(left, kBlock));
      f.read(block.data(), static_cast<std::streamsize>(want));
      if (!f || static_cast<std::size_t>(f.gcount()) != want) return std::nullopt;  // the file got shorter
      left -= want;
      pending.append(block.data(), want);
      // The lines that are whole so far; the rest waits for the next block.
      const std::size_t end = left > 0 ? pending.rfind('\n') : pending.size() - 1;
      if (end == std::string::npos) continue;
      redacted.clear();
      vkx::redact_text(std::string_view(pending).substr(0, end + 1), redacted);
      scrub_keys_into(redacted, keys, out);
      pending.erase(0, end + 1);
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string hex32(unsigned long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", v);
  return buf;
}

// The save chooser: a zip file name, starting in `start` with `name`; empty when cancelled.
fs::path pick_save(const std::wstring& title, const fs::path& start, const std::wstring& name) {
  Com<IFileSaveDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()))))
    return {};
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return {};
  if (FAILED(dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT))) return {};
  dialog->SetTitle(title.c_str());
  const COMDLG_FILTERSPEC types[] = {{L"Zip archive", L"*.zip"}};
  dialog->SetFileTypes(1, types);
  dialog->SetDefaultExtension(L"zip");
  dialog->SetFileName(name.c_str());
  const fs::path from = existing_folder(start);
  if (!from.empty()) {
    Com<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(from.c_str(), nullptr, IID_PPV_ARGS(item.put()))))
      dialog->SetFolder(item.get());
  }
  if (FAILED(dialog->Show(g_wnd))) return {};
  Com<IShellItem> result;
  if (FAILED(dialog->GetResult(result.put()))) return {};
  wchar_t* raw = nullptr;
  const HRESULT hr = result->GetDisplayName(SIGDN_FILESYSPATH, &raw);
  CoTaskText text(raw);
  if (FAILED(hr) || !text) return {};
  return fs::path(text.get());
}

}  // namespace

std::vector<ReportFile> report_files(const ReportPlaces& places) {
  std::vector<ReportFile> candidates;
  if (!places.data.empty()) {
    candidates.push_back({"launcher.log", places.data / L"launcher.log"});
    candidates.push_back({"prepare-files.log", places.data / L"prepare-files.log"});
    const fs::path run = newest_run_log(places.data);
    if (!run.empty()) candidates.push_back({"runs/" + vkx::utf8_of(run.parent_path().filename()) + "/vkmr.log", run});
  }
  if (!places.user.empty()) candidates.push_back({"settings.ini", places.user / L"settings.ini"});
  if (!places.record.empty()) candidates.push_back({"installs.ini", places.record});
  std::vector<ReportFile> files;
  for (ReportFile& f : candidates) {
    std::error_code ec;
    // A plain file only: a folder link or a folder of that name is nothing to read.
    if (fs::is_regular_file(fs::symlink_status(f.path, ec))) files.push_back(std::move(f));
  }
  return files;
}

std::vector<std::string> key_values(const fs::path& keys_txt) {
  std::vector<std::string> keys;
  const std::optional<std::string> text = keys_txt.empty() ? std::nullopt : read_text(keys_txt);
  if (!text) return keys;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string_view line = std::string_view(*text).substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string digits;
      bool other = false;
      for (char c : line.substr(eq + 1)) {
        if (c == '#') break;
        if (hex_digit(c)) digits += lower(c);
        else if (c != ' ' && c != '\t' && c != '\r') other = true;
      }
      if (!other && digits.size() == 32) keys.push_back(digits);
    }
    start = end + 1;
  }
  return keys;
}

std::string scrub(const std::string& text, const std::vector<std::string>& keys) {
  // A line end is no hex digit and stands in no pattern of redact_personal: the whole text at
  // once gives what each line alone would, without a text per line.
  std::string redacted;
  vkx::redact_text(text, redacted);
  std::string out;
  out.reserve(redacted.size());
  scrub_keys_into(redacted, keys, out);
  return out;
}

std::string facts_text(const std::string& launcher_version, const std::string& windows_version,
                       const std::string& processor) {
  return "Launcher: " + launcher_version + "\r\nSystem: " + windows_version + "\r\nProcessor: " + processor + "\r\n";
}

std::string windows_version() {
  std::string text = "Windows (version unknown)";
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return text;
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (get && get(&v) == 0)
    text = "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
           std::to_string(v.dwBuildNumber);
  using WineVersion = const char*(CDECL*)();
  auto wine = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (wine && wine()) text += std::string(" (Wine ") + wine() + ")";
  return text;
}

std::string processor_text() {
  const CpuFacts f = cpu_facts();
  struct Feature {
    const char* name;
    bool has;
  };
  const Feature features[] = {
      {"SSE4.2", (f.leaf1_ecx & kCpuSse42) != 0}, {"POPCNT", (f.leaf1_ecx & kCpuPopcnt) != 0},
      {"AVX", (f.leaf1_ecx & kCpuAvx) != 0},      {"FMA", (f.leaf1_ecx & kCpuFma) != 0},
      {"AVX2", (f.leaf7_ebx & kCpuAvx2) != 0},    {"BMI1", (f.leaf7_ebx & kCpuBmi1) != 0},
      {"BMI2", (f.leaf7_ebx & kCpuBmi2) != 0},    {"OSXSAVE", (f.leaf1_ecx & kCpuOsxsave) != 0},
  };
  std::string has, lacks;
  for (const Feature& x : features) (x.has ? has : lacks) += std::string(" ") + x.name;
  return "has" + (has.empty() ? std::string(" none") : has) + "; lacks" +
         (lacks.empty() ? std::string(" none") : lacks) + "; XCR0 " + hex32(f.xcr0) + "; max leaf " +
         std::to_string(f.max_leaf) + "; enough for the game: " + (cpu_supported(f) ? "yes" : "no");
}

std::vector<vkx::zip::Entry> report_entries(const std::vector<ReportFile>& files, const std::string& facts,
                                            const fs::path& data) {
  const std::vector<std::string> keys = key_values(keys_file(data));
  std::vector<vkx::zip::Entry> entries;
  for (const ReportFile& f : files) {
    std::optional<std::string> text = scrubbed_text(f.path, keys);
    if (text) entries.push_back({f.name, std::move(*text)});
  }
  entries.push_back({kReportFacts, scrub(facts, keys)});
  return entries;
}

std::string save_report(const fs::path& zip, const std::vector<vkx::zip::Entry>& entries) {
  const std::string failed = "The support report could not be saved as " + vkx::shown_utf8(zip) + ": ";
  fs::path tmp = zip;
  tmp += L".tmp";
  {
    FileHandle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failed + windows_message(GetLastError());
    // Written a piece at a time as the archive is made: the entries are not held twice.
    DWORD error = ERROR_SUCCESS;
    try {
      vkx::zip::write_to(entries, [&](std::span<const u8> piece) {
        DWORD wrote = 0;
        if (error == ERROR_SUCCESS &&
            (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &wrote, nullptr) ||
             wrote != piece.size())) {
          const DWORD e = GetLastError();
          error = e ? e : ERROR_WRITE_FAULT;
        }
      });
    } catch (const std::exception&) {
      error = ERROR_FILE_TOO_LARGE;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get())) {
      const DWORD e = GetLastError();
      error = e ? e : ERROR_WRITE_FAULT;
    }
    if (error != ERROR_SUCCESS) {
      file = FileHandle();
      DeleteFileW(tmp.c_str());
      return failed + windows_message(error);
    }
  }
  if (!MoveFileExW(tmp.c_str(), zip.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(tmp.c_str());
    return failed + windows_message(error);
  }
  return {};
}

std::wstring report_question_text(const std::vector<ReportFile>& files) {
  std::wstring list;
  for (const ReportFile& f : files) list += L"\u2022 " + widen(f.name) + L"\n";
  list += L"\u2022 " + widen(kReportFacts) + L" (the launcher's version, Windows' version and the processor's features)\n";
  return L"The report is one zip file holding:\n" + list +
         L"\nIn every line your profile folder reads %USERPROFILE% and your account name <user>. keys.txt, "
         L"your game files and your other settings are never put in.";
}

void save_support_report() {
  if (g_cfg.data.empty()) return;
  const std::vector<ReportFile> files = report_files({g_cfg.data, user_dir(), record_path()});
  if (ask(L"Save a support report?", report_question_text(files), {{kSaveReport, L"Choose where to save it..."}},
          kSaveReport) != kSaveReport)
    return;
  fs::path zip;
  shell_beside([&] {
    zip = pick_save(L"Save the support report", known_folder(UserFolder::Desktop), L"VKMR support report.zip");
  });
  if (zip.empty()) return;
  const std::string facts = facts_text(launcher_version(g_self), windows_version(), processor_text());
  const fs::path data = g_cfg.data;
  std::string error;
  // Reading, rewriting and writing logs of many megabytes takes a while: on a thread of its
  // own, so that the window goes on answering.
  wait_beside([&] {
    std::vector<vkx::zip::Entry> entries = report_entries(files, facts, data);
    // The entries carry the time the report was made, as the player's clock reads it.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const u32 stamp = u32((now.wYear - 1980) << 9 | now.wMonth << 5 | now.wDay) << 16 |
                      u32(now.wHour << 11 | now.wMinute << 5 | now.wSecond / 2);
    for (vkx::zip::Entry& e : entries) e.dos_time = stamp;
    error = save_report(zip, entries);
  });
  if (!error.empty() && IsWindow(g_wnd)) message(widen(error), MB_OK | MB_ICONWARNING);
}

}  // namespace launcher
