#include "settings_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "bytes.h"
#include "file.h"
#include "file_lock.h"

namespace fs = std::filesystem;

namespace vkx::settings {

namespace {

constexpr std::string_view kHead =
    "# VORANTH: KESSMARE (native port): settings file.\n"
    "# Command-line options override them for one run.\n";

constexpr std::string_view kDisplayBlock = R"([display]
# Frame rate in missions: 30, 60 (as on the console), 120, 144, display (the display's refresh
# rate) or uncapped. Menus and movies run at 60 (some menu fades count frames).
fps = 60
# windowed, fullscreen or borderless (borderless fullscreen); F11 or Alt+Enter switch
mode = borderless
# Window size in windowed mode (client area), such as 1280x720 or 1920x1080
window = 1280x720
# Fullscreen display mode: WIDTHxHEIGHT@HZ, such as 1920x1080@60, or desktop
fullscreen_mode = desktop
# Monitor for the game (its device name, such as \\.\DISPLAY2; empty: the primary monitor)
monitor =
# Render scale in percent of the output resolution (50 to 200): the game renders its 3D scene and
# its interface at the window's or screen's resolution times this
render_scale = 100
# Source of the game's vertical blank: auto (the display's own when its refresh is a whole
# multiple of fps, else a clock, with tearing allowed for variable-refresh displays), display
# or clock
pacing = auto
)";

constexpr std::string_view kMouseBlock = R"([mouse]
# How the mouse turns and looks in missions: stick (as the controller's right stick: your machine
# turns as far as the mouse moves, as fast as it can turn) or camera (only the camera turns, at
# once and freely; the machine turns after it, and aims and moves as in the game)
mode = stick
# Rotation per raw mouse count relative to the default (1.0): x turns, y looks up and down.
# Raw input: no acceleration, smoothing or dead zone.
sensitivity_x = 1.0
sensitivity_y = 1.0
invert_x = false
invert_y = false
)";

}  // namespace

const std::string_view kKeyboardHead = R"([keyboard]
# Keyboard and mouse bindings onto the controller: <control> = <input>[, <input>...]
# Controls: cross circle square triangle l1 l2 l3 r1 r2 r3 start select up down left right
#   lstick_up lstick_down lstick_left lstick_right rstick_up rstick_down rstick_left rstick_right
#   purge_right_weapon purge_left_weapon purge_shoulder_weapon
# Inputs: A-Z, 0-9, F2-F10, F12, Num0-Num9, Space, Enter, Escape, Tab, Backspace, Shift, Ctrl,
#   Alt, Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, CapsLock, Mouse1
#   (left), Mouse2 (right), Mouse3 (middle), Mouse4, Mouse5, WheelUp, WheelDown
# Mouse buttons and the wheel count while the game window has the mouse (click into it). A
# control's keys press that controller button, whatever the game's Controls screen assigns to
# it; the mouse turns and looks ([mouse] mode).
)";

const std::string_view kKeyboardDefaults =
    R"(# What the controls do follows Kessmare's default controls (Workshop > Settings > Controls).
# MOVE (left stick)
lstick_up = W
lstick_down = S
lstick_left = A
lstick_right = D
# LOOK UP / DOWN, ROTATE (right stick) from the keys; the mouse turns and looks
rstick_up = I, Num8
rstick_down = K, Num5
rstick_left = J, Num4
rstick_right = L, Num6
# WEAPONS: use left arm unit (L2; scan mode: spot), right arm unit (R2; scan mode: scan),
# shoulder unit (R1); bay shift / ultimate weapon (Triangle)
l2 = Mouse1
r2 = Mouse2
r1 = E
triangle = C
# BOOST: boost on / off (L1), jump / boost drive (Cross), high boost / boost charge (Square),
# glide boost (L3)
l1 = Q
cross = Space
square = Shift
l3 = Ctrl, Mouse3
# Recon unit (Circle), change mode: scan mode (R3)
circle = F
r3 = V
# START (pause), SELECT, D-pad (down: purge arm unit, left: buzzer, right: text chat)
start = Tab, Escape
select = Enter
up = Up
down = Down
left = Left
right = Right
# Key-only button combinations below (purges, which the game performs with D-pad down) have no keys
# until you choose them
purge_right_weapon =
purge_left_weapon =
purge_shoulder_weapon =
)";

const std::string_view kPreviousKeyboardDefaults = R"(lstick_up = W
lstick_down = S
lstick_left = A
lstick_right = D
rstick_up = I, Num8
rstick_down = K, Num5
rstick_left = J, Num4
rstick_right = L, Num6
l2 = Space
r2 = Shift
r1 = E
triangle = Ctrl
l1 = Q
cross = Mouse2
square = Mouse1
l3 = Mouse3
circle = C
r3 = V
start = Tab, Escape
select = Enter
up = Up
down = Down
left = Left
right = Right
purge_right_weapon =
purge_left_weapon =
purge_shoulder_weapon =
)";

const std::string_view kOldKeyboardDefaults = R"(lstick_up = W
lstick_down = S
lstick_left = A
lstick_right = D
rstick_up = Num8
rstick_down = Num5, Num2
rstick_left = Num4
rstick_right = Num6
l2 = Space
r2 = Shift
r1 = R, WheelUp
triangle = E
l1 = Q, WheelDown
cross = Mouse1, Enter
square = Mouse2
l3 = Ctrl, Mouse4
circle = F, Mouse3, Backspace
r3 = C
start = Escape
select = Tab
up = Up
down = Down
left = Left
right = Right
)";

const std::string_view kMenuHead = R"([menu]
# Keys in the game's menus (where a menu item is highlighted), as in [keyboard]: an input listed
# here drives this control in menus; inputs not listed keep their [keyboard] control there. The
# mouse points and clicks (left: choose, right: back, wheel: up and down). On screens without a
# menu (title, movies, the mission report) the confirm and back keys and a click press Start;
# the confirm keys and a click then press Cross unless a menu opened (the report waits for it).
)";

const std::string_view kMenuDefaults = R"(cross = Enter, Space
circle = Escape, Backspace
start = Tab
up = Up, W
down = Down, S
left = Left, A
right = Right, D
l1 = Q
r1 = E
# The other buttons the game's menus use (GARAGE in the hub, FULL / SORT in SCHEMATICS, ...); keys
# not listed in this section keep their mission meaning in menus (C Triangle, Shift Square, V R3)
triangle = R
square = F
l2 = Z
select = X
)";

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string default_text(std::string_view bindings) {
  std::string t;
  for (std::string_view part :
       {kHead, std::string_view("\n"), kDisplayBlock, std::string_view("\n"), kMouseBlock,
        std::string_view("\n"), kKeyboardHead, bindings, std::string_view("\n"), kMenuHead, kMenuDefaults})
    t += part;
  return t;
}

// The key lines of a block of text (a section's lines, with or without its header).
Entries keys_of(std::string_view block, const std::string& section) {
  const std::string text = section.empty() ? std::string(block) : "[" + section + "]\n" + std::string(block);
  return Ini::parse(text).entries(section);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The form in which bindings and inputs are compared: no spaces or tabs, lower case.
std::string compared(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return lower(out);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Reads an integer as "%d" does (white space, a sign, digits) without overflowing: a number
// too large for an int reads as INT_MAX or INT_MIN. Advances p past what was read.
bool scan_int(std::string_view& p, int& out) {
  std::size_t i = 0;
  while (i < p.size() && is_space(p[i])) ++i;
  bool negative = false;
  if (i < p.size() && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  const std::size_t digits = i;
  long long v = 0;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
    if (v <= INT_MAX) v = v * 10 + (p[i] - '0');
    ++i;
  }
  if (i == digits) return false;
  if (negative) v = -v;
  out = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  p.remove_prefix(i);
  return true;
}

bool scan_char(std::string_view& p, char c) {
  if (p.empty() || p.front() != c) return false;
  p.remove_prefix(1);
  return true;
}

// "%dx%d" with the window's limits on both numbers.
bool scan_size(std::string_view& p, int& w, int& h) {
  return scan_int(p, w) && scan_char(p, 'x') && scan_int(p, h) && w >= 640 && w <= 16384 && h >= 360 &&
         h <= 16384;
}

double read_fps(const std::optional<std::string>& v) {
  if (!v) return 60;
  if (*v == "display") return 0;
  if (*v == "uncapped") return kFpsUncapped;
  std::string_view s = *v;
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  double fps = 0;
  const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), fps);
  if (r.ec != std::errc() || !(fps >= 30 && fps <= 1000)) return 60;
  return fps;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path with_suffix(const fs::path& p, const std::string& suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

// `base` when nothing has that name yet, else the first free one of base.2, base.3, ...; empty
// when none of the first hundred is free. A name whose state cannot be told counts as taken.
fs::path free_name(const fs::path& base) {
  for (int n = 1; n <= 100; ++n) {
    const fs::path p = n == 1 ? base : with_suffix(base, strprintf(".%d", n));
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) return p;
  }
  return {};
}

// The read-only mark the player can set on a file (Windows' attribute; natively, no write
// permission for the owner). A missing file has none.
bool read_only(const fs::path& p) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

void note(std::vector<std::string>* notes, std::string text) {
  if (notes) notes->push_back(std::move(text));
}

// The [display] keys, which a file that lost its [display] header holds before its first section.
constexpr const char* kDisplayKeys[] = {"fps", "pacing", "mode", "window", "fullscreen_mode", "render_scale", "monitor"};

// A key line that reads back as exactly this key and value ("key = value", or "key =value" for
// a value that starts with "#"); empty when no line can hold them.
std::string key_line(const std::string& key, const std::string& value) {
  for (const std::string& line : {key + " = " + value, key + " =" + value}) {
    const Entries back = Ini::parse("[s]\n" + line + "\n").entries("s");
    if (back.size() == 1 && back[0].first == key && back[0].second == value) return line;
  }
  return {};
}

// Sets a value carried over from another file (the earlier layout, input.ini), when set writes
// it so that it reads back as it is; one that cannot be written, or whose name set refuses,
// costs that value only.
void carry(Ini& doc, const std::string& section, const std::string& key, const std::string& value,
           std::vector<std::string>* notes) {
  // A carriage return inside a line reads back, but set refuses it as a line break.
  const Entries back = Ini::parse("k = " + value + "\n").entries("");
  if (back.size() != 1 || back[0].second != value || value.find('\r') != std::string::npos) {
    note(notes, "settings: [" + section + "] " + key + " not carried over: the file cannot hold its value");
    return;
  }
  try {
    doc.set(section, key, value);
  } catch (const std::runtime_error&) {
    // A name that set refuses (input.ini may hold a carriage return inside one).
    note(notes, "settings: [" + section + "] " + key + " not carried over: the file cannot hold its name");
  }
}

// The section names of a document's headers, in the order they first appear; "[]" names none.
std::vector<std::string> section_names(const Ini& doc) {
  std::vector<std::string> out;
  for (const Ini::Line& l : doc.lines())
    if (l.is_header && !l.section.empty() && std::find(out.begin(), out.end(), l.section) == out.end())
      out.push_back(l.section);
  return out;
}

// Every line of a (named) section as written, its headers included, each ending in a line
// feed, without the blank lines at its end.
std::string section_text(const Ini& doc, const std::string& section) {
  std::string out;
  std::size_t keep = 0;
  for (const Ini::Line& l : doc.lines()) {
    if (l.section != section) continue;
    out += l.raw;
    out += '\n';
    if (!trim(l.raw).empty()) keep = out.size();
  }
  out.resize(keep);
  return out;
}

}  // namespace

fs::path file_in(const fs::path& data) { return data / "config" / "settings.ini"; }

std::string mode_name(Mode m) {
  switch (m) {
    case Mode::Fullscreen:
      return "fullscreen";
    case Mode::Borderless:
      return "borderless";
    case Mode::Windowed:
      break;
  }
  return "windowed";
}

std::string fps_text(double fps) {
  if (fps < 0) return "uncapped";
  if (fps == 0) return "display";
  if (std::fabs(fps - std::round(fps)) < 0.000001) return strprintf("%.0f", fps);
  return strprintf("%.2f", fps);
}

std::string fullscreen_text(const Display& d) {
  if (d.fs_width == 0) return "desktop";
  if (d.fs_hz == 0) return strprintf("%dx%d", d.fs_width, d.fs_height);
  return strprintf("%dx%d@%d", d.fs_width, d.fs_height, d.fs_hz);
}

const std::vector<FpsChoice>& fps_choices() {
  static const std::vector<FpsChoice> choices = {
      {30, "30"},
      {60, "60"},
      {120, "120"},
      {144, "144"},
      {0, "Display refresh rate"},
      {kFpsUncapped, "Uncapped"},
  };
  return choices;
}

const std::vector<Size>& window_sizes() {
  static const std::vector<Size> sizes = {
      {1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3200, 1800}, {3840, 2160},
  };
  return sizes;
}

std::string default_keyboard_text() { return std::string(kKeyboardDefaults); }
std::string default_menu_text() { return std::string(kMenuDefaults); }

Display read_display(const Ini& ini) {
  Display d;
  d.fps = read_fps(ini.get("display", "fps"));

  const std::string mode = ini.get_or("display", "mode", "");
  d.mode = mode == "borderless" ? Mode::Borderless : mode == "fullscreen" ? Mode::Fullscreen : Mode::Windowed;

  const std::string window = ini.get_or("display", "window", "");
  std::string_view p = window;
  int w = 0, h = 0;
  if (scan_size(p, w, h)) {
    d.width = w;
    d.height = h;
  }

  const std::string fullscreen = ini.get_or("display", "fullscreen_mode", "");
  p = fullscreen;
  int hz = 0;
  if (scan_size(p, w, h)) {
    d.fs_width = w;
    d.fs_height = h;
    if (scan_char(p, '@') && scan_int(p, hz) && hz >= 1 && hz <= 1000) d.fs_hz = hz;
  }

  d.monitor = ini.get_or("display", "monitor", "");

  const std::string scale = ini.get_or("display", "render_scale", "");
  p = scale;
  int percent = 0;
  if (scan_int(p, percent) && percent >= kRenderScaleMin && percent <= kRenderScaleMax)
    d.render_scale = percent;

  const std::string pacing = ini.get_or("display", "pacing", "");
  if (pacing == "display" || pacing == "clock") d.pacing = pacing;
  return d;
}

void write_display(Ini& ini, const Display& d) {
  ini.set("display", "fps", fps_text(d.fps));
  ini.set("display", "pacing", d.pacing);
  ini.set("display", "mode", mode_name(d.mode));
  ini.set("display", "window", strprintf("%dx%d", d.width, d.height));
  ini.set("display", "fullscreen_mode", fullscreen_text(d));
  ini.set("display", "render_scale", std::to_string(d.render_scale));
  ini.set("display", "monitor", d.monitor);
}

std::vector<std::string> bindings_of(const Ini& ini, const std::string& section) {
  std::vector<std::string> out;
  for (const auto& [key, value] : ini.entries(section)) out.push_back(compared(key + "=" + value));
  std::sort(out.begin(), out.end());
  return out;
}

std::string with_keyboard_section(const std::string& text, const std::string& section_text) {
  // Headers are recognised as the INI document recognises them, so that whatever the document
  // calls [keyboard] (indented, "[ Keyboard ]") is the section replaced.
  std::string out;
  bool skipping = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const std::string_view line(text.data() + pos, end - pos);
    pos = end;
    const std::string_view t = trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      if (lower(trim(t.substr(1, t.size() - 2))) == "keyboard") {
        out += section_text;
        skipping = true;
        continue;
      }
      if (skipping) out += "\n";
      skipping = false;
    }
    if (!skipping) out += line;
  }
  return out;
}

namespace {

// A file of the current layout gets what it lacks: the sections, the current bindings in
// place of earlier defaults, controls added since, the menu keys. True when anything changed.
bool complete(Ini& doc, std::vector<std::string>* notes) {
  bool changed = false;
  const Ini defaults = Ini::parse(default_text(kKeyboardDefaults));
  for (const char* section : {"display", "mouse", "keyboard"}) {
    if (doc.has_section(section)) continue;
    for (const auto& [key, value] : defaults.entries(section)) doc.set(section, key, value);
    changed = true;
  }

  // Bindings that are some earlier version's defaults become the current ones.
  const auto replace_earlier_defaults = [&] {
    const std::vector<std::string> bindings = bindings_of(doc, "keyboard");
    if (bindings != bindings_of(Ini::parse(std::string(kOldKeyboardDefaults)), "") &&
        bindings != bindings_of(Ini::parse(std::string(kPreviousKeyboardDefaults)), ""))
      return;
    doc = Ini::parse(
        with_keyboard_section(doc.text(), std::string(kKeyboardHead) + std::string(kKeyboardDefaults)));
    changed = true;
    note(notes, "settings: keyboard bindings were the earlier defaults: now the current defaults");
  };
  replace_earlier_defaults();

  // Controls added since the file was written get their default inputs that nothing else
  // uses yet.
  bool added = false;
  std::set<std::string> used;
  for (const auto& [key, value] : doc.entries("keyboard"))
    for (std::string_view item : split(value, ','))
      if (std::string c = compared(item); !c.empty()) used.insert(c);
  for (const auto& [control, inputs] : keys_of(kKeyboardDefaults, "keyboard")) {
    if (doc.get("keyboard", control)) continue;
    std::string free;
    for (std::string_view item : split(inputs, ',')) {
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item.empty() || used.count(compared(item))) continue;
      if (!free.empty()) free += ", ";
      free += item;
    }
    doc.set("keyboard", control, free);
    changed = added = true;
  }
  // The controls added may have made the bindings an earlier version's defaults (a file that
  // lacked one of their lines): replaced now, not at the next load.
  if (added) replace_earlier_defaults();

  if (!doc.has_section("menu")) {
    const std::vector<std::string_view> head = split(kMenuHead, '\n');
    for (std::size_t i = 1; i < head.size(); ++i)
      if (!head[i].empty()) doc.add_line("menu", std::string(head[i]));
    for (const auto& [key, value] : keys_of(kMenuDefaults, "menu")) doc.set("menu", key, value);
    changed = true;
  }
  return changed;
}

// The document that replaces an empty file or one of the layout from before the launcher
// (`old`): the default text, with the sections `old` has in place of the default ones (after
// them, those the defaults lack), input.ini's bindings and mouse keys where `old` has no such
// section, and the display keys `old` holds before its first section. `imported` becomes true
// when input.ini was read (none when there is no such file; it throws when it cannot be read).
Ini fresh_document(const Ini& old, bool old_layout, const std::function<std::optional<Ini>()>& input_ini,
                   std::vector<std::string>* notes, bool& imported) {
  const std::vector<std::string> kept = old_layout ? section_names(old) : std::vector<std::string>{};
  auto has = [&](const char* s) { return std::find(kept.begin(), kept.end(), s) != kept.end(); };

  std::string bindings(kKeyboardDefaults);
  Entries input_mouse;
  if (!has("keyboard") || !has("mouse")) {
    try {
      const std::optional<Ini> in = input_ini ? input_ini() : std::nullopt;
      const Entries top = in ? in->entries("") : Entries();
      if (!top.empty() && !has("keyboard")) {
        // One line each, written so that it reads back as it was (a value may start with "#");
        // a binding no line can hold costs that binding only.
        bindings.clear();
        for (const auto& [key, value] : top) {
          if (const std::string line = key_line(key, value); !line.empty())
            bindings += line + "\n";
          else
            note(notes, "settings: [keyboard] " + key + " not carried over: the file cannot hold its value");
        }
      }
      if (in && !has("mouse")) input_mouse = in->entries("mouse");
      imported = in.has_value();
    } catch (const std::exception& e) {
      note(notes, std::string("settings: input.ini not imported: ") + e.what());
    }
  }

  std::string text = std::string(kHead) + "\n" + std::string(kDisplayBlock);
  const std::pair<const char*, std::string> blocks[] = {
      {"mouse", std::string(kMouseBlock)},
      {"keyboard", std::string(kKeyboardHead) + bindings},
      {"menu", std::string(kMenuHead) + std::string(kMenuDefaults)},
  };
  for (const auto& [name, block] : blocks) text += "\n" + (has(name) ? section_text(old, name) : block);
  for (const std::string& name : kept)
    if (name != "mouse" && name != "keyboard" && name != "menu") text += "\n" + section_text(old, name);
  Ini fresh = Ini::parse(text);
  for (const auto& [key, value] : input_mouse) carry(fresh, "mouse", key, value, notes);

  if (old_layout) {
    for (const char* key : kDisplayKeys)
      if (std::optional<std::string> v = old.get("", key)) carry(fresh, "display", key, *v, notes);
    if (std::optional<std::string> fullscreen = old.get("", "fullscreen")) {
      const bool on = *fullscreen == "1" || *fullscreen == "true" || *fullscreen == "yes" || *fullscreen == "on";
      fresh.set("display", "mode", on ? "borderless" : "windowed");
    } else if (!old.get("", "mode")) {
      fresh.set("display", "mode", "windowed");
    }
  }
  return fresh;
}

}  // namespace

Loaded migrated(const Ini& file_doc, const LoadHooks& hooks, std::vector<std::string>* notes) {
  Loaded out;
  out.doc = file_doc;
  const Ini& doc = file_doc;
  const bool old_layout = !doc.empty() && !doc.has_section("display") &&
                          (doc.get("", "fps") || doc.get("", "pacing") || doc.get("", "fullscreen"));
  if (doc.empty() || old_layout) {
    Ini fresh = fresh_document(doc, old_layout, hooks.input_ini, notes, out.imported);
    if (old_layout) {
      const std::string kept = hooks.keep_old ? hooks.keep_old() : std::string("settings.ini.migrated");
      note(notes, "settings: fps/pacing/fullscreen migrated from the earlier layout (old file kept as " + kept + ")");
      // The player's own bindings came along as they were: they get what they lack now.
      if (doc.has_section("keyboard")) complete(fresh, notes);
    } else {
      note(notes, "settings: wrote the defaults to " + hooks.shown_file);
    }
    out.doc = std::move(fresh);
    out.changed = true;
  } else {
    out.changed = complete(out.doc, notes);
  }
  return out;
}

namespace {

// load_or_create with the file's lock held; `cannot_save` (when not empty) is why the result
// must not be saved.
Ini load_locked(const fs::path& file, std::vector<std::string>* notes, const std::string& cannot_save) {
  const fs::path input = file.parent_path() / "input.ini";
  LoadHooks hooks;
  hooks.input_ini = [&]() -> std::optional<Ini> {
    if (!path_exists(input)) return std::nullopt;
    return Ini::load(input);
  };
  hooks.keep_old = [&] {
    const fs::path copy = free_name(with_suffix(file, ".migrated"));
    try {
      if (copy.empty()) throw std::runtime_error("no free name");
      write_file(copy, read_file(file));
    } catch (const std::exception&) {
      // The copy is a courtesy; the migration goes on without it.
    }
    return shown_utf8(copy.empty() ? with_suffix(file, ".migrated").filename() : copy.filename());
  };
  hooks.shown_file = shown_utf8(file);
  Loaded loaded = migrated(Ini::load(file), hooks, notes);
  Ini doc = std::move(loaded.doc);
  // Moved away only once the new file is saved, so that a failed save loses no bindings.
  const fs::path imported_input = loaded.imported ? input : fs::path();

  if (loaded.changed) {
    try {
      if (!cannot_save.empty()) throw std::runtime_error(cannot_save);
      save(doc, file);
    } catch (const std::exception& e) {
      note(notes, std::string("settings: not saved: ") + e.what());
      return doc;
    }
  }
  if (!imported_input.empty()) {
    fs::path renamed;
    try {
      renamed = free_name(with_suffix(imported_input, ".migrated"));
      if (!renamed.empty()) {
        guard_write(renamed);
        std::error_code ec;
        fs::rename(imported_input, renamed, ec);
      }
    } catch (const std::exception&) {
      // Left in place: it does no harm beside a current settings file.
    }
    note(notes, "settings: keyboard bindings and mouse settings imported from input.ini (renamed to " +
                    shown_utf8(renamed.empty() ? fs::path("input.ini.migrated") : renamed.filename()) + ")");
  }
  return doc;
}

}  // namespace

Ini load_or_create(const fs::path& file, std::vector<std::string>* notes) {
  // Without the lock the file is still read; only a save could lose another program's change.
  std::string cannot_save;
  std::optional<FileLock> lock;
  try {
    lock.emplace(file);
  } catch (const std::exception& e) {
    cannot_save = e.what();
  }
  return load_locked(file, notes, cannot_save);
}

Ini edit(const fs::path& file, const std::function<void(Ini&)>& change, std::vector<std::string>* notes) {
  const FileLock lock(file);
  Ini doc = load_locked(file, notes, {});
  change(doc);
  save(doc, file);
  return doc;
}

void save(const Ini& doc, const fs::path& file) {
  if (read_only(file)) throw std::runtime_error("read-only file: " + shown_utf8(file));
  doc.save(file);
}

}  // namespace vkx::settings
