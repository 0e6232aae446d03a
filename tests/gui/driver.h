// The window driver: starts the built launcher under Wine and uses its window the way a
// player does. Every wait is a poll with a deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace driver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built launcher and a scratch folder of the build.
fs::path launcher_exe();
fs::path scratch();
// A fresh empty folder under the scratch folder, named after the running test (the first 32
// letters of its name) and `name`.
fs::path fresh_folder(const std::string& name);

// A copy of the built launcher at dir\VKMR-Launcher.exe.
fs::path copy_launcher(const fs::path& dir);

// Polls until the condition holds or the time is up; true when it held.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

std::wstring text_of(HWND wnd);
std::wstring class_of(HWND wnd);
// Top-level windows of a process, optionally only those of one class.
std::vector<HWND> windows_of(DWORD pid, const wchar_t* cls = nullptr);
// Whether the process still runs.
bool alive(DWORD pid);
// Windows' own words for an error code, as the launcher quotes them (no line end).
std::wstring windows_words(DWORD code);

// A started launcher; ends the process when dropped if it still runs.
class Launcher {
 public:
  // Starts exe (any path spelling) with the working folder cwd (default: the exe's folder).
  static Launcher start(const fs::path& exe, const fs::path& cwd = {});
  Launcher(Launcher&& other) noexcept;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher();

  DWORD pid() const { return pid_; }
  // The main window (class VkmrLauncher) once it is visible; null when it never came.
  HWND wait_window(std::chrono::milliseconds limit = 30s);
  // A message box (dialog class #32770) of the process.
  HWND wait_message_box(std::chrono::milliseconds limit = 30s);
  // The exit code once the process ended; none when it still runs after the limit.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = 20s);
  // Ends the process at once, as the task manager does (exit code 1); the exit code.
  std::optional<DWORD> kill();
  // Closes the main window as the title bar's close button does and waits for the end.
  std::optional<DWORD> close(std::chrono::milliseconds limit = 20s);

 private:
  Launcher() = default;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// The message text of a message box (its static control 0xFFFF).
std::wstring message_box_text(HWND box);
// Presses the message box's button with that id (IDOK, IDYES, ...).
void answer(HWND box, int id);

// The launcher's controls, found by id in its main window.
HWND control(HWND main, int id);
std::wstring control_text(HWND main, int id);
bool enabled(HWND main, int id);
bool visible(HWND main, int id);
// Types a path into a path box and moves the focus away, as tabbing does.
void type_path(HWND main, int id, const std::wstring& text);
// Moves the focus into a path box and away again without changing it.
void pass_through(HWND main, int id);
// Clicks a button without waiting for what the click opens.
void click(HWND main, int id);
// Clicks the control with the mouse, as the player does: real input, which the window takes
// from its input queue, not a message posted to the button. Brings its window above the others.
void mouse_click(HWND control);
// Whether the control has parts waiting to be painted (its update region is not empty).
bool waiting_for_paint(HWND control);
// A combo box's entries and selection; choosing selects an entry as the player does.
std::vector<std::wstring> combo_items(HWND main, int id);
int combo_selection(HWND main, int id);
void choose(HWND main, int id, int index);
// Whether the control shows pixels of exactly this colour on the screen (polled: it may
// still be painting).
bool shows_colour(HWND control, COLORREF colour);
// Polls until the control's text satisfies the condition; the last text seen.
std::wstring wait_text(HWND main, int id, const std::function<bool(const std::wstring&)>& done,
                       std::chrono::milliseconds limit = 20s);

// A dialog (class #32770) owned by this window: a message box, a task dialog, a chooser.
HWND wait_dialog(HWND owner, std::chrono::milliseconds limit = 20s);
// Types a full path into a file or folder chooser's name box and confirms it.
void choose_path(HWND chooser, const fs::path& path);

// A task dialog's texts (the main instruction, the content, each answer's caption) and its
// answers' ids in their order; clicking one as the player does.
std::vector<std::wstring> dialog_texts(HWND dlg);
std::vector<int> dialog_answers(HWND dlg);
void click_answer(HWND dlg, int id);
// A task dialog's check box, found by its text; null when it has none.
HWND check_box(HWND dialog, const std::wstring& text);

// The tooltip of the launcher's window; the text its tool for the control holds (read from the
// launcher's own memory, as the tooltip keeps it); the control whose tip shows now, or null.
HWND tooltip_of(HWND main);
std::wstring tooltip_text(HWND main, int id);
HWND shown_tip(HWND main);
// Moves the mouse over the control as the player does (real input): at `across` of its width
// (the middle by default), half way down.
void hover(HWND control, double across = 0.5);

// Launchers started while it lives open at this DPI (the prefix's LogPixels, restored after).
class ScopedDpi {
 public:
  explicit ScopedDpi(DWORD dpi);
  ~ScopedDpi();
  ScopedDpi(const ScopedDpi&) = delete;
  ScopedDpi& operator=(const ScopedDpi&) = delete;

 private:
  DWORD old_ = 0;
  bool had_ = false;
};

// Saves what the screen shows of the window (its top-level window, brought above the others)
// as a PNG file, creating its folder; false when the screen cannot be read or the file written.
bool screenshot(HWND wnd, const fs::path& png);
// The same of the main window with the More menu open (opened with a click of "More...", closed
// again after): the union of both, as the menu may reach beyond the window; false when the menu
// did not open or the file could not be written.
bool screenshot_more_menu(HWND main, const fs::path& png);
// scratch()\screenshots\<name>.png.
fs::path screenshot_path(const std::string& name);

// The More menu's items in order, read from the menu itself: a submenu's entries follow its
// item, one level deeper.
struct MenuItem {
  int depth = 0;
  int id = 0;
  std::wstring text;
  bool separator = false, checked = false, greyed = false;
  bool hilited = false;  // the keyboard's or the mouse's selection
};
// Opens the More menu with a click of "More...", reads it whole and closes it again; empty when
// it did not open.
std::vector<MenuItem> more_menu_items(HWND main);
// The top-level items; the entries of the submenu with that text; the first item with that text.
std::vector<MenuItem> top_items(const std::vector<MenuItem>& items);
std::vector<MenuItem> submenu_items(const std::vector<MenuItem>& items, const std::wstring& text);
const MenuItem* find_item(const std::vector<MenuItem>& items, const std::wstring& text);
// The texts of the top-level items that are not greyed, in order.
std::vector<std::wstring> choosable(const std::vector<MenuItem>& items);
// Opens the More menu and chooses an item by its text, or a submenu's entry by the submenu's
// text and the entry's, with the keyboard as a player can (the mouse pointer moved aside first,
// each step seen selected in the menu before the next). False (and the menu closed) when an
// item is missing or greyed or the keyboard did not reach it; true once the menu closed after
// the choice.
bool choose_menu(HWND main, const std::vector<std::wstring>& path);

// While it lives, the shell opens files of the class `cls` (an extension such as L".log", or a
// class such as L"Folder") with the verb `verb` by starting the shell recorder, which notes its
// command line (the prefix's classes, which Wine does not merge from the current user's; removed
// again when dropped).
class ShellOpensWith {
 public:
  ShellOpensWith(const std::wstring& cls, const std::wstring& verb);
  ~ShellOpensWith();
  ShellOpensWith(const ShellOpensWith&) = delete;
  ShellOpensWith& operator=(const ShellOpensWith&) = delete;
  bool done() const { return done_; }
  // The command lines the shell started the recorder with, oldest first.
  std::vector<std::wstring> opened() const;

 private:
  // Each key it set, with the default value it had before (none: the key is removed after).
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> keys_;
  bool done_ = false;
};

// A file's bytes as text; empty when missing.
std::string read_text(const fs::path& p);
void write_text(const fs::path& p, const std::string& text);

}  // namespace driver
