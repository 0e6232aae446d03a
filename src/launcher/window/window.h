// The main window: control ids, application messages, the window's own state and the small
// helpers every window-side module uses. Window thread only unless a comment says otherwise.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/data_lock.h"
#include "files/inputs.h"
#include "install/install.h"
#include "settings_file.h"

namespace launcher {

// Control ids; also the WM_COMMAND ids of the More menu.
enum Id : int {
  kDiscEdit = 100,
  kFilesEdit = 101,
  kDataEdit = 102,
  kDiscBrowse = 110,
  kFilesBrowse = 111,
  kPrepFiles = 112,
  kDataBrowse = 113,
  kDiscState = 120,
  kFilesState = 121,
  kDataState = 122,
  kPrepare = 140,
  kCancel = 141,
  kProgress = 143,
  kStatus = 144,
  kFps = 150,
  kMode = 151,
  kResolution = 152,
  kMore = 160,
  kPlay = 170,
  kLabel = 200,  // kLabel + 0 to 4
  // Items of the More menu; the submenus' entries follow their first id.
  kMenuScale = 300,
  kMenuMonitor = 320,
  kMenuPreset = 340,
  kMenuSavesOpen = 360,
  kMenuSavesBackup = 361,
  kMenuSavesRestore = 362,
  kMenuSafePlay = 370,
  kMenuResetSettings = 371,
  kMenuRebuild = 381,
  kMenuOpenLog = 382,
  kMenuWhichFiles = 383,
  kMenuShortcuts = 384,
  kMenuRemove = 385,
  kMenuKeys = 386,
  kMenuSim60 = 387,
  kMenuReport = 388,
};

// Application messages, posted to the main window.
inline constexpr UINT WM_SETUP = WM_APP + 1;      // the Set up view changed
inline constexpr UINT WM_CHECKED = WM_APP + 2;    // wParam: check generation; lParam: new result, receiver frees
inline constexpr UINT WM_GAME_EXIT = WM_APP + 3;  // wParam: the game's exit code
inline constexpr UINT WM_PREP = WM_APP + 4;       // the Prepare files view changed
inline constexpr UINT WM_STARTUP = WM_APP + 5;    // posted once by start-up
inline constexpr UINT WM_DATASIZE = WM_APP + 6;   // wParam: size-count generation; lParam: new u64, receiver frees
inline constexpr UINT WM_REMOVED = WM_APP + 7;    // lParam: removal result, receiver frees

// Window-thread state. The check threads share none of it: their results arrive in WM_CHECKED.
// From a change of a folder until its check answers, the rows count as not checked: both
// verdicts Empty (a row whose box text was refused: that refusal), no EBOOT.elf, g_checked false.
extern Status g_disc_check, g_files_check;
extern std::filesystem::path g_eboot_ok;  // the game's EBOOT.elf when the disc check found it right
extern bool g_checked;                    // the verdicts stored are those of the current folders
// The generations of the newest file check and size count. Threads compare against them; an
// atomic integer has no destructor, so a thread may still read it while the process ends.
extern std::atomic<std::uint64_t> g_check_gen, g_size_gen;
extern std::uint64_t g_data_bytes;
extern bool g_data_counted;
extern bool g_ready;
extern bool g_removing;
extern HFONT g_font, g_big;

// A worker's view, taken at most once a frame. Until it is taken the worker posts nothing more
// (its notification waits to be taken), so the window's queue runs empty between two frames and
// paints and the player's input come through even while a tool floods its output: Windows
// hands out posted messages before input and paints, and a worker would otherwise keep one
// notification waiting all the time.
struct ViewPacer {
  std::chrono::steady_clock::time_point last;  // when the latest view was taken
  bool later = false;                          // the timer takes the next view
  void (*show)() = nullptr;                    // takes the view and shows it
};

// A thread joined when it is replaced or dropped: a thread object never ends the process.
class JoinedThread {
 public:
  JoinedThread() = default;
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() { join(); }
  void replace(std::thread next) {
    join();
    thread_ = std::move(next);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A text fitted to the status line, the line's client size and font.
struct StatusFit {
  std::wstring text;
  LONG width = -1, height = -1;
  HFONT font = nullptr;
  bool operator==(const StatusFit&) const = default;
};

// The window's own state besides the names above, in one record: what its modules remember
// between two messages. Window thread only, but for the one flag the Prepare files worker
// shares (said there). The workers have ended before the launcher returns from its message
// loop, so none of them meets this record destroyed.
struct WindowState {
  // The tooltip of the state lines and the status line (owned by the main window, which
  // destroys it), and each tipped control's whole text, which the status line may show
  // shortened: kDiscState, kFilesState, kDataState, kStatus in that order.
  HWND tip = nullptr;
  std::array<std::wstring, 4> whole;

  // The game data folder as its row last judged it (nothing written, see data_folder_facts).
  struct Judged {
    std::filesystem::path folder;
    FolderVerdict verdict;
    bool done = false;
  } judged;

  // Set up from the window.
  bool setup_end_handled = true;  // the end of the latest run was shown
  DataLock setup_lock;            // the game data folder's, from the start of a run to its end
  // Set up was asked for while the folders' checks were pending (the place question moved the
  // game data): it goes on once their verdicts are in, and not at all when the folders change
  // again before.
  bool setup_waits = false;
  ViewPacer setup_view;

  // Prepare files from the window. The worker's notification touches prep_posted only (an
  // atomic), besides PostMessageW: a notification is posted only while none waits to be taken.
  std::atomic<bool> prep_posted{false};
  ViewPacer prep_view;
  bool prep_end_handled = true;   // the end of the latest run was shown
  HWND asked = nullptr;           // the RPCS3 window last brought forward
  std::filesystem::path prep_out; // where the latest run puts the decrypted files
  DataLock prep_lock;             // the game data folder's, from the start of a run to its end

  // The display settings the display row shows (the resolution box's entries are of its mode),
  // as last read from settings.ini or written to it.
  vkx::settings::Display display;

  // Whether VKMR_VSYNC_FORCE in the launcher's environment is the launcher's own, set for an
  // earlier start of the game.
  bool vsync_set = false;

  // Held by the work of run_aside while it runs: the window answers sent messages meanwhile, and
  // one of them may start another such work (the window made active again reads settings.ini
  // while the buttons' read of it still runs); the second waits for the first, so that two never
  // read, create or write the same file at once.
  std::mutex aside_work;

  // Whether the game data row shows its text in red, decided with the text (show_data_row):
  // painting the row reads nothing.
  bool data_row_bad = false;

  // What the status line's shown text was fitted for.
  StatusFit status_fit;

  // The system's window procedures of the buttons, the static texts, the edit boxes and the
  // combo boxes, which the window's own ones in front of them call.
  WNDPROC button_proc = nullptr, static_proc = nullptr, edit_proc = nullptr, combo_proc = nullptr;
  // While an edit box takes its new enabled state: its painting waits for the next WM_PAINT.
  bool edit_enabling = false;

  // The thread of the last work run aside, ended or about to: joined before the next one starts
  // and when the launcher ends, not while the window waits (a thread's end takes a while).
  JoinedThread last_aside;
};
extern WindowState g_win;

// The control with that id in the main window.
HWND item(int id);
// Shows (without activating) or hides a control; nothing when it is so already. It paints with
// the next WM_PAINT.
void show(int id, bool visible);
// Enables or disables a control; nothing when it is so already (each change is a trip to the
// window system, and the buttons are updated after every event).
void enable(int id, bool enabled);
std::wstring get_text(int id);
// Sets a control's text. The state lines and the status line also give it to their tooltip,
// which shows it whole on hover; the status line shows a note too long for its two lines
// shortened (fitted_text).
void set_text(int id, const std::wstring& text);
// The whole text last set (set_text), which the status line may show shortened; a control
// without a tooltip: its text.
std::wstring whole_text(int id);
// A worker's notification: show() takes the view now, unless the latest view was taken less
// than a frame ago; then a timer of the main window (whose id is the pacer's address) takes it
// once the frame is over, and the notifications until then wait for it.
void paced_view(ViewPacer& pacer, void (*show)());

// Sets the status line only when its text changes, so that it is not repainted for nothing.
void set_status_text(const std::wstring& text);

// The wait cursor while the window thread searches or reads; the previous cursor comes back on
// every path out. (LoadCursorW's cursors are shared: nothing to destroy.)
class WaitCursor {
 public:
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(previous_); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

// Runs `work` on a thread of its own and returns once it has ended, the window answering and
// repainting meanwhile but taking no input, as under a question (it is disabled, the wait
// cursor shows): for reading or counting on the window thread's behalf that may take long on
// a large folder. `work` touches no window state and works on what it
// captures; what it throws is thrown again here. Without a thread it runs here. A WM_QUIT met
// meanwhile is posted again for the main loop. Window thread. Unlike run_aside, it dispatches
// posted messages and timers too (so the window repaints through a long listing), which is why
// the window is disabled meanwhile.
void wait_beside(const std::function<void()>& work);

// Runs what the system's user interface and shell do for the window thread (a question, a
// chooser, the shell's link objects, a program opened through the shell) on a thread of its own
// in COM's single-threaded apartment, which these want, and returns once it has ended. The window
// meanwhile answers, repaints and takes notifications as under a modal loop of its own, so that
// making a question or saving a link costs it no answer. A question `show` opens is owned by the
// main window, which it disables while it shows; the player's input for the window until then
// is dropped, and input for a menu open around the call stays queued for the menu. What `show`
// throws is thrown again here. Off the window thread, or without a thread, `show` runs here.
void shell_beside(const std::function<void()>& show);

// Runs `work` on a thread of its own (COM's multithreaded apartment) and waits for it, the
// window thread meanwhile answering what other threads and programs send to its windows, so
// that the window keeps answering through a search, a count or a copy. Posted messages, timers
// and the player's input wait in the queue as they would behind work done on the window thread
// itself, so everything still happens in the order it did. Without a thread (the system out of
// resources) the work runs here. An exception of the work comes out here. Works run one at a
// time (g_win.aside_work), so a work never calls run_aside itself. Not for work that
// uses the shell's COM objects (shell links): those are served by the window thread's apartment,
// which answers only sent messages while it waits, so the two would wait for each other.
void run_aside(const std::function<void()>& work);

// run_aside for work with a result.
template <typename F>
auto aside(F&& work) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    run_aside(work);
  } else {
    std::optional<Result> result;
    run_aside([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

// Creates the fonts (again, for g_dpi) and gives every control its font.
void make_fonts();
// Creates every control in creation (tab) order, then lays them out.
void create_controls();
// Places every control at its place scaled to g_dpi.
void layout();
// The status line's place follows the progress bar: three lines' room while the bar is hidden,
// two above it while it shows. Called after the bar was shown or hidden.
void place_status_line();

// Re-reads both folder boxes (cleaning their texts, typed_path), saves launcher.ini, moves older
// settings and saves to the player's folder, marks both rows not checked, restarts the file
// checks, shows the game data row anew (its text and colour follow the folders; no size count
// starts) and updates the buttons.
void refresh_paths_from_ui();
// Starts a check thread for the current folders. An older check stops at its next file or folder
// and its results are dropped.
void start_checks();
// Lets every running check stop at its next file or folder (the window is going).
void stop_checks();
// Puts the stored check texts into the two state lines.
void show_checks();
bool inputs_ok();
bool files_missing();
bool data_ok();
// Whether the build can use the game data folder, as its row last judged it (judged again when
// the folder changed since): the verdict and its fault None.
const FolderVerdict& data_verdict();
bool data_usable();
bool place_kept();
// Bytes free to this user on the drive of the path's nearest existing folder; 0 on failure.
std::uint64_t free_bytes(const std::filesystem::path& p);
void refresh_data_row();
// Set up or Prepare files runs, or the game data is being removed.
bool busy();
void update_buttons();

// Handlers of the window procedure.
void on_command(WPARAM wp, LPARAM lp);
void on_checked(WPARAM generation, LPARAM result);
void on_data_size(WPARAM generation, LPARAM count);
// WM_ACTIVATE (the caller then lets Windows handle it too): a window made active again shows
// the game data row anew.
void on_activate(WPARAM wp);
LRESULT on_ctl_color(HDC dc, HWND control);
// The messages the system sends the window from inside its own longer work on it: moving,
// showing, minimising, restoring and activating the window, opening a menu.
bool sent_within_system_work(UINT msg);
// Answers the messages other threads and programs wait to have answered (a caller blocked in
// SendMessage), and nothing else: nothing posted is taken, no input is read.
void answer_waiting_senders();
void on_dpi_changed(WPARAM wp, LPARAM lp);
void on_close();

}  // namespace launcher
