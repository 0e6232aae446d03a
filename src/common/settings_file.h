// settings.ini, shared by the launcher and the game: its default text, the migration of
// older layouts on load, the display values, and the tables of frame rates and window sizes.
// Both sides change single values in place through Ini, so neither overwrites the other's.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini.h"

namespace vkx::settings {

enum class Mode { Windowed = 0, Fullscreen = 1, Borderless = 2 };

inline constexpr int kRenderScaleMin = 50;
inline constexpr int kRenderScaleMax = 200;
inline constexpr double kFpsUncapped = -1;

// The [display] section as values; a Display never read holds the defaults.
struct Display {
  double fps = 60;              // 0: the display's refresh rate; kFpsUncapped: no limit
  std::string pacing = "auto";  // auto, display or clock
  Mode mode = Mode::Borderless;
  int width = 1280, height = 720;              // the client size in windowed mode
  int fs_width = 0, fs_height = 0, fs_hz = 0;  // fullscreen mode; 0: the desktop's
  int render_scale = 100;                      // percent of the output resolution
  std::string monitor;                         // device name; empty: the primary monitor
};

struct FpsChoice {
  double fps;
  std::string label;
};

struct Size {
  int w, h;
};

// The [keyboard] head (header and comments), then the bindings with their comments; each
// line ends in a line feed.
extern const std::string_view kKeyboardHead;
extern const std::string_view kKeyboardDefaults;
// The bindings of earlier versions, recognised and replaced on load.
extern const std::string_view kPreviousKeyboardDefaults;
extern const std::string_view kOldKeyboardDefaults;  // versions 0.1 and 0.2
extern const std::string_view kMenuHead;
extern const std::string_view kMenuDefaults;

// config\settings.ini in a game data folder, where older versions kept the file.
std::filesystem::path file_in(const std::filesystem::path& data);

// Loads the file, migrates older layouts, adds what is missing, saves when anything changed
// and returns the document. One line per thing done goes to notes (when given). A read error
// of the file itself is thrown (Ini::load); every other failure becomes a note. The file's lock
// (FileLock) is held throughout; a migrated or completed file is not saved without it. An
// earlier layout keeps the player's sections; its old text goes to settings.ini.migrated, or
// the first free settings.ini.migrated.<n>, never over an earlier copy.
Ini load_or_create(const std::filesystem::path& file, std::vector<std::string>* notes = nullptr);

// What load_or_create asks of the files around the one it loads.
struct LoadHooks {
  // input.ini's document; none when there is no such file; throws when it cannot be read.
  // Asked only when the migration would use it.
  std::function<std::optional<Ini>()> input_ini;
  // Keeps the earlier layout's text beside the file; the name it was kept under, for the note.
  std::function<std::string()> keep_old;
  std::string shown_file;  // the file, as the note of a fresh file names it
};

// What a load makes of the file's document.
struct Loaded {
  Ini doc;
  bool changed = false;   // migrated or completed: to be saved
  bool imported = false;  // input.ini was read: to be renamed once the file is saved
};

// The decisions of load_or_create as a plain function of the file's document: migrates an
// earlier layout or completes a current one, with the same notes in the same order. Never
// throws but for what the hooks throw beyond input_ini.
Loaded migrated(const Ini& doc, const LoadHooks& hooks, std::vector<std::string>* notes = nullptr);

// The load, change and save of the file as one step under its lock, so that a change another
// program saves meanwhile (a second launcher, the game) is neither lost nor mixed in: loads as
// load_or_create does, applies `change`, saves (always) and returns the saved document. Throws
// on any failure: the lock, reading, a read-only file, the save.
Ini edit(const std::filesystem::path& file, const std::function<void(Ini&)>& change,
         std::vector<std::string>* notes = nullptr);

// Saves the document as the file, unless the player made the file read-only: that throws
// "read-only file: <path>" and leaves the file, and its attribute, as they are.
void save(const Ini& doc, const std::filesystem::path& file);

// The [display] values; out-of-range or malformed values read as their defaults. Never fails.
Display read_display(const Ini& ini);
// Sets all seven [display] keys in their written forms.
void write_display(Ini& ini, const Display& d);

std::string mode_name(Mode m);
std::string fullscreen_text(const Display& d);
std::string fps_text(double fps);

// Built once, on first use, from any thread.
const std::vector<FpsChoice>& fps_choices();
const std::vector<Size>& window_sizes();

// The default bindings and menu keys without their section heads.
std::string default_keyboard_text();
std::string default_menu_text();

// "key=value" of each key line of the section, spaces and tabs removed, lower-cased, sorted:
// equal lists bind the same, whatever the order, spacing and letter case.
std::vector<std::string> bindings_of(const Ini& ini, const std::string& section);

// The file's text with its [keyboard] section replaced by section_text; a blank line is kept
// before the section that followed.
std::string with_keyboard_section(const std::string& text, const std::string& section_text);

}  // namespace vkx::settings
