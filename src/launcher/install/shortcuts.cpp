#include "install/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "base/file_info.h"
#include "base/handles.h"
#include "base/resource.h"
#include "base/text.h"
#include "file.h"
#include "install/install.h"
#include "install/installs.h"
#include "startup/state.h"
#include "window/questions.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr const char* kSection = "shortcuts";
constexpr DWORD kTargetUnits = 520;  // GetPath's buffer
constexpr std::uintmax_t kLinkMost = 1 << 20;  // larger than any shortcut the launcher reads

// The shell link file's header: its size, the class id of a shell link, and where its flags are.
constexpr std::size_t kLinkHeader = 0x4C, kFlagsAt = 0x14;
constexpr std::uint8_t kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The flags that announce the parts after the header.
constexpr std::uint32_t kHasItems = 0x1, kHasLocation = 0x2, kUnicode = 0x80;
constexpr std::uint32_t kTexts[] = {0x4, 0x8, 0x10, 0x20, 0x40};  // name, relative path, folder, arguments, icon

// Little-endian numbers of the bytes at `at`; none past the end.
std::optional<std::uint32_t> le(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t width) {
  if (at > b.size() || b.size() - at < width) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// A text key; a value the record's plain format cannot hold is written empty.
void put_text(vkx::Ini& record, const char* key, const std::string& value) {
  try {
    record.set(kSection, key, value);
  } catch (const std::exception&) {
    record.set(kSection, key, "");
  }
}

// Loads the record, lets `change` edit it and saves it. A record that exists but cannot be
// read is left as it is: saving would lose what it holds.
template <typename Change>
void update_record(Change change) {
  vkx::Ini record = load_record();
  if (record.empty()) return;
  change(record);
  save_record(record);
}

fs::path shortcut_in(UserFolder folder) {
  const fs::path dir = known_folder(folder);
  return dir.empty() ? fs::path() : dir / kShortcutName;
}

Com<IShellLinkW> new_link() {
  Com<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.put())))) return {};
  return link;
}

Com<IPersistFile> file_of(const Com<IShellLinkW>& link) {
  Com<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(file.put())))) return {};
  return file;
}

bool ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// A warning box as the window shows one: owned by the main window, under the game's title.
void warn(const std::string& text) {
  message(widen(text), MB_OK | MB_ICONWARNING);
}

}  // namespace

// ---- The record's section shortcuts ---------------------------------------------------

Shortcuts shortcuts_in(const vkx::Ini& record) {
  Shortcuts s;
  s.answer = record.get_or(kSection, "answer", "");
  s.desktop = path_of(record, kSection, "desktop");
  s.start_menu = path_of(record, kSection, "start_menu");
  s.target = path_of(record, kSection, "target");
  s.version = record.get_or(kSection, "version", "");
  return s;
}

void put_made(vkx::Ini& record, const Shortcuts& made) {
  if (record.empty()) record = vkx::Ini::parse(kRecordComment);
  put_text(record, "answer", "yes");
  put_path(record, kSection, "desktop", made.desktop);
  put_path(record, kSection, "start_menu", made.start_menu);
  put_path(record, kSection, "target", made.target);
  put_text(record, "version", made.version);
}

void put_answer(vkx::Ini& record, const std::string& answer) {
  if (record.empty()) record = vkx::Ini::parse(kRecordComment);
  put_text(record, "answer", answer);
}

void put_removed(vkx::Ini& record) {
  put_answer(record, "no");
  for (const char* key : {"desktop", "start_menu", "target", "version"}) record.remove(kSection, key);
}

void put_target(vkx::Ini& record, const fs::path& target, const std::string& version) {
  put_path(record, kSection, "target", target);
  put_text(record, "version", version);
}

Shortcuts read_shortcuts() { return shortcuts_in(load_record()); }

void record_shortcut_answer(const std::string& answer) {
  update_record([&](vkx::Ini& record) { put_answer(record, answer); });
}

// ---- The shortcuts --------------------------------------------------------------------

std::string create_link(const fs::path& lnk, const fs::path& exe) {
  // Without the folder Windows names there is no place: never one against the current folder.
  if (!lnk.is_absolute()) return "Windows could not make a shortcut.";
  std::error_code ec;
  fs::create_directories(lnk.parent_path(), ec);
  const Com<IShellLinkW> link = new_link();
  if (!link) return "Windows could not make a shortcut.";
  link->SetPath(exe.c_str());
  link->SetArguments(L"");
  link->SetWorkingDirectory(exe.parent_path().c_str());
  link->SetDescription(kShortcutDescription);
  link->SetIconLocation(exe.c_str(), 0);
  const Com<IPersistFile> file = file_of(link);
  if (!file || FAILED(file->Save(lnk.c_str(), TRUE)))
    return "The shortcut " + narrow(lnk.wstring()) + " could not be saved.";
  return {};
}

bool whole_link(const std::vector<std::uint8_t>& b) {
  if (b.size() < kLinkHeader || le(b, 0, 4) != kLinkHeader || !std::equal(kLinkClass, kLinkClass + 16, b.begin() + 4))
    return false;
  const std::uint32_t flags = *le(b, kFlagsAt, 4);
  std::size_t at = kLinkHeader;
  if (flags & kHasItems) {
    // The list's size, then items that each give their own size, then an item of size 0.
    const auto size = le(b, at, 2);
    if (!size) return false;
    const std::size_t end = at + 2 + *size;
    if (end > b.size()) return false;
    at += 2;
    for (;;) {
      const auto item = le(b, at, 2);
      if (!item || at + 2 > end) return false;
      if (*item == 0) break;
      if (*item < 2 || *item > end - at) return false;
      at += *item;
    }
    if (at + 2 != end) return false;
    at = end;
  }
  if (flags & kHasLocation) {
    const auto size = le(b, at, 4);
    if (!size || *size < 4 || *size > b.size() - at) return false;
    at += *size;
  }
  for (const std::uint32_t text : kTexts) {
    if (!(flags & text)) continue;
    const auto count = le(b, at, 2);
    if (!count) return false;
    const std::size_t bytes = std::size_t{*count} * ((flags & kUnicode) ? 2 : 1);
    if (bytes > b.size() - at - 2) return false;
    at += 2 + bytes;
  }
  // Extra blocks, each giving its own size, closed by a block of a size below 4.
  for (;;) {
    const auto size = le(b, at, 4);
    if (!size) return false;
    if (*size < 4) return true;
    if (*size > b.size() - at) return false;
    at += *size;
  }
}

fs::path link_target(const fs::path& lnk) {
  if (lnk.empty()) return {};
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(lnk, ec);
  if (ec || size > kLinkMost) return {};
  try {
    if (!whole_link(vkx::read_file(lnk))) return {};
  } catch (const std::exception&) {
    return {};
  }
  const Com<IShellLinkW> link = new_link();
  if (!link) return {};
  const Com<IPersistFile> file = file_of(link);
  if (!file || FAILED(file->Load(lnk.c_str(), STGM_READ))) return {};
  wchar_t path[kTargetUnits] = {};
  if (FAILED(link->GetPath(path, kTargetUnits, nullptr, SLGP_RAWPATH))) return {};
  return fs::path(std::wstring(path));
}

bool ours(const fs::path& lnk) {
  if (lnk.empty() || !is_file(lnk)) return false;
  return lower_units(link_target(lnk).filename().wstring()) == L"vkmr-launcher.exe";
}

std::string make_shortcuts(const fs::path& exe, const std::string& version, bool desktop, bool start_menu) {
  const fs::path desk = shortcut_in(UserFolder::Desktop);
  const fs::path menu = shortcut_in(UserFolder::StartMenuPrograms);
  const std::string desk_error = desktop ? create_link(desk, exe) : std::string();
  const std::string menu_error = start_menu ? create_link(menu, exe) : std::string();
  Shortcuts made;
  if (desktop && desk_error.empty()) made.desktop = desk;
  if (start_menu && menu_error.empty()) made.start_menu = menu;
  made.target = exe;
  made.version = version;
  update_record([&](vkx::Ini& record) { put_made(record, made); });
  return !desk_error.empty() ? desk_error : menu_error;
}

void remove_shortcuts() {
  const Shortcuts s = read_shortcuts();
  for (const fs::path& lnk : {s.desktop, s.start_menu})
    if (ours(lnk)) DeleteFileW(lnk.c_str());
  update_record(put_removed);
}

bool retarget_shortcuts(const fs::path& exe, const std::string& version) {
  const Shortcuts s = read_shortcuts();
  if (!s.made() || same_path(s.target, exe)) return false;
  // An older or equal launcher leaves the shortcuts of one that still exists alone.
  if (compare_versions(version, s.version) <= 0 && is_file(s.target)) return false;
  bool remade = false;
  for (const fs::path& lnk : {s.desktop, s.start_menu})
    if (ours(lnk) && create_link(lnk, exe).empty()) remade = true;
  update_record([&](vkx::Ini& record) { put_target(record, exe, version); });
  return remade;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The run of digits at `at`, without its leading zeros; `at` moves past it.
  const auto number = [&](std::string_view t, std::size_t& at) {
    while (at < t.size() && t[at] == '0') ++at;
    const std::size_t from = at;
    while (at < t.size() && digit(t[at])) ++at;
    return t.substr(from, at - from);
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const std::string_view x = number(a, i), y = number(b, j);
    // Numbers of any length: the longer one (without leading zeros) is larger, else by digits.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    while (i < a.size() && !digit(a[i])) ++i;
    while (j < b.size() && !digit(b[j])) ++j;
  }
  return 0;
}

std::string launcher_version(const fs::path& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return kVersion;
  std::vector<char> info(size);
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) return kVersion;
  void* text = nullptr;
  UINT units = 0;
  if (!VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &text, &units) || !text || units == 0)
    return kVersion;
  const std::wstring version(static_cast<const wchar_t*>(text), units - 1);
  return version.empty() ? kVersion : narrow(version);
}

// ---- The question and the More menu's command -----------------------------------------

INT_PTR CALLBACK shortcuts_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      CheckDlgButton(dialog, IDC_SHORTCUT_DESKTOP, BST_CHECKED);
      CheckDlgButton(dialog, IDC_SHORTCUT_START_MENU, BST_CHECKED);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        EndDialog(dialog,
                  (ticked(dialog, IDC_SHORTCUT_DESKTOP) ? 1 : 0) | (ticked(dialog, IDC_SHORTCUT_START_MENU) ? 2 : 0));
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void offer_shortcuts() {
  if (!g_embedded || !read_shortcuts().answer.empty()) return;
  INT_PTR result = 0;
  shell_beside([&] { result = DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_SHORTCUTS), g_wnd, shortcuts_proc, 0); });
  // The dialog runs its own message loop: the More menu may have answered meanwhile.
  if (!read_shortcuts().answer.empty()) return;
  if (result <= 0) {
    record_shortcut_answer("no");
    return;
  }
  std::string error;
  shell_beside([&] { error = make_shortcuts(g_self, launcher_version(g_self), result & 1, result & 2); });
  if (!error.empty()) warn(error);
}

std::wstring shortcuts_item_text(bool made) {
  return made ? L"Remove the desktop shortcut and Start menu entry" : L"Add a desktop shortcut and Start menu entry";
}

bool shortcuts_item_enabled(bool release, bool busy) { return release && !busy; }

void shortcuts_command() {
  // The shell's link objects on a thread of their own: the window answers while they work.
  std::string error;
  shell_beside([&] {
    if (read_shortcuts().made())
      remove_shortcuts();
    else
      error = make_shortcuts(g_self, launcher_version(g_self));
  });
  if (!error.empty()) warn(error);
}

}  // namespace launcher
