// libFuzzer target for the load of settings.ini: its migration of earlier layouts, the import
// of input.ini and the completion of a current file, as the plain function the load runs.
// Any text gives a document without throwing; every note is one of ours; what is to be saved
// reads back as it is in memory; a second load of the result finds nothing to do; a current
// file keeps every value the player wrote (its keyboard section too, unless it held earlier
// defaults); an earlier layout carries its display values over, and input.ini its bindings.
//
// The first input byte steers input.ini (absent, unreadable or the text after the first NUL)
// and the second load; bytes 0x11 to 0x1f stand for headers, keys and whole blocks of bindings (see
// expand), so files of each layout are a few bytes away.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ini.h"
#include "settings_file.h"

namespace {

using vkx::Ini;
namespace settings = vkx::settings;
using Values = std::map<std::pair<std::string, std::string>, std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The failed check's line goes to stderr, for the one who reads the finding.
void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_settings.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) check_at((ok), __LINE__)

std::string expand(std::string_view text) {
  static const std::string kWords[] = {
      "",
      "[display]\n",
      "[keyboard]\n",
      "[mouse]\n",
      "[menu]\n",
      "fps = 30\n",
      "fullscreen = true\n",
      "pacing = clock\n",
      "mode = windowed\n",
      std::string(settings::kOldKeyboardDefaults),
      std::string(settings::kPreviousKeyboardDefaults),
      std::string(settings::kKeyboardDefaults),
      "lstick_up",
      " = ",
      "Mouse1",
      "\n[Keyboard]\n",
  };
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x10 && u < 0x10 + sizeof kWords / sizeof kWords[0])
      out += kWords[u - 0x10];
    else
      out += c;
  }
  return out;
}

Values last_values(const Ini& ini) {
  Values out;
  for (const Ini::Line& l : ini.lines())
    if (l.is_key) out[{l.section, l.key}] = l.value;
  return out;
}

bool same_lines(const Ini& a, const Ini& b) {
  if (a.lines().size() != b.lines().size()) return false;
  for (std::size_t i = 0; i < a.lines().size(); ++i) {
    const Ini::Line &x = a.lines()[i], &y = b.lines()[i];
    if (x.raw != y.raw || x.section != y.section || x.key != y.key || x.value != y.value ||
        x.is_key != y.is_key || x.is_header != y.is_header)
      return false;
  }
  return true;
}

bool starts(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool has_note(const std::vector<std::string>& notes, std::string_view prefix) {
  for (const std::string& n : notes)
    if (starts(n, prefix)) return true;
  return false;
}

// A value the file's plain lines hold as it is: set takes it and it reads back.
bool holdable(const std::string& value) {
  try {
    Ini probe;
    probe.set("", "k", value);
    return Ini::parse(probe.text()).get("", "k") == value;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Whether set takes the name.
bool name_taken(const std::string& section, const std::string& key) {
  try {
    Ini probe;
    probe.set(section, key, "");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

constexpr std::string_view kNotes[] = {
    "settings: wrote the defaults to ",
    "settings: fps/pacing/fullscreen migrated from the earlier layout (old file kept as ",
    "settings: keyboard bindings were the earlier defaults: now the current defaults",
    "settings: input.ini not imported: ",
    "settings: [",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::string all = expand(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::size_t nul = all.find('\0');
  const std::string text = all.substr(0, nul);
  const std::string input_text = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  const bool input_present = (steer & 3) == 1 || (steer & 3) == 2;
  const bool input_unreadable = (steer & 3) == 3;

  const Ini file = Ini::parse(text);
  const Ini input = Ini::parse(input_text);
  int asked = 0, kept = 0;
  settings::LoadHooks hooks;
  hooks.input_ini = [&]() -> std::optional<Ini> {
    ++asked;
    if (input_unreadable) throw std::runtime_error("cannot read input.ini");
    if (!input_present) return std::nullopt;
    return input;
  };
  hooks.keep_old = [&] {
    ++kept;
    return std::string("settings.ini.migrated");
  };
  hooks.shown_file = "settings.ini";

  std::vector<std::string> notes;
  settings::Loaded loaded;
  try {
    loaded = settings::migrated(file, hooks, &notes);
  } catch (...) {
    std::abort();  // every failure inside becomes a note
  }
  const Ini& doc = loaded.doc;

  for (const std::string& n : notes) {
    bool known = false;
    for (std::string_view k : kNotes) known = known || starts(n, k);
    check(known);
  }
  check(asked <= 1 && kept <= 1);
  check(!loaded.imported || (input_present && asked == 1));
  check(has_note(notes, "settings: input.ini not imported: ") == (input_unreadable && asked == 1));
  if (!loaded.changed) check(doc.text() == file.text());

  // What is saved reads back as it is held.
  const Ini back = Ini::parse(doc.text());
  check(same_lines(back, doc));
  check(back.text() == doc.text());
  for (const char* section : {"display", "mouse", "keyboard", "menu"}) check(doc.has_section(section));

  const bool old_layout = !file.empty() && !file.has_section("display") &&
                          (file.get("", "fps") || file.get("", "pacing") || file.get("", "fullscreen"));
  check(kept == (old_layout ? 1 : 0));
  check(has_note(notes, kNotes[0]) == file.empty());
  if (file.empty() || old_layout) {
    check(loaded.changed);
    check(doc.has_section("display"));
  }

  if (!file.empty() && !old_layout) {
    // A current file: every value stays, the keyboard's unless earlier defaults were replaced.
    const bool replaced = has_note(notes, kNotes[2]);
    const Values after = last_values(doc);
    for (const auto& [where, value] : last_values(file)) {
      if (replaced && where.first == "keyboard") continue;
      const auto it = after.find(where);
      check(it != after.end() && it->second == value);
    }
    if (file.has_section("display")) {
      const settings::Display a = settings::read_display(file), b = settings::read_display(doc);
      check(a.fps == b.fps && a.pacing == b.pacing && a.mode == b.mode && a.width == b.width &&
            a.height == b.height && a.fs_width == b.fs_width && a.fs_height == b.fs_height &&
            a.fs_hz == b.fs_hz && a.render_scale == b.render_scale && a.monitor == b.monitor);
    }
  }

  if (old_layout) {
    // The display keys carried over where a line can hold them; the mode from the old switch.
    for (const char* key : {"fps", "pacing", "window", "fullscreen_mode", "render_scale", "monitor"}) {
      const std::optional<std::string> v = file.get("", key);
      if (v && holdable(*v)) check(doc.get("display", key) == *v);
    }
    if (const std::optional<std::string> on = file.get("", "fullscreen")) {
      const bool yes = *on == "1" || *on == "true" || *on == "yes" || *on == "on";
      check(doc.get("display", "mode") == (yes ? "borderless" : "windowed"));
    }
  }

  if (loaded.imported && !file.has_section("keyboard") && !input.entries("").empty() &&
      !has_note(notes, kNotes[2])) {
    // input.ini's bindings, each that a line can hold, in their order.
    Entries expect;
    for (const auto& [key, value] : input.entries(""))
      if (Ini::parse("[s]\n" + key + " = " + value + "\n").entries("s") == Entries{{key, value}} ||
          Ini::parse("[s]\n" + key + " =" + value + "\n").entries("s") == Entries{{key, value}})
        expect.emplace_back(key, value);
    const Entries got = doc.entries("keyboard");
    check(got == expect);
  }
  if (loaded.imported && !file.has_section("mouse")) {
    for (const auto& [key, value] : input.entries("mouse"))
      if (holdable(value) && name_taken("mouse", key)) check(doc.get("mouse", key).has_value());
  }

  // Once migrated or completed, the next load finds nothing to do. Bindings imported from
  // input.ini are kept exactly as they were by the import; the next load completes them like
  // any current file's (controls added since, earlier defaults), and the one after that finds
  // nothing to do.
  const bool imported_bindings = loaded.imported && !file.has_section("keyboard") && !input.entries("").empty();
  settings::LoadHooks none;
  none.shown_file = "settings.ini";
  Ini current = back;
  for (int load = 0;; ++load) {
    std::vector<std::string> again_notes;
    const settings::Loaded again = settings::migrated(current, none, &again_notes);
    check(!again.imported && !has_note(again_notes, kNotes[0]) && !has_note(again_notes, kNotes[1]));
    if (!again.changed) {
      check(again.doc.text() == current.text());
      check(again_notes.empty());
      break;
    }
    check(load == 0 && imported_bindings);
    current = Ini::parse(again.doc.text());
  }
  return 0;
}
