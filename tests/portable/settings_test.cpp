/*
 * Checks how settings.ini is created, completed, migrated and read, and how several writers share
 * it. kDefaultLines is the reference: tests derive the expected file from it with slice and
 * replaced, load in a temporary folder, then compare line by line. The SettingsFile fixture
 * supplies that folder, and its second-load check shows that the work of a load is done once.
 * Notes from a load are compared as a whole list, so their number and order count too. The tests
 * of readers, writers and tables work on Ini documents in memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "file_lock.h"
#include "ini.h"
#include "settings_file.h"
#include "support.h"

namespace fs = std::filesystem;
using vkx::Ini;
using vkx::settings::Display;
using vkx::settings::Mode;
using Lines = std::vector<std::string>;

namespace {

using test_support::TempDir;

// The text a new settings file must have, line by line.
const Lines kDefaultLines = {
    "# VORANTH: KESSMARE (native port): settings file.",
    "# Command-line options override them for one run.",
    "",
    "[display]",
    "# Frame rate in missions: 30, 60 (as on the console), 120, 144, display (the display's refresh",
    "# rate) or uncapped. Menus and movies run at 60 (some menu fades count frames).",
    "fps = 60",
    "# windowed, fullscreen or borderless (borderless fullscreen); F11 or Alt+Enter switch",
    "mode = borderless",
    "# Window size in windowed mode (client area), such as 1280x720 or 1920x1080",
    "window = 1280x720",
    "# Fullscreen display mode: WIDTHxHEIGHT@HZ, such as 1920x1080@60, or desktop",
    "fullscreen_mode = desktop",
    "# Monitor for the game (its device name, such as \\\\.\\DISPLAY2; empty: the primary monitor)",
    "monitor =",
    "# Render scale in percent of the output resolution (50 to 200): the game renders its 3D scene and",
    "# its interface at the window's or screen's resolution times this",
    "render_scale = 100",
    "# Source of the game's vertical blank: auto (the display's own when its refresh is a whole",
    "# multiple of fps, else a clock, with tearing allowed for variable-refresh displays), display",
    "# or clock",
    "pacing = auto",
    "",
    "[mouse]",
    "# How the mouse turns and looks in missions: stick (as the controller's right stick: your machine",
    "# turns as far as the mouse moves, as fast as it can turn) or camera (only the camera turns, at",
    "# once and freely; the machine turns after it, and aims and moves as in the game)",
    "mode = stick",
    "# Rotation per raw mouse count relative to the default (1.0): x turns, y looks up and down.",
    "# Raw input: no acceleration, smoothing or dead zone.",
    "sensitivity_x = 1.0",
    "sensitivity_y = 1.0",
    "invert_x = false",
    "invert_y = false",
    "",
    "[keyboard]",
    "# Keyboard and mouse bindings onto the controller: <control> = <input>[, <input>...]",
    "# Controls: cross circle square triangle l1 l2 l3 r1 r2 r3 start select up down left right",
    "#   lstick_up lstick_down lstick_left lstick_right rstick_up rstick_down rstick_left rstick_right",
    "#   purge_right_weapon purge_left_weapon purge_shoulder_weapon",
    "# Inputs: A-Z, 0-9, F2-F10, F12, Num0-Num9, Space, Enter, Escape, Tab, Backspace, Shift, Ctrl,",
    "#   Alt, Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, CapsLock, Mouse1",
    "#   (left), Mouse2 (right), Mouse3 (middle), Mouse4, Mouse5, WheelUp, WheelDown",
    "# Mouse buttons and the wheel count while the game window has the mouse (click into it). A",
    "# control's keys press that controller button, whatever the game's Controls screen assigns to",
    "# it; the mouse turns and looks ([mouse] mode).",
    "# What the controls do follows Kessmare's default controls (Workshop > Settings > Controls).",
    "# MOVE (left stick)",
    "lstick_up = W",
    "lstick_down = S",
    "lstick_left = A",
    "lstick_right = D",
    "# LOOK UP / DOWN, ROTATE (right stick) from the keys; the mouse turns and looks",
    "rstick_up = I, Num8",
    "rstick_down = K, Num5",
    "rstick_left = J, Num4",
    "rstick_right = L, Num6",
    "# WEAPONS: use left arm unit (L2; scan mode: spot), right arm unit (R2; scan mode: scan),",
    "# shoulder unit (R1); bay shift / ultimate weapon (Triangle)",
    "l2 = Mouse1",
    "r2 = Mouse2",
    "r1 = E",
    "triangle = C",
    "# BOOST: boost on / off (L1), jump / boost drive (Cross), high boost / boost charge (Square),",
    "# glide boost (L3)",
    "l1 = Q",
    "cross = Space",
    "square = Shift",
    "l3 = Ctrl, Mouse3",
    "# Recon unit (Circle), change mode: scan mode (R3)",
    "circle = F",
    "r3 = V",
    "# START (pause), SELECT, D-pad (down: purge arm unit, left: buzzer, right: text chat)",
    "start = Tab, Escape",
    "select = Enter",
    "up = Up",
    "down = Down",
    "left = Left",
    "right = Right",
    "# Key-only button combinations below (purges, which the game performs with D-pad down) have no keys",
    "# until you choose them",
    "purge_right_weapon =",
    "purge_left_weapon =",
    "purge_shoulder_weapon =",
    "",
    "[menu]",
    "# Keys in the game's menus (where a menu item is highlighted), as in [keyboard]: an input listed",
    "# here drives this control in menus; inputs not listed keep their [keyboard] control there. The",
    "# mouse points and clicks (left: choose, right: back, wheel: up and down). On screens without a",
    "# menu (title, movies, the mission report) the confirm and back keys and a click press Start;",
    "# the confirm keys and a click then press Cross unless a menu opened (the report waits for it).",
    "cross = Enter, Space",
    "circle = Escape, Backspace",
    "start = Tab",
    "up = Up, W",
    "down = Down, S",
    "left = Left, A",
    "right = Right, D",
    "l1 = Q",
    "r1 = E",
    "# The other buttons the game's menus use (GARAGE in the hub, FULL / SORT in SCHEMATICS, ...); keys",
    "# not listed in this section keep their mission meaning in menus (C Triangle, Shift Square, V R3)",
    "triangle = R",
    "square = F",
    "l2 = Z",
    "select = X",
};
// Where the parts of that text start (0-based line numbers).
constexpr std::size_t kKeyboardAt = 35, kBindingsAt = 46, kBindingsEnd = 84, kMenuAt = 85, kMenuKeysAt = 91;

// Joins the half-open range [from, to) and puts end after the last line too, as in a whole file.
// With kBindingsAt 46 and kBindingsEnd 84 it takes indices 46 to 83: from the comment that opens
// the bindings through purge_shoulder_weapon, without the blank line at 84.
std::string join(const Lines& lines, std::size_t from, std::size_t to, const char* end = "\n") {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += lines[i] + end;
  return out;
}
std::string join(const Lines& lines, const char* end = "\n") { return join(lines, 0, lines.size(), end); }

// Copies the half-open range [from, to). slice(kDefaultLines, 0, kBindingsAt) therefore ends with
// the last general note of [keyboard] at index 45, and other bindings can be pushed on right
// behind it. Both bounds must lie within lines.
Lines slice(const Lines& lines, std::size_t from, std::size_t to) {
  return Lines(lines.begin() + static_cast<std::ptrdiff_t>(from),
               lines.begin() + static_cast<std::ptrdiff_t>(to));
}

// The lines of a written file; every line must end in CR LF.
Lines lines_of(const std::string& text) {
  // Splits at CR LF alone, so a bare line feed stays inside an element and makes the later
  // comparison fail. "a\r\n\r\n" gives "a" and "": a final CR LF ends the last line and does not
  // start another.
  Lines out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      // An unterminated rest is reported but still kept as a line, so the caller's comparison goes
      // on and shows what the tail held. There is no next position to search from, hence the
      // break.
      ADD_FAILURE() << "no CR LF after the last line: " << text.substr(pos);
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

void expect_lines(const Lines& actual, const Lines& expected) {
  // A different length is a failure of its own but does not stop the loop, which compares the
  // front part both have. The first differing line then shows where a line was added or lost. Line
  // numbers in the message start at 1, unlike indices such as kMenuAt.
  EXPECT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
    EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
}

// Works on its own copy and changes the first line equal to from, not one that merely contains it:
// "cross = Space" hits the [keyboard] binding and leaves "cross = Enter, Space" of [menu] alone.
// If no line is equal, the test fails but goes on with the lines unchanged.
Lines replaced(Lines lines, const std::string& from, const std::string& to) {
  bool found = false;
  for (std::string& l : lines)
    if (l == from && !found) {
      l = to;
      found = true;
    }
  EXPECT_TRUE(found) << from;
  return lines;
}

// Gives a Display one printable form, so that a single EXPECT_EQ covers these fields together and
// a failure shows them side by side. The mode appears as its number (2 is borderless), and fps has
// the stream's usual six significant digits, so 59.94 stays 59.94.
std::string show(const Display& d) {
  std::ostringstream s;
  s << "fps " << d.fps << ", pacing " << d.pacing << ", mode " << static_cast<int>(d.mode) << ", window "
    << d.width << "x" << d.height << ", fullscreen " << d.fs_width << "x" << d.fs_height << "@" << d.fs_hz
    << ", scale " << d.render_scale << ", monitor '" << d.monitor << "'";
  return s.str();
}

// The file names in this note and the next are the first choice, used while no such file exists.
// EarlierCopiesAreNeverOverwritten spells out the numbered names instead.
const std::string kMigratedNote =
    "settings: fps/pacing/fullscreen migrated from the earlier layout (old file kept as "
    "settings.ini.migrated)";
const std::string kImportedNote =
    "settings: keyboard bindings and mouse settings imported from input.ini (renamed to input.ini.migrated)";
const std::string kEarlierNote =
    "settings: keyboard bindings were the earlier defaults: now the current defaults";

// GoogleTest makes a new fixture object for each test, so a test has to write the files it starts
// from. The helpers name files relative to dir_ and default to settings.ini; input.ini and the
// .migrated copies are reached by passing a name. read returns the raw bytes, so line endings take
// part in comparisons.
class SettingsFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "settings.ini"; }
  fs::path beside(const char* name) const { return dir_ / name; }
  void write(const std::string& text, const char* name = "settings.ini") {
    vkx::write_text(dir_ / name, text);
  }
  std::string read(const char* name = "settings.ini") const {
    const std::vector<u8> b = vkx::read_file(dir_ / name);
    return std::string(b.begin(), b.end());
  }
  Ini load(Lines* notes = nullptr) { return vkx::settings::load_or_create(file(), notes); }

  // A further load finds nothing to do: no note, and the file is not even written.
  void expect_second_load_changes_nothing() {
    SCOPED_TRACE("second load");
    const fs::path p = file();
    // A rewrite with equal bytes would pass a comparison of contents, so the file's time is first
    // set back 400 days: a save would bring it to the present. The stamp is read back rather than
    // calculated, because a file system may round the time it stores.
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(24 * 400));
    const fs::file_time_type stamp = fs::last_write_time(p);
    const std::string before = read();
    Lines notes;
    const Ini again = load(&notes);
    EXPECT_EQ(notes, Lines{});
    EXPECT_EQ(read(), before);
    // The document must also print to the file's own bytes, so that saving it again would change
    // nothing.
    EXPECT_EQ(again.text(), before);
    EXPECT_TRUE(fs::last_write_time(p) == stamp);
  }

  TempDir dir_;
};

TEST_F(SettingsFile, MissingFileGetsExactlyTheDefaultText) {
  // The test does not make the config folder, so the load has to create it along with the file.
  const fs::path p = vkx::settings::file_in(dir_.path());
  EXPECT_EQ(p, dir_.path() / "config" / "settings.ini");
  Lines notes;
  const Ini doc = vkx::settings::load_or_create(p, &notes);
  const std::vector<u8> bytes = vkx::read_file(p);
  const std::string text(bytes.begin(), bytes.end());
  expect_lines(lines_of(text), kDefaultLines);
  EXPECT_EQ(doc.text(), text);
  EXPECT_EQ(notes, Lines{"settings: wrote the defaults to " + vkx::utf8_of(p)});

  Lines headers;
  for (const Ini::Line& l : doc.lines())
    if (l.is_header) headers.push_back(l.raw);
  EXPECT_EQ(headers, (Lines{"[display]", "[mouse]", "[keyboard]", "[menu]"}));
  for (const std::string& l : lines_of(text)) EXPECT_LE(l.size(), 100u) << l;

  // The display values come from a new load of the file, not from doc, so this covers the text on
  // disk. The expected 0x0@0 is how fullscreen_mode = desktop reads, and mode 2 is Borderless.
  const Display d = vkx::settings::read_display(Ini::load(p));
  EXPECT_EQ(show(d), "fps 60, pacing auto, mode 2, window 1280x720, fullscreen 0x0@0, scale 100, monitor ''");
}

TEST_F(SettingsFile, EmptyFileGetsTheDefaultText) {
  // The second text is a lone UTF-8 byte order mark: three bytes but no content. It counts as
  // empty and must not survive in front of the first default line.
  for (const char* empty : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(testing::Message() << "size " << std::string(empty).size());
    write(empty);
    Lines notes;
    load(&notes);
    expect_lines(lines_of(read()), kDefaultLines);
    EXPECT_EQ(notes, Lines{"settings: wrote the defaults to " + vkx::utf8_of(file())});
    expect_second_load_changes_nothing();
  }
}

TEST(SettingsDefaults, TextsForTheGame) {
  // The four pieces tile the two sections: kKeyboardHead is indices 35 to 45 and the keyboard text
  // 46 to 83, kMenuHead is 85 to 90 and the menu text 91 to the end. A head followed by its text
  // thus gives the section as the default file has it. The pieces use plain line feeds, while a
  // written file has CR LF.
  EXPECT_EQ(vkx::settings::default_keyboard_text(), join(kDefaultLines, kBindingsAt, kBindingsEnd));
  EXPECT_EQ(vkx::settings::default_menu_text(), join(kDefaultLines, kMenuKeysAt, kDefaultLines.size()));
  EXPECT_EQ(std::string(vkx::settings::kKeyboardHead), join(kDefaultLines, kKeyboardAt, kBindingsAt));
  EXPECT_EQ(std::string(vkx::settings::kMenuHead), join(kDefaultLines, kMenuAt, kMenuKeysAt));
}

TEST(SettingsDisplay, ReadsEachKeyByItsRules) {
  struct Case {
    const char* key;
    const char* value;
    void (*edit)(Display&);  // from the defaults to what the value reads as; null: the defaults
  };
  // Frame rates from 30 to 1000 are taken; 29 and 1000.5 fall back to the default 60 and are not
  // clamped. The codes 0 and -1 come from the words display and uncapped, and the same numbers in
  // the file are refused. Text after a number is ignored, so 144fps reads as 144, but the words
  // must match in case. mode differs from the other keys: an unknown word reads as Windowed, not
  // as the default Borderless.
  const Case cases[] = {
      {"fps", "29", nullptr},
      {"fps", "30", [](Display& d) { d.fps = 30; }},
      {"fps", "1000", [](Display& d) { d.fps = 1000; }},
      {"fps", "1000.5", nullptr},
      {"fps", "59.94", [](Display& d) { d.fps = 59.94; }},
      {"fps", "144fps", [](Display& d) { d.fps = 144; }},
      {"fps", "+120", [](Display& d) { d.fps = 120; }},
      {"fps", "display", [](Display& d) { d.fps = 0; }},
      {"fps", "uncapped", [](Display& d) { d.fps = -1; }},
      {"fps", "Display", nullptr},
      {"fps", "0", nullptr},
      {"fps", "-1", nullptr},
      {"fps", "nan", nullptr},
      {"fps", "fast", nullptr},
      {"fps", "", nullptr},
      {"mode", "fullscreen", [](Display& d) { d.mode = Mode::Fullscreen; }},
      {"mode", "borderless", [](Display& d) { d.mode = Mode::Borderless; }},
      {"mode", "windowed", [](Display& d) { d.mode = Mode::Windowed; }},
      {"mode", "Fullscreen", [](Display& d) { d.mode = Mode::Windowed; }},
      {"mode", "BORDERLESS", [](Display& d) { d.mode = Mode::Windowed; }},
      {"mode", "", [](Display& d) { d.mode = Mode::Windowed; }},
      {"window", "1920x1080",
       [](Display& d) {
         d.width = 1920;
         d.height = 1080;
       }},
      {"window", "640x360",
       [](Display& d) {
         // 640x360 is the smallest size taken, and both sides have to reach it: 800x300 fails by
         // its height and 639x720 by its width. The whole value then reads as the default
         // 1280x720.
         d.width = 640;
         d.height = 360;
       }},
      {"window", "16384x16384",
       [](Display& d) {
         // 16384 is the upper bound, itself included. 16385x720 falls back to the default for both
         // sides, and so does 99999999999x720, whose width does not fit an int.
         d.width = 16384;
         d.height = 16384;
       }},
      {"window", "1280x720@60", nullptr},
      {"window", "1600x900 (big)",
       [](Display& d) {
         d.width = 1600;
         d.height = 900;
       }},
      {"window", "1920x 1080",
       [](Display& d) {
         // A blank may stand after the x but not before it, so 1920 x 1080 is refused. The x must
         // also be lower case.
         d.width = 1920;
         d.height = 1080;
       }},
      {"window", "800x300", nullptr},
      {"window", "639x720", nullptr},
      {"window", "16385x720", nullptr},
      {"window", "1920X1080", nullptr},
      {"window", "1920 x 1080", nullptr},
      {"window", "99999999999x720", nullptr},
      {"window", "1920x", nullptr},
      {"window", "x1080", nullptr},
      {"fullscreen_mode", "desktop", nullptr},
      {"fullscreen_mode", "1920x1080@60",
       [](Display& d) {
         d.fs_width = 1920;
         d.fs_height = 1080;
         d.fs_hz = 60;
       }},
      {"fullscreen_mode", "1920x1080",
       [](Display& d) {
         // Without an @ part the rate stays 0, which fullscreen_text writes back as a size with no
         // @.
         d.fs_width = 1920;
         d.fs_height = 1080;
       }},
      {"fullscreen_mode", "2560x1440@144Hz",
       [](Display& d) {
         d.fs_width = 2560;
         d.fs_height = 1440;
         d.fs_hz = 144;
       }},
      {"fullscreen_mode", "2560x1440@1000",
       [](Display& d) {
         d.fs_width = 2560;
         d.fs_height = 1440;
         d.fs_hz = 1000;
       }},
      {"fullscreen_mode", "2560x1440@1001",
       [](Display& d) {
         // A rate out of range costs the rate alone: 1001 is above the limit of 1000, so the size
         // is kept and fs_hz stays 0. A rate of 0 and an empty one go the same way below. A bad
         // size is different: 320x200@60 and @60 drop the whole value.
         d.fs_width = 2560;
         d.fs_height = 1440;
       }},
      {"fullscreen_mode", "2560x1440@0",
       [](Display& d) {
         d.fs_width = 2560;
         d.fs_height = 1440;
       }},
      {"fullscreen_mode", "2560x1440@",
       [](Display& d) {
         d.fs_width = 2560;
         d.fs_height = 1440;
       }},
      {"fullscreen_mode", "320x200@60", nullptr},
      {"fullscreen_mode", "1920x100000@60", nullptr},
      {"fullscreen_mode", "@60", nullptr},
      {"render_scale", "250", nullptr},
      {"render_scale", "50", [](Display& d) { d.render_scale = 50; }},
      {"render_scale", "200", [](Display& d) { d.render_scale = 200; }},
      {"render_scale", "49", nullptr},
      {"render_scale", "201", nullptr},
      {"render_scale", "150%", [](Display& d) { d.render_scale = 150; }},
      {"render_scale", "75.5", [](Display& d) { d.render_scale = 75; }},
      {"render_scale", "full", nullptr},
      {"pacing", "clock", [](Display& d) { d.pacing = "clock"; }},
      {"pacing", "display", [](Display& d) { d.pacing = "display"; }},
      {"pacing", "auto", nullptr},
      {"pacing", "Clock", nullptr},
      {"pacing", "vsync", nullptr},
      {"monitor", "\\\\.\\DISPLAY2", [](Display& d) { d.monitor = "\\\\.\\DISPLAY2"; }},
  };
  const Ini defaults = Ini::parse(join(kDefaultLines));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " = " << c.value);
    // Each case edits a fresh copy of the parsed defaults, so a value from one case cannot reach
    // the next. expected likewise starts from Display{}, and a null edit leaves it there.
    Ini ini = defaults;
    ini.set("display", c.key, c.value);
    Display expected;
    if (c.edit) c.edit(expected);
    EXPECT_EQ(show(vkx::settings::read_display(ini)), show(expected));
  }
}

TEST(SettingsDisplay, MissingKeysReadAsDefaultsButWindowed) {
  Display expected;
  // An absent mode reads as Windowed, although Display{} and a new settings file say borderless.
  // The other absent keys read as Display{} has them, so this is the one field to change in
  // expected.
  expected.mode = Mode::Windowed;
  EXPECT_EQ(show(vkx::settings::read_display(Ini())), show(expected));
  // The mode here belongs to [mouse] and must not be taken for the display's, so nothing but fps
  // moves away from the first expectation.
  const Ini no_mode = Ini::parse("[display]\nfps = 120\n[mouse]\nmode = fullscreen\n");
  expected.fps = 120;
  EXPECT_EQ(show(vkx::settings::read_display(no_mode)), show(expected));
  EXPECT_EQ(Display{}.mode, Mode::Borderless);
}

TEST(SettingsDisplay, WrittenForms) {
  // Negative rates give uncapped and 0 gives display. A rate very near a whole number is written
  // as that number, so 143.9999999 becomes 144. Others get two decimals: 30.5 becomes 30.50, and
  // 60.004, not near enough for the whole-number form, rounds to 60.00.
  const std::pair<double, const char*> fps[] = {
      {-1, "uncapped"}, {-5, "uncapped"}, {0, "display"},       {60, "60"},        {1000, "1000"},
      {59.94, "59.94"}, {30.5, "30.50"},  {143.9999999, "144"}, {60.004, "60.00"}, {29.97, "29.97"},
  };
  for (const auto& [value, text] : fps) EXPECT_EQ(vkx::settings::fps_text(value), text) << value;

  struct Mode3 {
    int w, h, hz;
    const char* text;
  };
  // Width 0 means desktop whatever the other fields hold, so 0, 1080, 60 writes neither size nor
  // rate. With a width, a rate of 0 leaves out the @ part.
  const Mode3 modes[] = {{0, 0, 0, "desktop"},
                         {1920, 1080, 0, "1920x1080"},
                         {1920, 1080, 144, "1920x1080@144"},
                         {0, 1080, 60, "desktop"}};
  for (const Mode3& m : modes) {
    Display d;
    d.fs_width = m.w;
    d.fs_height = m.h;
    d.fs_hz = m.hz;
    EXPECT_EQ(vkx::settings::fullscreen_text(d), m.text);
  }

  EXPECT_EQ(vkx::settings::mode_name(Mode::Windowed), "windowed");
  EXPECT_EQ(vkx::settings::mode_name(Mode::Fullscreen), "fullscreen");
  EXPECT_EQ(vkx::settings::mode_name(Mode::Borderless), "borderless");
  // The numbers are pinned because show prints them: the "mode 2" expected for a new file means
  // Borderless as long as this order holds.
  EXPECT_EQ(static_cast<int>(Mode::Windowed), 0);
  EXPECT_EQ(static_cast<int>(Mode::Fullscreen), 1);
  EXPECT_EQ(static_cast<int>(Mode::Borderless), 2);
}

TEST(SettingsDisplay, WriteDisplaySetsTheSevenKeysInPlace) {
  const Ini defaults = Ini::parse(join(kDefaultLines));
  Ini same = defaults;
  // Writing values that are already there must leave their lines alone, also that of monitor,
  // which ends at the = with no blank after it.
  vkx::settings::write_display(same, Display{});
  EXPECT_EQ(same.text(), defaults.text());  // the defaults are already there, byte for byte

  // Seven keys hold these ten fields: window takes two of them and fullscreen_mode three. With
  // fs_hz 0 the latter is written as 2560x1440, without a rate, and still reads back equal.
  const Display d{.fps = 59.94,
                  .pacing = "clock",
                  .mode = Mode::Fullscreen,
                  .width = 1920,
                  .height = 1080,
                  .fs_width = 2560,
                  .fs_height = 1440,
                  .fs_hz = 0,
                  .render_scale = 150,
                  .monitor = "\\\\.\\DISPLAY2"};
  Ini ini = defaults;
  vkx::settings::write_display(ini, d);
  Lines expected = kDefaultLines;
  expected = replaced(expected, "fps = 60", "fps = 59.94");
  expected = replaced(expected, "mode = borderless", "mode = fullscreen");
  expected = replaced(expected, "window = 1280x720", "window = 1920x1080");
  expected = replaced(expected, "fullscreen_mode = desktop", "fullscreen_mode = 2560x1440");
  expected = replaced(expected, "monitor =", "monitor = \\\\.\\DISPLAY2");
  expected = replaced(expected, "render_scale = 100", "render_scale = 150");
  expected = replaced(expected, "pacing = auto", "pacing = clock");
  expect_lines(lines_of(ini.text()), expected);
  EXPECT_EQ(show(vkx::settings::read_display(ini)), show(d));

  // Into a document without [display]: the keys in their written order.
  Ini bare;
  Display uncapped;
  uncapped.fps = -1;
  uncapped.fs_width = 1920;
  uncapped.fs_height = 1080;
  uncapped.fs_hz = 60;
  vkx::settings::write_display(bare, uncapped);
  // Added keys follow the order in which write_display sets them, which is not that of the default
  // file: pacing is second here and last there. An empty value added this way is written with a
  // blank after the =, unlike the monitor line of the default text.
  EXPECT_EQ(bare.text(),
            "[display]\r\nfps = uncapped\r\npacing = auto\r\nmode = borderless\r\nwindow = 1280x720\r\n"
            "fullscreen_mode = 1920x1080@60\r\nrender_scale = 100\r\nmonitor = \r\n");
}

TEST(SettingsTables, FrameRatesAndWindowSizes) {
  const auto& fps = vkx::settings::fps_choices();
  // ASSERT rather than EXPECT, because the loop runs over the returned table and indexes the six
  // expected entries: a longer table would read past them. The window sizes below need the same.
  ASSERT_EQ(fps.size(), 6u);
  const std::pair<double, const char*> want[] = {
      {30, "30"}, {60, "60"}, {120, "120"}, {144, "144"}, {0, "Display refresh rate"}, {-1, "Uncapped"}};
  for (std::size_t i = 0; i < fps.size(); ++i) {
    EXPECT_EQ(fps[i].fps, want[i].first);
    EXPECT_EQ(fps[i].label, want[i].second);
  }
  const auto& sizes = vkx::settings::window_sizes();
  const std::pair<int, int> want_sizes[] = {{1280, 720},  {1600, 900},  {1920, 1080},
                                            {2560, 1440}, {3200, 1800}, {3840, 2160}};
  ASSERT_EQ(sizes.size(), 6u);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i].w, want_sizes[i].first);
    EXPECT_EQ(sizes[i].h, want_sizes[i].second);
  }
  // A second call must give the same object, so a caller may keep the reference or a pointer into
  // the table.
  EXPECT_EQ(&vkx::settings::fps_choices(), &fps);
  EXPECT_EQ(&vkx::settings::window_sizes(), &sizes);
  EXPECT_EQ(vkx::settings::kRenderScaleMin, 50);
  EXPECT_EQ(vkx::settings::kRenderScaleMax, 200);
  EXPECT_EQ(vkx::settings::kFpsUncapped, -1);
}

TEST_F(SettingsFile, EarlierLayoutBecomesAFreshFile) {
  struct Case {
    const char* old_keys;
    const char* fps;
    const char* pacing;
    const char* mode;
  };
  // The earlier layout has its keys ahead of the first section and no [display]. fullscreen =
  // true, 1, yes or on becomes borderless, and a comment after the value does no harm; True with a
  // capital is not recognised and gives windowed. Without a fullscreen key the result is windowed
  // too, as in the last case, although a new file would say borderless. An absent fps or pacing
  // gets the default 60 or auto.
  const Case cases[] = {
      {"fps = 120\npacing = clock\nfullscreen = true\n", "120", "clock", "borderless"},
      {"fullscreen = 1\nfps = 30\n", "30", "auto", "borderless"},
      {"fullscreen = yes\n", "60", "auto", "borderless"},
      {"fullscreen = on # was set by hand\n", "60", "auto", "borderless"},
      {"fullscreen = True\npacing = display\n", "60", "display", "windowed"},
      {"fullscreen = false\nfps = 144\n", "144", "auto", "windowed"},
      {"fps = 60\n", "60", "auto", "windowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_keys);
    const std::string old_text =
        std::string("# settings of the port\n") + c.old_keys + "\n[extra]\nfoo = bar\n";
    write(old_text);
    Lines notes;
    load(&notes);
    // The expected file starts from the default text, not from the old one, so the comment at the
    // top of the old file does not come along. It lives on in the kept copy.
    Lines expected = replaced(kDefaultLines, "fps = 60", std::string("fps = ") + c.fps);
    expected = replaced(expected, "pacing = auto", std::string("pacing = ") + c.pacing);
    expected = replaced(expected, "mode = borderless", std::string("mode = ") + c.mode);
    // The player's own section comes along, after the default ones.
    for (const char* line : {"", "[extra]", "foo = bar"}) expected.push_back(line);
    expect_lines(lines_of(read()), expected);
    EXPECT_EQ(notes, Lines{kMigratedNote});
    EXPECT_EQ(read("settings.ini.migrated"), old_text);  // as it was, line feeds and all
    expect_second_load_changes_nothing();
    // The copy must go before the next case: with settings.ini.migrated still there, the next copy
    // would be named settings.ini.migrated.2 and the note would differ.
    fs::remove(beside("settings.ini.migrated"));
  }
}

TEST_F(SettingsFile, TopLevelKeysBesideADisplaySectionAreNotTheEarlierLayout) {
  const std::string text = join(kDefaultLines, "\r\n");
  // The [display] section decides the matter: while it is there, the loose fullscreen line in
  // front is no reason to migrate and stays in the file as it was. The sections and controls are
  // complete, so the load has nothing to add either.
  write("fullscreen = true\r\n" + text);
  Lines notes;
  const Ini doc = load(&notes);
  EXPECT_EQ(notes, Lines{});
  EXPECT_EQ(read(), "fullscreen = true\r\n" + text);
  EXPECT_FALSE(fs::exists(beside("settings.ini.migrated")));
  EXPECT_EQ(doc.get("display", "mode"), "borderless");
}

TEST_F(SettingsFile, InputIniIsImported) {
  // Bindings in input.ini stand ahead of the first section, with no [keyboard] header. Names match
  // whatever their case and are written in lower case: Cross = Space, Enter becomes cross = Space,
  // Enter, and l2=Mouse1 gets the usual blanks around the =.
  const std::string input =
      "# my keys\nCross = Space, Enter\nl2=Mouse1\n\n[mouse]\nmode = camera\n"
      "Sensitivity_X = 2.5\ninvert_y = true\n";
  write(input, "input.ini");
  Lines notes;
  load(&notes);
  // The imported bindings take the place of the whole default block, its comments included:
  // indices 46 to 83 give way to two lines, and this load does not fill in the other controls. The
  // [mouse] values are instead set one by one in the default lines, so sensitivity_y stays at 1.0.
  Lines expected = slice(kDefaultLines, 0, kBindingsAt);
  expected.push_back("cross = Space, Enter");
  expected.push_back("l2 = Mouse1");
  for (std::size_t i = kBindingsEnd; i < kDefaultLines.size(); ++i) expected.push_back(kDefaultLines[i]);
  expected = replaced(expected, "mode = stick", "mode = camera");
  expected = replaced(expected, "sensitivity_x = 1.0", "sensitivity_x = 2.5");
  expected = replaced(expected, "invert_y = false", "invert_y = true");
  expect_lines(lines_of(read()), expected);
  EXPECT_EQ(notes, (Lines{"settings: wrote the defaults to " + vkx::utf8_of(file()), kImportedNote}));
  EXPECT_FALSE(fs::exists(beside("input.ini")));
  EXPECT_EQ(read("input.ini.migrated"), input);
}

TEST_F(SettingsFile, InputIniWithOnlyMouseKeepsTheDefaultBindings) {
  // With no binding ahead of [Mouse] there is nothing to put in place of the default block, so it
  // stays whole. Otherwise a file that sets just the mouse would leave the player without keys. It
  // still counts as imported and is renamed.
  write("[Mouse]\nmode = camera\n", "input.ini");
  load();
  expect_lines(lines_of(read()), replaced(kDefaultLines, "mode = stick", "mode = camera"));
  EXPECT_TRUE(fs::exists(beside("input.ini.migrated")));
}

TEST_F(SettingsFile, InputIniAlongsideTheEarlierLayout) {
  write("fps = 30\nfullscreen = on\n");
  write("triangle = X\n", "input.ini");
  Lines notes;
  load(&notes);
  // Both steps run in one load, the layout first, and the notes follow that order. There is no
  // note of written defaults, since a settings file was already there.
  EXPECT_EQ(notes, (Lines{kMigratedNote, kImportedNote}));
  const Ini doc = Ini::load(file());
  EXPECT_EQ(doc.get("display", "fps"), "30");
  EXPECT_EQ(doc.get("display", "mode"), "borderless");
  // entries gives the whole section, so this also shows that no default binding remains beside the
  // imported one.
  EXPECT_EQ(doc.entries("keyboard"), (std::vector<std::pair<std::string, std::string>>{{"triangle", "X"}}));
  EXPECT_EQ(read("settings.ini.migrated"), "fps = 30\nfullscreen = on\n");
  EXPECT_EQ(read("input.ini.migrated"), "triangle = X\n");
}

TEST_F(SettingsFile, UnreadableInputIniLeavesTheDefaults) {
  fs::create_directory(beside("input.ini"));  // a folder of that name cannot be read as a file
  Lines notes;
  load(&notes);
  expect_lines(lines_of(read()), kDefaultLines);
  // The failed read is noted before the defaults are reported, and the load goes on as if there
  // were no input.ini. The folder keeps its name, because the rename belongs to an import that
  // worked.
  EXPECT_EQ(notes,
            (Lines{"settings: input.ini not imported: cannot read " + vkx::utf8_of(beside("input.ini")),
                   "settings: wrote the defaults to " + vkx::utf8_of(file())}));
  EXPECT_TRUE(fs::is_directory(beside("input.ini")));
  EXPECT_FALSE(fs::exists(beside("input.ini.migrated")));
}

TEST_F(SettingsFile, FailedSaveIsANoteAndKeepsInputIni) {
  const fs::path folder = dir_ / "read-only";
  fs::create_directory(folder);
  std::ofstream(folder / "input.ini", std::ios::binary) << "cross = K\n";
  // From here on a save into this folder is refused with the message expected below, so the
  // failure does not depend on the system's own permissions.
  vkx::add_protected_root(folder);
  const fs::path p = folder / "settings.ini";
  Lines notes;
  const Ini doc = vkx::settings::load_or_create(p, &notes);
  // The rename of input.ini has to wait for a successful save. Done earlier, it would leave the
  // bindings neither in a settings file nor where the next load looks for them. As it has not
  // happened, there is no import note either.
  EXPECT_EQ(notes, (Lines{"settings: wrote the defaults to " + vkx::utf8_of(p),
                          "settings: not saved: refusing to write inside protected read-only tree: " +
                              vkx::utf8_of(p)}));
  EXPECT_EQ(doc.get("keyboard", "cross"), "K");  // the document is still there to use
  EXPECT_FALSE(fs::exists(p));
  // The bindings are imported again once the file can be saved.
  EXPECT_TRUE(fs::exists(folder / "input.ini"));
  EXPECT_FALSE(fs::exists(folder / "input.ini.migrated"));
}

TEST_F(SettingsFile, ReadErrorOfTheFileReachesTheCaller) {
  // A settings.ini that cannot be read is an error for the caller, unlike such an input.ini, which
  // costs a note. Nothing is put in its place.
  fs::create_directory(file());
  EXPECT_THROW(load(), std::runtime_error);
  try {
    // Loaded a second time because EXPECT_THROW checks the type but does not hand over the
    // exception whose text is compared here.
    load();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + vkx::utf8_of(file()));
  }
}

TEST_F(SettingsFile, FileThatLostItsDisplayHeaderKeepsEverySection) {
  // The player's file: every section changed, and a section of their own; then the [display]
  // header is lost, so its keys stand before the first section.
  Lines mine = replaced(kDefaultLines, "fps = 60", "fps = 30");
  mine = replaced(mine, "mode = borderless", "mode = fullscreen");
  mine = replaced(mine, "window = 1280x720", "window = 1920x1080");
  mine = replaced(mine, "mode = stick", "mode = camera");
  mine = replaced(mine, "cross = Space", "cross = K, Mouse5");
  mine = replaced(mine, "cross = Enter, Space", "cross = Enter");
  for (const char* line : {"", "[mine]", "# a note of my own", "x = 1"}) mine.push_back(line);
  // A comment takes the header's place, so the display keys now stand outside any section, which
  // makes the file look like the earlier layout although its other sections are current. Its mode
  // key must then be carried over as it is: no fullscreen key is there to derive one from, and
  // that rule would give windowed.
  const Lines lost = replaced(mine, "[display]", "# (the header was here)");
  const std::string old_text = join(lost, "\r\n");
  write(old_text);

  Lines notes;
  const Ini doc = load(&notes);
  EXPECT_EQ(notes, Lines{kMigratedNote});
  // Everything as the player had it, with the display block under its header again.
  expect_lines(lines_of(read()), mine);
  EXPECT_EQ(read("settings.ini.migrated"), old_text);
  EXPECT_EQ(doc.get("display", "mode"), "fullscreen");
  EXPECT_EQ(doc.get("keyboard", "cross"), "K, Mouse5");
  EXPECT_EQ(doc.get("mine", "x"), "1");
  expect_second_load_changes_nothing();
}

TEST_F(SettingsFile, EarlierLayoutKeepsItsSectionsAndCompletesThem) {
  // The oldest layout beside sections of the player's: their [keyboard] is completed as a
  // current file's is, [mouse] stays, and input.ini adds nothing to either.
  write("fps = 30\nfullscreen = true\n\n[Mouse]\nmode = camera\n\n[keyboard]\ncross = K\n");
  write("cross = Space\n[mouse]\nmode = stick\n", "input.ini");
  Lines notes;
  const Ini doc = load(&notes);
  EXPECT_EQ(notes, Lines{kMigratedNote});
  EXPECT_EQ(doc.get("display", "fps"), "30");
  EXPECT_EQ(doc.get("display", "mode"), "borderless");
  EXPECT_EQ(doc.get("mouse", "mode"), "camera");
  EXPECT_FALSE(doc.get("mouse", "invert_x")) << "a kept section is the player's as it was";
  EXPECT_EQ(doc.get("keyboard", "cross"), "K");
  EXPECT_EQ(doc.get("keyboard", "l2"), "Mouse1") << "controls added since get their defaults";
  // The old file has no [menu] at all, so it arrives with its 13 default keys. [mouse] counts as
  // present under the name [Mouse], whatever the case, and therefore gets no key added.
  EXPECT_EQ(doc.entries("menu").size(), 13u);
  EXPECT_TRUE(fs::exists(beside("input.ini"))) << "nothing of input.ini was used";
  EXPECT_EQ(Ini::load(file()).text(), doc.text());
  expect_second_load_changes_nothing();
}

TEST_F(SettingsFile, EarlierCopiesAreNeverOverwritten) {
  // Free names are looked for separately for the two files: .migrated and .migrated.2 are taken
  // for settings.ini, so its copy becomes .3, while input.ini has one earlier copy and gets .2.
  // The notes must give the names really used, which is why kMigratedNote and kImportedNote do not
  // fit here.
  write("first copy", "settings.ini.migrated");
  write("second copy", "settings.ini.migrated.2");
  write("earlier input", "input.ini.migrated");
  const std::string old_text = "fps = 120\n";
  write(old_text);
  write("triangle = X\n", "input.ini");
  Lines notes;
  load(&notes);
  EXPECT_EQ(notes,
            (Lines{"settings: fps/pacing/fullscreen migrated from the earlier layout (old file kept as "
                   "settings.ini.migrated.3)",
                   "settings: keyboard bindings and mouse settings imported from input.ini (renamed to "
                   "input.ini.migrated.2)"}));
  EXPECT_EQ(read("settings.ini.migrated"), "first copy");
  EXPECT_EQ(read("settings.ini.migrated.2"), "second copy");
  EXPECT_EQ(read("settings.ini.migrated.3"), old_text);
  EXPECT_EQ(read("input.ini.migrated"), "earlier input");
  EXPECT_EQ(read("input.ini.migrated.2"), "triangle = X\n");
  EXPECT_FALSE(fs::exists(beside("input.ini")));
}

TEST_F(SettingsFile, InputIniValuesComeBackAsTheyWere) {
  // A value may start with "#" (right after the "=") or "[", or hold "#" inside: each binding
  // comes back as it was, and so do the ones after it.
  write("cross =#1, Space\ncircle = [C]\nl1 = a#b\nsquare = [\n[x = Shift\nr1 = E\n"
        "[mouse]\nmode =#camera\ninvert_x = true\n",
        "input.ini");
  Lines notes;
  const Ini doc = load(&notes);
  // The order of the pairs is part of the comparison. An opening bracket alone does not make a
  // header: without a closing one the line is a binding named [x, and r1 after it still belongs to
  // the bindings.
  const std::vector<std::pair<std::string, std::string>> bindings = {
      {"cross", "#1, Space"}, {"circle", "[C]"}, {"l1", "a#b"}, {"square", "["}, {"[x", "Shift"}, {"r1", "E"}};
  EXPECT_EQ(doc.entries("keyboard"), bindings);
  EXPECT_EQ(Ini::load(file()).entries("keyboard"), bindings);
  // A [mouse] value that no line written by the document can hold keeps its default, alone.
  EXPECT_EQ(doc.get("mouse", "mode"), "stick");
  EXPECT_EQ(doc.get("mouse", "invert_x"), "true");
  // The refused value is noted first, ahead of the written defaults, and the import is still
  // reported as done: one value left behind does not keep input.ini from being renamed.
  EXPECT_EQ(notes, (Lines{"settings: [mouse] mode not carried over: the file cannot hold its value",
                          "settings: wrote the defaults to " + vkx::utf8_of(file()), kImportedNote}));
  EXPECT_EQ(Ini::load(file()).text(), doc.text());
}

TEST_F(SettingsFile, InputIniMouseKeyThatNoLineCanHoldCostsThatKeyOnly) {
  // A carriage return inside a name: the plain reading keeps it, no line written can hold it.
  // In a value too: each costs that key only, and the note names what could not be held.
  write("[mouse]\nmo\rde = camera\ninvert_x = true\nsensitivity_x = 2\r5\ninvert_y = true\n", "input.ini");
  Lines notes;
  const Ini doc = load(&notes);
  EXPECT_EQ(doc.get("mouse", "mode"), "stick");
  EXPECT_EQ(doc.get("mouse", "sensitivity_x"), "1.0");
  EXPECT_EQ(doc.get("mouse", "invert_x"), "true");
  EXPECT_EQ(doc.get("mouse", "invert_y"), "true");
  // The note tells which half could not be held: the name in the first case, the value in the
  // second. The name is quoted as it was read, so the note contains the carriage return itself.
  EXPECT_EQ(notes, (Lines{"settings: [mouse] mo\rde not carried over: the file cannot hold its name",
                          "settings: [mouse] sensitivity_x not carried over: the file cannot hold its value",
                          "settings: wrote the defaults to " + vkx::utf8_of(file()), kImportedNote}));
  EXPECT_EQ(Ini::load(file()).text(), doc.text());
}

TEST_F(SettingsFile, ReadOnlyFileIsLeftAsItIs) {
  write("[display]\r\nfps = 30\r\n");  // lacks sections: a load would complete and save it
  const std::string before = read();
  // All three write bits go, since a platform with a single read-only flag may set it just when
  // none of them is left.
  fs::permissions(file(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const fs::perms marked = fs::status(file()).permissions();
  // Stops the test if the mark did not take, since the refusals below would then have no cause.
  ASSERT_EQ(marked & fs::perms::owner_write, fs::perms::none);
  const std::string reason = "read-only file: " + vkx::utf8_of(file());

  Lines notes;
  const Ini doc = load(&notes);
  // A load turns the refusal into a note and still returns its document, whereas edit and save
  // below throw the same reason: their callers asked for something to be stored.
  EXPECT_EQ(notes, Lines{"settings: not saved: " + reason});
  EXPECT_TRUE(doc.has_section("menu")) << "the completed document is still there to use";
  EXPECT_EQ(test_support::error_of([&] {
              vkx::settings::edit(file(), [](Ini& ini) { ini.set("display", "fps", "60"); });
            }),
            reason);
  EXPECT_EQ(test_support::error_of([&] { vkx::settings::save(doc, file()); }), reason);
  EXPECT_EQ(read(), before);
  EXPECT_EQ(fs::status(file()).permissions(), marked);
  // One entry means that the refused saves left no temporary file beside settings.ini.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);
  vkx::settings::edit(file(), [](Ini& ini) { ini.set("display", "fps", "60"); });
  EXPECT_EQ(Ini::load(file()).get("display", "fps"), "60");
}

TEST_F(SettingsFile, EditLoadsChangesAndSaves) {
  Lines notes;
  // There is no file yet: the load inside edit supplies the default document, the change goes into
  // it, and the returned document has the text that was saved.
  const Ini saved = vkx::settings::edit(file(), [](Ini& ini) { ini.set("display", "fps", "120"); }, &notes);
  EXPECT_EQ(notes, Lines{"settings: wrote the defaults to " + vkx::utf8_of(file())});
  expect_lines(lines_of(read()), replaced(kDefaultLines, "fps = 60", "fps = 120"));
  EXPECT_EQ(saved.text(), read());
  // A change that fails saves nothing and leaves the lock free for the next one.
  const std::string before = read();
  // The exception has to pass through edit with its text intact, and the lock has to be given back
  // on the way, or the edit after it would find it held.
  EXPECT_EQ(test_support::error_of([&] {
              vkx::settings::edit(file(), [](Ini&) { throw std::runtime_error("no change"); });
            }),
            "no change");
  EXPECT_EQ(read(), before);
  vkx::settings::edit(file(), [](Ini& ini) { ini.set("display", "mode", "windowed"); });
  EXPECT_EQ(Ini::load(file()).get("display", "mode"), "windowed");
}

TEST_F(SettingsFile, HeldLockKeepsOthersWaiting) {
  // held and release pass the turn between the threads: the holder reports that it has the lock,
  // the test thread tries to get it, then lets the holder finish.
  std::atomic<bool> held{false}, release{false};
  std::atomic<bool> untouched{false};
  std::thread holder([&] {
    const vkx::FileLock lock(file());
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still inside the lock: nobody else can have written the file yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The 200 ms before this give the test thread time to reach load_or_create, so a load that
    // ignored the lock would have made the file by now.
    untouched = !fs::exists(file());
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A lock with a limit of 50 ms gives up with an error. The holder cannot let go meanwhile, as
  // release is set after this check.
  EXPECT_EQ(test_support::error_of([&] { vkx::FileLock(file(), std::chrono::milliseconds(50)); }),
            "cannot lock " + vkx::utf8_of(file()));
  release = true;
  // A load waits for the holder, then writes the defaults.
  Lines notes;
  vkx::settings::load_or_create(file(), &notes);
  // untouched is set by the holder's thread, so its final value is read after the join.
  holder.join();
  EXPECT_TRUE(untouched) << "the file was written while another held the lock";
  EXPECT_EQ(notes, Lines{"settings: wrote the defaults to " + vkx::utf8_of(file())});
  expect_lines(lines_of(read()), kDefaultLines);
}

TEST_F(SettingsFile, ConcurrentEditsOfDifferentKeysAreAllKept) {
  // The file is made beforehand, so both writers start from the complete defaults and the expected
  // text can be built from kDefaultLines.
  vkx::settings::load_or_create(file());
  constexpr int kEdits = 200;
  // Each writer sets its own key to 0, 1, 2, ... and finds its previous value still there at
  // every load: no save of the other writer went over one of its changes.
  auto writer = [&](const char* key, std::string* failure) {
    // An exception that left a thread function would end the whole test program, so it is turned
    // into the failure text.
    try {
      for (int i = 0; i < kEdits; ++i) {
        vkx::settings::edit(file(), [&](Ini& ini) {
          const std::string before = ini.get_or("display", key, "");
          // The first edit finds the default value, so the check starts at i = 1: before edit 5
          // the key must read 4. Asking failure->empty() keeps the first mismatch, as later ones
          // may follow from it.
          if (i > 0 && before != std::to_string(i - 1) && failure->empty())
            *failure = std::string(key) + " was " + before + " before edit " + std::to_string(i);
          ini.set("display", key, std::to_string(i));
        });
      }
    } catch (const std::exception& e) {
      *failure = e.what();
    }
  };
  // Each writer gets a string of its own, and the test reads them after both joins, so they need
  // no lock.
  std::string a, b;
  std::thread one(writer, "fps", &a), two(writer, "render_scale", &b);
  one.join();
  two.join();
  EXPECT_EQ(a, "");
  EXPECT_EQ(b, "");
  // 200 edits count from 0, so both keys end at 199. If the last save of one writer had worked
  // from an outdated copy, the other key would be behind.
  Lines expected = replaced(kDefaultLines, "fps = 60", "fps = " + std::to_string(kEdits - 1));
  expected = replaced(expected, "render_scale = 100", "render_scale = " + std::to_string(kEdits - 1));
  expect_lines(lines_of(read()), expected);
  // After 400 edits from two threads, settings.ini must be alone in the folder, with no temporary
  // or lock file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST(FileLock, EachWriterHasItsOwnTemporaryFile) {
  const fs::path target = fs::path("folder") / "settings.ini";
  // The folder need not exist, as this works out a name and opens nothing. The temporary file lies
  // in the target's own folder, with the target's full name in front and .tmp at the end.
  const fs::path mine = vkx::temp_path(target);
  EXPECT_EQ(vkx::temp_path(target), mine) << "the same thread finds its own again";
  EXPECT_EQ(mine.parent_path(), target.parent_path());
  EXPECT_TRUE(mine.filename().string().starts_with("settings.ini.")) << mine;
  EXPECT_EQ(mine.extension(), ".tmp");
  fs::path other;
  // The thread is joined within this statement, so other is set before the comparison. Different
  // names keep two threads from writing into one temporary file.
  std::thread([&] { other = vkx::temp_path(target); }).join();
  EXPECT_NE(other, mine);
}

// A current file whose [keyboard] holds the given bindings, with sections on both sides.
std::string file_with_keyboard(const std::string& header, const std::string& bindings) {
  // [mouse] and [menu] are there, though nearly empty, so a load has no section to add, and their
  // values show whether the neighbours were touched. The bindings passed in end with CR LF, so the
  // one after them makes the blank line before [mouse].
  return "# mine\r\n[display]\r\nfps = 144\r\n\r\n" + header + "\r\n# my note\r\n" + bindings +
         "\r\n[mouse]\r\nmode = camera\r\n\r\n[menu]\r\ncross = Enter\r\n";
}

TEST_F(SettingsFile, EarlierDefaultBindingsBecomeTheCurrentOnes) {
  struct Case {
    const char* name;
    const char* header;
    const char* bindings;
  };
  // Two earlier sets of defaults are recognised: the first and third case hold one, the second and
  // fourth the other. Order, case and blanks do not count, so RIGHT = right equals right = Right.
  // The last case lacks lstick_up and matches only once that control has been added back, so the
  // completion must come before a comparison.
  const Case cases[] = {
      {"0.1 and 0.2, another order, case and spacing", "[keyboard]",
       "RIGHT = right\r\nleft=Left\r\ndown = Down\r\nup = Up\r\nselect = tab\r\nstart = ESCAPE\r\nr3 = C\r\n"
       "circle = F , Mouse3 ,Backspace\r\nl3 = Ctrl,Mouse4\r\nsquare = Mouse2\r\ncross = mouse1, enter\r\n"
       "l1 = Q, WheelDown\r\ntriangle = E\r\nr1 = R,\tWheelUp\r\nr2 = Shift\r\nl2 = Space\r\n"
       "rstick_right = Num6\r\nrstick_left = Num4\r\nRSTICK_DOWN=num5,num2\r\nrstick_up = Num8\r\n"
       "lstick_right = D\r\nlstick_left = A\r\nlstick_down = S\r\nlstick_up = W\r\n"},
      {"the previous layout", "[Keyboard]",
       "purge_shoulder_weapon =\r\npurge_left_weapon=\r\npurge_right_weapon =\r\nlstick_up = W\r\n"
       "lstick_down = S\r\nlstick_left = A\r\nlstick_right = D\r\nrstick_up = I, Num8\r\nrstick_down = K, "
       "Num5\r\n"
       "rstick_left = J, Num4\r\nrstick_right = L, Num6\r\nl2 = Space\r\nr2 = Shift\r\nr1 = E\r\n"
       "triangle = Ctrl\r\nl1 = Q\r\ncross = Mouse2\r\nsquare = Mouse1\r\nl3 = Mouse3\r\ncircle = C\r\n"
       "r3 = V\r\nstart = Tab, Escape\r\nselect = Enter\r\nup = Up\r\ndown = Down\r\nleft = Left\r\n"
       "right = Right\r\n"},
      {"an indented header with spaces inside", "  [ KEYBOARD ]\t",
       "lstick_up = W\r\nlstick_down = S\r\nlstick_left = A\r\nlstick_right = D\r\nrstick_up = Num8\r\n"
       "rstick_down = Num5, Num2\r\nrstick_left = Num4\r\nrstick_right = Num6\r\nl2 = Space\r\nr2 = Shift\r\n"
       "r1 = R, WheelUp\r\ntriangle = E\r\nl1 = Q, WheelDown\r\ncross = Mouse1, Enter\r\nsquare = Mouse2\r\n"
       "l3 = Ctrl, Mouse4\r\ncircle = F, Mouse3, Backspace\r\nr3 = C\r\nstart = Escape\r\nselect = Tab\r\n"
       "up = Up\r\ndown = Down\r\nleft = Left\r\nright = Right\r\n"},
      // The control added back (its default W is free) makes them the previous defaults.
      {"the previous layout less a line", "[keyboard]",
       "lstick_down = S\r\nlstick_left = A\r\nlstick_right = D\r\nrstick_up = I, Num8\r\n"
       "rstick_down = K, Num5\r\nrstick_left = J, Num4\r\nrstick_right = L, Num6\r\nl2 = Space\r\n"
       "r2 = Shift\r\nr1 = E\r\ntriangle = Ctrl\r\nl1 = Q\r\ncross = Mouse2\r\nsquare = Mouse1\r\n"
       "l3 = Mouse3\r\ncircle = C\r\nr3 = V\r\nstart = Tab, Escape\r\nselect = Enter\r\nup = Up\r\n"
       "down = Down\r\nleft = Left\r\nright = Right\r\npurge_right_weapon =\r\npurge_left_weapon =\r\n"
       "purge_shoulder_weapon =\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(file_with_keyboard(c.header, c.bindings));
    Lines notes;
    load(&notes);
    Lines expected = {"# mine", "[display]", "fps = 144", ""};
    // The whole section is exchanged, from its header to its last binding, so "# my note" inside
    // it goes and the current notes come in. Lines outside stay as they were, also [menu], which
    // is not given its other twelve keys.
    for (std::size_t i = kKeyboardAt; i < kBindingsEnd; ++i) expected.push_back(kDefaultLines[i]);
    for (const char* l : {"", "[mouse]", "mode = camera", "", "[menu]", "cross = Enter"})
      expected.push_back(l);
    expect_lines(lines_of(read()), expected);
    EXPECT_EQ(notes, Lines{kEarlierNote});
    expect_second_load_changes_nothing();
  }
}

TEST_F(SettingsFile, BindingsThePlayerChangedStay) {
  struct Case {
    const char* name;
    std::string bindings;
    Lines added;  // what the completion of new controls appends
  };
  const std::string old_bindings(vkx::settings::kOldKeyboardDefaults);
  std::string one_changed = old_bindings;
  // 6 is the length of "r3 = C", and 13 below that of "select = Tab" with its line feed. If the
  // text were not found, replace and erase would get npos and throw std::out_of_range, so a change
  // to kOldKeyboardDefaults cannot pass quietly.
  one_changed.replace(one_changed.find("r3 = C"), 6, "r3 = B");
  std::string one_fewer = old_bindings;
  one_fewer.erase(one_fewer.find("select = Tab\n"), 13);
  // One difference makes the bindings the player's own, and a line given twice is one, although it
  // repeats the same inputs. The controls that are absent are still appended, and no note tells of
  // it.
  const Case cases[] = {
      {"one input changed",
       one_changed,
       {"purge_right_weapon = ", "purge_left_weapon = ", "purge_shoulder_weapon = "}},
      {"a line twice",
       old_bindings + "l2 = Space\n",
       {"purge_right_weapon = ", "purge_left_weapon = ", "purge_shoulder_weapon = "}},
      // select's default Enter is taken by cross here: it comes back without inputs.
      {"a control fewer",
       one_fewer,
       {"select = ", "purge_right_weapon = ", "purge_left_weapon = ", "purge_shoulder_weapon = "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "[keyboard]\n" + c.bindings + "[mouse]\nmode = stick\n[display]\n[menu]\n";
    write(text);
    Lines notes;
    load(&notes);
    EXPECT_EQ(notes, Lines{});
    Lines expected = lines_of(Ini::parse(text).text());
    // The text has no blank line ahead of [mouse], so [keyboard] ends right at that header and the
    // added controls go in front of it. Parsing and printing the text above supplies the CR LF
    // form that a save produces.
    const std::size_t at = std::find(expected.begin(), expected.end(), "[mouse]") - expected.begin();
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), c.added.begin(), c.added.end());
    expect_lines(lines_of(read()), expected);
    expect_second_load_changes_nothing();
  }
}

TEST_F(SettingsFile, NewControlsGetTheirDefaultInputsThatAreStillFree) {
  // Current bindings without triangle, l3 and two purge controls, where C and Mouse3 are taken.
  Lines keyboard = slice(kDefaultLines, kKeyboardAt, kBindingsEnd);
  std::erase(keyboard, "triangle = C");
  std::erase(keyboard, "l3 = Ctrl, Mouse3");
  std::erase(keyboard, "purge_right_weapon =");
  std::erase(keyboard, "purge_shoulder_weapon =");
  // Inputs count as taken whatever their case or inner blanks: c uses up C, and MOUSE 3 uses up
  // Mouse3. So triangle comes back empty, its single default being gone, and l3, by default Ctrl,
  // Mouse3, comes back with Ctrl.
  keyboard = replaced(keyboard, "r3 = V", "r3 = c");
  keyboard = replaced(keyboard, "l1 = Q", "l1 = Q, MOUSE 3");
  Lines file_lines = slice(kDefaultLines, 0, kKeyboardAt);
  file_lines.insert(file_lines.end(), keyboard.begin(), keyboard.end());
  file_lines.push_back("");
  file_lines.insert(file_lines.end(), kDefaultLines.begin() + kMenuAt, kDefaultLines.end());
  write(join(file_lines, "\r\n"));

  Lines notes;
  const Ini doc = load(&notes);
  EXPECT_EQ(notes, Lines{});
  Lines expected = file_lines;
  // Below the last key of [keyboard], in the order of the default bindings.
  const auto last = std::find(expected.begin(), expected.end(), "purge_left_weapon =");
  // The additions go behind the last key and ahead of the blank line that closes the section.
  // Added keys with no value have a blank after the =, unlike the bare lines of the default text.
  expected.insert(last + 1,
                  {"triangle = ", "l3 = Ctrl", "purge_right_weapon = ", "purge_shoulder_weapon = "});
  expect_lines(lines_of(read()), expected);
  EXPECT_EQ(doc.get("keyboard", "triangle"), "");
  EXPECT_EQ(doc.get("keyboard", "purge_left_weapon"), "");  // present with no value: left alone
  expect_second_load_changes_nothing();
}

TEST_F(SettingsFile, MissingMenuIsAppended) {
  // Whether or not the file already ends in a blank line, exactly one must stand before the new
  // section. A second one would shift the lines after it and fail the comparison.
  for (const char* tail : {"", "\r\n"}) {
    SCOPED_TRACE(testing::Message() << "blank lines at the end: " << std::string(tail).size() / 2);
    write(join(kDefaultLines, 0, kBindingsEnd, "\r\n") + tail);
    Lines notes;
    load(&notes);
    EXPECT_EQ(notes, Lines{});
    Lines expected = slice(kDefaultLines, 0, kBindingsEnd);
    expected.push_back("");
    expected.push_back("[menu]");
    for (std::size_t i = kMenuKeysAt; i < kDefaultLines.size(); ++i)
      if (!kDefaultLines[i].starts_with("#")) expected.push_back(kDefaultLines[i]);
    // The notes from the head of [menu], indices 86 to 90, follow the keys here, whereas the
    // default file has them in front. The two comment lines among the default keys are left out.
    for (std::size_t i = kMenuAt + 1; i < kMenuKeysAt; ++i) expected.push_back(kDefaultLines[i]);
    expect_lines(lines_of(read()), expected);
    // 84 lines up to the last binding, a blank line and the header, 13 keys and 5 notes make 104.
    // expected is itself built from the index constants, so this count catches a change of the
    // default text that they no longer fit.
    EXPECT_EQ(expected.size(), kBindingsEnd + 2 + 13 + 5);
    expect_second_load_changes_nothing();
  }
}

TEST_F(SettingsFile, MissingSectionsGetTheirDefaultKeys) {
  // [display] is present, so this is a current file and not the earlier layout. Whole sections are
  // added to it, but keys lacking in [display] are not: read_display then supplies their defaults,
  // and Windowed for the mode.
  write("; hand-written\r\n[display]\r\nfps = 30\r\n");
  Lines notes;
  const Ini doc = load(&notes);
  EXPECT_EQ(notes, Lines{});
  const Ini defaults = Ini::parse(join(kDefaultLines));
  EXPECT_EQ(doc.get("display", "fps"), "30");
  EXPECT_FALSE(doc.get("display", "mode"));  // a present section is not completed
  for (const char* section : {"mouse", "keyboard", "menu"})
    EXPECT_EQ(doc.entries(section), defaults.entries(section)) << section;
  Lines headers;
  for (const Ini::Line& l : doc.lines()) {
    if (l.is_header) headers.push_back(l.raw);
    // Added sections carry no comments, except the notes of [menu].
    if (l.section == "mouse" || l.section == "keyboard") {
      // The empty raw text lets through the blank lines that separate the added sections.
      EXPECT_TRUE(l.is_key || l.is_header || l.raw.empty()) << l.raw;
    }
  }
  EXPECT_EQ(headers, (Lines{"[display]", "[mouse]", "[keyboard]", "[menu]"}));
  EXPECT_EQ(Ini::load(file()).text(), doc.text());
  expect_second_load_changes_nothing();
}

TEST(SettingsKeyboard, BindingsCompareWithoutOrderSpacingOrCase) {
  using vkx::settings::bindings_of;
  const Ini a = Ini::parse("[keyboard]\nl2 = Space\nr1 = R, WheelUp\n[x]\nq = 1\n");
  const Ini b = Ini::parse("[KEYBOARD]\n# note\nR1=r,wheelup\n\tL2 =\tSPACE \n");
  // bindings_of gives name=value strings, sorted, in lower case and without blanks, so two
  // sections can be compared with ==. In b the r1 line comes first, yet l2=space leads the result.
  // The comment in b and the key q under [x] in a are not part of it.
  EXPECT_EQ(bindings_of(a, "keyboard"), (Lines{"l2=space", "r1=r,wheelup"}));
  EXPECT_EQ(bindings_of(a, "keyboard"), bindings_of(b, "keyboard"));
  // Repeats are kept: l2=space stands in the list twice, which makes three entries against two.
  const Ini twice = Ini::parse("[keyboard]\nl2 = Space\nr1 = R, WheelUp\nl2 = Space\n");
  EXPECT_NE(bindings_of(twice, "keyboard"), bindings_of(a, "keyboard"));
  const Ini fewer = Ini::parse("[keyboard]\nl2 = Space\n");
  EXPECT_NE(bindings_of(fewer, "keyboard"), bindings_of(a, "keyboard"));
  EXPECT_TRUE(bindings_of(a, "menu").empty());
}

TEST(SettingsKeyboard, WithKeyboardSection) {
  using vkx::settings::with_keyboard_section;
  // The new section is put in as given, with its plain line feeds even where the text around it
  // has CR LF.
  const std::string s = "[keyboard]\nnew = 1\n";
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Everything from the header up to the next proper header is replaced, blank lines included. A
  // blank line follows if another section comes after, and none if [keyboard] was the last.
  // [broken has no closing bracket, so it does not end the section and goes with it. [keyboards]
  // and a header inside a comment are no match, and the text comes back unchanged.
  const Case cases[] = {
      {"between sections", "a\n[keyboard]\nx = 1\n\n[mouse]\nm = 1\n", "a\n" + s + "\n[mouse]\nm = 1\n"},
      {"the last section", "[display]\r\n[Keyboard]\r\nx = 1\r\n\r\n", "[display]\r\n" + s},
      {"crlf text", "[display]\r\nfps = 1\r\n[keyboard]  \r\nx = 1\r\n[menu]\r\n",
       "[display]\r\nfps = 1\r\n" + s + "\n[menu]\r\n"},
      {"indented, with spaces inside", "  [ KEYBOARD ]\t\nx = 1\n[menu]\n", s + "\n[menu]\n"},
      {"no keyboard section", "[keyboards]\nx = 1\n# [keyboard]\n", "[keyboards]\nx = 1\n# [keyboard]\n"},
      {"a broken header stays inside", "[keyboard]\n[broken\nx = 1\n[mouse]\n", s + "\n[mouse]\n"},
      {"no final line feed", "[mouse]\nm = 1\n[keyboard]\nx = 1", "[mouse]\nm = 1\n" + s},
  };
  for (const Case& c : cases) EXPECT_EQ(with_keyboard_section(c.in, s), c.out) << c.name;
}

}  // namespace
