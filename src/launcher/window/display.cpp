#include "window/display.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "base/error_text.h"
#include "base/text.h"
#include "install/saves.h"
#include "startup/state.h"
#include "window/questions.h"
#include "window/window.h"
#include "bytes.h"
#include "file.h"

namespace fs = std::filesystem;
namespace st = vkx::settings;

namespace launcher {

std::vector<ModeItem> g_res_items;
std::vector<int> g_scale_items;
std::vector<MonitorItem> g_monitor_items;

namespace {

std::wstring size_label(int w, int h) { return std::to_wstring(w) + L" x " + std::to_wstring(h); }

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    MonitorItem m;
    m.device = info.szDevice;
    m.rect = info.rcMonitor;
    m.work = info.rcWork;
    m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    reinterpret_cast<std::vector<MonitorItem>*>(list)->push_back(std::move(m));
  }
  return TRUE;
}

// The device to ask for display modes: null for the current display device.
const wchar_t* device_of(const MonitorItem& m) { return m.device.empty() ? nullptr : m.device.c_str(); }

// Every display mode the monitor's device offers, as it lists them.
std::vector<DisplayMode> display_modes(const MonitorItem& m) {
  std::vector<DisplayMode> out;
  // The bound only guards against a driver that never ends its list.
  for (DWORD i = 0; i < 100000; ++i) {
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    if (!EnumDisplaySettingsW(device_of(m), i, &dm)) break;
    out.push_back({static_cast<int>(dm.dmPelsWidth), static_cast<int>(dm.dmPelsHeight),
                   static_cast<int>(dm.dmDisplayFrequency), static_cast<int>(dm.dmBitsPerPel)});
  }
  return out;
}

// The work area windowed sizes must fit: the monitor's, or for the empty item (no monitor
// known) the primary work area.
RECT work_area(const MonitorItem& m) {
  RECT work = m.work;
  if (IsRectEmpty(&work)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

// The box's entries, as it holds them.
std::vector<std::wstring> box_labels(HWND box) {
  std::vector<std::wstring> out;
  const LRESULT n = SendMessageW(box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT len = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring label(len > 0 ? static_cast<std::size_t>(len) : 0, L'\0');
    if (len > 0) SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(label.data()));
    out.push_back(std::move(label));
  }
  return out;
}

// A box that shows these entries and selection already is not touched: it may be the one whose
// choice is being handled, its list still open.
void fill_box(int id, const std::vector<std::wstring>& labels, int selected) {
  HWND box = item(id);
  if (SendMessageW(box, CB_GETCURSEL, 0, 0) == selected && box_labels(box) == labels) return;
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const std::wstring& label : labels) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
  SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Adds a popup with the entries (entry i: command first_id + i) to the menu; the menu owns it.
bool add_popup(HMENU menu, const wchar_t* title, bool enabled, const std::vector<MenuEntry>& entries, UINT first_id) {
  HMENU popup = CreatePopupMenu();
  if (!popup) return false;
  for (std::size_t i = 0; i < entries.size(); ++i)
    AppendMenuW(popup, MF_STRING | (entries[i].checked ? MF_CHECKED : MF_UNCHECKED), first_id + i,
                entries[i].text.c_str());
  if (AppendMenuW(menu, MF_POPUP | (enabled ? MF_ENABLED : MF_GRAYED), reinterpret_cast<UINT_PTR>(popup), title))
    return true;
  DestroyMenu(popup);
  return false;
}

void set_display_keys(vkx::Ini& ini, const std::vector<std::pair<std::string, std::string>>& keys) {
  for (const auto& [key, value] : keys) ini.set("display", key, value);
}

}  // namespace

std::vector<MonitorItem> monitors() {
  std::vector<MonitorItem> list;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

// ---- The settings file ----------------------------------------------------------------

fs::path settings_path() {
  fs::path user = user_dir();
  return user.empty() ? fs::path() : user / L"settings.ini";
}

namespace {

// The file loaded (and created, migrated or completed) for a read or a change.
vkx::Ini load_settings(const fs::path& file) {
  if (file.empty()) throw std::runtime_error("no folder for the settings file");
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);  // a missing player's folder fails at the save
  return st::load_or_create(file);
}

}  // namespace

st::Display read_display_in(const fs::path& file) {
  try {
    return st::read_display(load_settings(file));
  } catch (const std::exception&) {
    return st::Display{};
  }
}

st::Display read_display() { return read_display_in(settings_path()); }

bool edit_settings(const std::function<void(vkx::Ini&)>& change) {
  try {
    const fs::path file = settings_path();
    if (file.empty()) throw std::runtime_error("no folder for the settings file");
    st::edit(file, change);  // one step under the file's lock, which the game takes too
    return true;
  } catch (const std::exception& e) {
    message(L"Settings not saved: " + widen(error_text(e)), MB_OK | MB_ICONWARNING);
    return false;
  }
}

// ---- The three boxes ------------------------------------------------------------------

ListChoice fps_list(double fps) {
  ListChoice out;
  const auto& choices = st::fps_choices();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    out.labels.push_back(widen(choices[i].label));
    if (std::fabs(choices[i].fps - fps) <= 0.01) out.selected = static_cast<int>(i);
  }
  if (out.selected < 0) {
    out.labels.push_back(widen(st::fps_text(fps)) + L" (untested)");
    out.selected = static_cast<int>(out.labels.size()) - 1;
  }
  return out;
}

ListChoice mode_list(st::Mode mode) {
  ListChoice out{{L"Windowed", L"Borderless fullscreen", L"Fullscreen"}, 0};
  if (mode == st::Mode::Borderless) out.selected = 1;
  if (mode == st::Mode::Fullscreen) out.selected = 2;
  return out;
}

ResolutionList windowed_list(const st::Size& saved, int work_w, int work_h) {
  ResolutionList out;
  bool listed = false;
  for (const st::Size& s : st::window_sizes()) {
    const bool is_saved = s.w == saved.w && s.h == saved.h;
    // The saved size stays even when it does not fit: it is what the game uses.
    if (!is_saved && (s.w > work_w || s.h > work_h)) continue;
    if (is_saved) {
      out.selected = static_cast<int>(out.items.size());
      listed = true;
    }
    out.labels.push_back(size_label(s.w, s.h));
    out.items.push_back({s.w, s.h, 0});
  }
  if (!listed) {
    out.selected = static_cast<int>(out.items.size());
    out.labels.push_back(size_label(saved.w, saved.h));
    out.items.push_back({saved.w, saved.h, 0});
  }
  return out;
}

ResolutionList fullscreen_list(const std::vector<DisplayMode>& modes, const ModeItem& desktop, const st::Display& d) {
  ResolutionList out;
  out.labels.push_back(L"Desktop (" + size_label(desktop.w, desktop.h) + L", " + std::to_wstring(desktop.hz) +
                       L" Hz)");
  out.items.push_back({0, 0, 0});

  std::vector<ModeItem> kept;
  for (const DisplayMode& m : modes) {
    if (m.bits != 32 || m.w < 640) continue;
    const ModeItem mode{m.w, m.h, m.hz};
    if (std::find(kept.begin(), kept.end(), mode) == kept.end()) kept.push_back(mode);
  }
  std::sort(kept.begin(), kept.end(), [](const ModeItem& a, const ModeItem& b) {
    return std::tie(a.w, a.h, a.hz) > std::tie(b.w, b.h, b.hz);
  });
  for (const ModeItem& m : kept) {
    // Of a saved size without a rate, the last entry wins: the size's lowest rate.
    if (m.w == d.fs_width && m.h == d.fs_height && (m.hz == d.fs_hz || d.fs_hz == 0))
      out.selected = static_cast<int>(out.items.size());
    out.labels.push_back(size_label(m.w, m.h) + L", " + std::to_wstring(m.hz) + L" Hz");
    out.items.push_back(m);
  }
  return out;
}

ResolutionList borderless_list(const ModeItem& current) {
  return {{size_label(current.w, current.h)}, {{current.w, current.h, 0}}, 0};
}

SettingChange setting_change(int id, int sel, st::Display d, const std::vector<ModeItem>& items) {
  SettingChange c;
  if (id == kFps) {
    const auto& choices = st::fps_choices();
    // The extra untested entry stands for the file's own value: nothing to write.
    if (sel >= 0 && static_cast<std::size_t>(sel) < choices.size()) {
      d.fps = choices[sel].fps;
      c.keys.push_back({"fps", st::fps_text(d.fps)});
    }
  } else if (id == kMode) {
    d.mode = sel == 1 ? st::Mode::Borderless : sel == 2 ? st::Mode::Fullscreen : st::Mode::Windowed;
    c.keys.push_back({"mode", st::mode_name(d.mode)});
  } else if (id == kResolution && sel >= 0 && static_cast<std::size_t>(sel) < items.size()) {
    const ModeItem& m = items[sel];
    if (d.mode == st::Mode::Windowed) {
      d.width = m.w;
      d.height = m.h;
      c.keys.push_back({"window", vkx::strprintf("%dx%d", m.w, m.h)});
    } else if (d.mode == st::Mode::Fullscreen) {
      d.fs_width = m.w;
      d.fs_height = m.h;
      d.fs_hz = m.hz;
      c.keys.push_back({"fullscreen_mode", st::fullscreen_text(d)});
    }
  }
  c.d = std::move(d);
  return c;
}

bool same_row(const st::Display& a, const st::Display& b) {
  return a.fps == b.fps && a.mode == b.mode && a.width == b.width && a.height == b.height &&
         a.fs_width == b.fs_width && a.fs_height == b.fs_height && a.fs_hz == b.fs_hz && a.monitor == b.monitor;
}

namespace {

void show_display(const st::Display& d) {
  const ListChoice fps = fps_list(d.fps);
  fill_box(kFps, fps.labels, fps.selected);
  const ListChoice mode = mode_list(d.mode);
  fill_box(kMode, mode.labels, mode.selected);
  fill_resolutions(d);
}

}  // namespace

namespace {

// settings.ini read on a thread aside: the window answers meanwhile.
st::Display read_display_aside() {
  const fs::path file = settings_path();
  return aside([&] { return read_display_in(file); });
}

}  // namespace

void load_settings_controls() {
  if (g_cfg.data.empty()) return;
  show_display(read_display_aside());
}

bool reload_settings_controls() {
  if (g_cfg.data.empty()) return false;
  const st::Display d = read_display_aside();
  if (same_row(d, g_win.display)) return false;
  show_display(d);
  return true;
}

void fill_resolutions(const st::Display& d) {
  const MonitorItem m = chosen_monitor(d);
  const ModeItem current = monitor_size(m);
  ResolutionList list;
  switch (d.mode) {
    case st::Mode::Windowed: {
      const RECT work = work_area(m);
      list = windowed_list({d.width, d.height}, work.right - work.left, work.bottom - work.top);
      break;
    }
    case st::Mode::Fullscreen: list = fullscreen_list(display_modes(m), current, d); break;
    case st::Mode::Borderless: list = borderless_list(current); break;
  }
  g_res_items = list.items;
  g_win.display = d;
  fill_box(kResolution, list.labels, list.selected);
}

void save_setting(int id) {
  if (g_cfg.data.empty()) return;
  const int sel = static_cast<int>(SendMessageW(item(id), CB_GETCURSEL, 0, 0));
  // The resolution box's entries are sizes of the mode the row shows.
  const std::vector<ModeItem> items = g_res_items;
  const st::Mode listed = g_win.display.mode;
  // Saved even when nothing was set, as the game may rely on the file existing whole. The choice
  // is applied to the file as read under its lock, whatever changed it since the boxes were filled.
  std::optional<SettingChange> made;
  const bool saved = edit_settings([&](vkx::Ini& ini) {
    const st::Display now = st::read_display(ini);
    if (id == kResolution && now.mode != listed) return;  // a size of another mode means nothing now
    made = setting_change(id, sel, now, items);
    set_display_keys(ini, made->keys);
  });
  if (saved) {
    load_settings_controls();  // the row shows what the file says now
    return;
  }
  // Not saved: the boxes keep the player's choice until they are next filled, and a new mode
  // still gets its sizes.
  if (id == kMode) fill_resolutions(made ? made->d : setting_change(id, sel, read_display(), items).d);
}

MonitorItem chosen_monitor(const st::Display& d, const std::vector<MonitorItem>& list) {
  const MonitorItem* chosen = nullptr;
  if (!d.monitor.empty())
    for (const MonitorItem& m : list)
      if (narrow(m.device) == d.monitor) chosen = &m;
  if (!chosen)
    for (const MonitorItem& m : list)
      if (m.primary) {
        chosen = &m;
        break;
      }
  return chosen ? *chosen : MonitorItem{};
}

MonitorItem chosen_monitor(const st::Display& d) { return chosen_monitor(d, monitors()); }

ModeItem monitor_size(const MonitorItem& m) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  if (!EnumDisplaySettingsW(device_of(m), ENUM_CURRENT_SETTINGS, &dm)) return {};
  return {static_cast<int>(dm.dmPelsWidth), static_cast<int>(dm.dmPelsHeight), static_cast<int>(dm.dmDisplayFrequency)};
}

// ---- The More menu's submenus ---------------------------------------------------------

std::vector<int> scale_list(int current) {
  std::vector<int> out;
  for (int s = st::kRenderScaleMin; s <= st::kRenderScaleMax; s += 25) out.push_back(s);
  if (std::find(out.begin(), out.end(), current) == out.end()) {
    out.push_back(current);
    std::sort(out.begin(), out.end());
  }
  return out;
}

std::vector<MenuEntry> scale_entries(const std::vector<int>& scales, int current) {
  std::vector<MenuEntry> out;
  for (int s : scales)
    out.push_back({std::to_wstring(s) + L" %" + (s == 100 ? L" (the output resolution)" : L""), s == current});
  return out;
}

std::vector<MenuEntry> monitor_entries(const std::vector<MonitorItem>& list, const std::wstring& chosen_device) {
  std::vector<MenuEntry> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const MonitorItem& m = list[i];
    out.push_back({std::to_wstring(i + 1) + L": " + size_label(m.rect.right - m.rect.left, m.rect.bottom - m.rect.top) +
                       (m.primary ? L" (primary)" : L""),
                   m.device == chosen_device});
  }
  return out;
}

std::vector<MenuEntry> preset_entries() {
  std::vector<MenuEntry> out;
  for (const Preset& p : kPresets) out.push_back({p.name, false});
  return out;
}

bool add_scale_menu(HMENU more, bool enabled, const st::Display& d, UINT first_id) {
  g_scale_items = scale_list(d.render_scale);
  return add_popup(more, L"Render scale", enabled, scale_entries(g_scale_items, d.render_scale), first_id);
}

bool add_monitor_menu(HMENU more, bool enabled, const st::Display& d, UINT first_id) {
  g_monitor_items = monitors();
  if (g_monitor_items.size() < 2) return false;
  return add_popup(more, L"Monitor", enabled, monitor_entries(g_monitor_items, chosen_monitor(d, g_monitor_items).device),
                   first_id);
}

bool add_preset_menu(HMENU more, bool enabled, UINT first_id) {
  return add_popup(more, L"Presets", enabled, preset_entries(), first_id);
}

void choose_scale(std::size_t i) {
  if (i >= g_scale_items.size()) return;
  const std::string scale = std::to_string(g_scale_items[i]);
  edit_settings([&](vkx::Ini& ini) { ini.set("display", "render_scale", scale); });
}

void choose_monitor(std::size_t i) {
  if (i >= g_monitor_items.size()) return;
  const MonitorItem& m = g_monitor_items[i];
  st::Display d = read_display();
  d.monitor = m.primary ? std::string() : narrow(m.device);
  // Another monitor's modes differ: the game starts in its desktop mode.
  d.fs_width = d.fs_height = d.fs_hz = 0;
  edit_settings([&](vkx::Ini& ini) {
    ini.set("display", "monitor", d.monitor);
    ini.set("display", "fullscreen_mode", st::fullscreen_text(d));
  });
  fill_resolutions(d);
}

void choose_preset(std::size_t i) {
  if (i >= std::size(kPresets)) return;
  const Preset& p = kPresets[i];
  if (edit_settings([&](vkx::Ini& ini) {
        ini.set("display", "fps", p.fps);
        ini.set("display", "render_scale", std::to_string(p.render_scale));
      }))
    load_settings_controls();
}

bool back_up_settings_file(const fs::path& file) {
  if (file.empty()) return false;
  fs::path backup = file;
  backup += L".bak";
  try {
    vkx::guard_write(backup);
  } catch (const std::exception&) {
    return false;
  }
  return MoveFileExW(file.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool reset_settings() {
  if (message(L"Reset every setting (display, frame rate, mouse, key bindings) to its default?\n"
              L"The current file is kept as settings.ini.bak.",
              MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  back_up_settings_file(settings_path());  // a failed rename keeps the file; nothing to say
  load_settings_controls();
  return true;
}

}  // namespace launcher
