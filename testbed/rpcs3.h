// The player's emulator as the testbed plays it: the stand-in rpcs3.exe (testbed/emu), the
// synthetic system software update file PS3UPDAT.PUP it installs, and a stand-in RPCS3 folder.
// All made by our own code from the seed; nothing here comes from a real emulator or update.
//
// How the stand-in behaves (every window is shown without taking the focus, so that whoever
// wants the player to see one must bring it forward):
//
//   rpcs3.exe --help   prints its options, one "--" word at the start of each option line, on
//       standard output and exits 0 (the switches nodecrypt, noinstallfw and noallow of
//       faults.h leave an option out, and it is then refused like any unknown one: a line on
//       standard error and exit 1).
//   Every other start reads GuiConfigs\CurrentSettings.ini beside the program (rpcs3_settings()
//   is the file as the launcher writes it; a missing file or key means the defaults: welcome
//   and "installed" messages shown, game window not minimized), logs what it read and all it
//   does to log\RPCS3.log there ("[seconds] text" lines, rewritten per start) and makes the
//   empty folders dev_flash, dev_hdd0, dev_hdd1 and dev_usb000 there.
//   rpcs3.exe [--allow-any-location] --installfw FILE   shows the main window (kMainTitle) and,
//       unless infoBoxEnabledWelcome is false, a message window titled kWelcomeTitle with OK
//       first. It reads FILE's header; a file that is not a stand-in update file shows a
//       message window titled kErrorTitle instead of asking, and nothing more happens (so does
//       a file whose contents are damaged, once Yes was answered). Otherwise the installer
//       window (kInstallerTitle) asks "Install firmware: " + FILE + "?" in its text (control
//       kTextId) with the buttons IDYES and IDNO. Yes: the buttons go, the same window shows
//       its progress (kProgressId) while the program reads the whole file and writes
//       dev_flash's files (the .sprx modules and the .pic files in dev_flash\sys\external,
//       then dev_flash\vsh\etc\version.txt), then closes; a message window titled
//       kInstalledTitle follows unless infoBoxEnabledInstallPUP is false, and a game window
//       titled kGameTitle opens (minimized when GSFrame's visibility is Minimized). No, or
//       closing the installer window: nothing is installed. The program then stays, idle,
//       until its main window is closed (exit 0) or it is ended.
//   rpcs3.exe [--allow-any-location] --decrypt FILE [--decrypt FILE...]   shows a console window
//       (class kConsoleClass, titled with the program's path) and a tool window
//       (WS_EX_TOOLWINDOW) while it writes <name>.prx beside each <name>.sprx and EBOOT.elf
//       beside EBOOT.BIN (any other file: <name>.elf), then exits 0. A file it cannot decrypt
//       gets nothing and a log line.
//   rpcs3.exe [--allow-any-location]   the main window only, until it is closed.
//
// Message windows (welcome, error, installed) are of class kBoxClass with their text in the
// control kTextId and an OK button (IDOK); kBlinkTitle's has no button. Closing one as the title
// bar does (WM_CLOSE) counts as an answer too. A test answers the installer with
// press(window, IDYES or IDNO), or by itself through the switches yes, no and close of
// faults.h (WHO rpcs3, qualifiers help, installfw, decrypt, gui), which also make it fail,
// stall, hang and leave files undecrypted.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "testbed.h"

namespace testbed::rpcs3 {

// ---- The stand-in's names ------------------------------------------------------------------

inline constexpr const wchar_t* kMainTitle = L"RPCS3 0.0.90-testbed | stand-in emulator";
inline constexpr const wchar_t* kInstallerTitle = L"RPCS3 Firmware Installer";
inline constexpr const wchar_t* kGameTitle = L"FPS: 0.00 | Building caches | testbed stand-in";
inline constexpr const wchar_t* kWelcomeTitle = L"Welcome to the stand-in emulator";
inline constexpr const wchar_t* kInstalledTitle = L"Installation complete";
inline constexpr const wchar_t* kErrorTitle = L"Installation failed";
inline constexpr const wchar_t* kBlinkTitle = L"Loading";
inline constexpr const wchar_t* kToolTitle = L"Decrypting binaries";

inline constexpr const wchar_t* kMainClass = L"TestbedEmuMain";
inline constexpr const wchar_t* kBoxClass = L"TestbedEmuBox";
inline constexpr const wchar_t* kConsoleClass = L"TestbedEmuConsoleWindow";
inline constexpr const wchar_t* kGameClass = L"TestbedEmuGameFrame";

inline constexpr int kTextId = 0xFFFF;  // a message window's text, as in a message box
inline constexpr int kProgressId = 100;  // the installer's progress bar (range 0 to 1000)

// ---- The update file -------------------------------------------------------------------------

// Layout (numbers big-endian): "SCEUF" and three zero bytes; at 8 the format (1); at 16 the
// release as a number (4.93: 49300); at 24 the entry count; at 32 the header's length; at 40
// the file's length; from 48 one entry of 32 bytes each: identifier, offset of its data from
// the start of the file, length, and the first 8 bytes of the data's SHA-256. The entries:
inline constexpr u64 kVersionEntry = 0x100;  // the version as text: "4.93\n" and zero bytes
inline constexpr u64 kFlashEntry = 0x200;    // a zip of dev_flash's files, named "dev_flash/..."
inline constexpr u64 kFillerEntry = 0x300;   // bytes that only make the file large (optional)

// The file of system software "4.93" or "4.89": its modules are make_encrypted_modules' of that
// version. `filler` bytes make it as large as a real one: the stand-in reads them all while it
// installs, so the bytes it has read grow as a real install's do.
std::vector<u8> pup_bytes(const Sizes& sizes, u32 seed = kDefaultSeed, const std::string& version = "4.93",
                          u64 filler = 0);
void make_pup(const fs::path& file, const Sizes& sizes, u32 seed = kDefaultSeed,
              const std::string& version = "4.93", u64 filler = 0);

// What the stand-in takes from an update file. Throws "not an update file", "damaged update
// file" (an entry outside the file or not matching its digest) or "no NAME entry".
struct Pup {
  std::string version;     // of the version entry, without its line end
  std::vector<u8> flash;   // the zip of dev_flash's files
};
Pup read_pup(const std::vector<u8>& bytes);

// dev_flash\vsh\etc\version.txt of a version: "release:04.9300:" and a build line.
std::string version_txt(const std::string& version);

// ---- A stand-in RPCS3 folder ---------------------------------------------------------------

// The built stand-in, as a Windows path.
fs::path built_exe();

// The private copy's settings file exactly as the launcher writes it.
std::string rpcs3_settings();

struct Folder {
  fs::path dir;
  fs::path exe;  // dir\rpcs3.exe
};
// A player's RPCS3 in `dir`: rpcs3.exe, its program files (a text file, resources\ with a
// nested folder), and its data folders, each holding a file: config\, GuiConfigs\ (the
// player's own CurrentSettings.ini, which shows every message), log\RPCS3.log (an old log),
// cache\, games\ and dev_hdd0\. With `system_software` ("4.93", "4.89") dev_flash holds what
// installing that version's update file gives.
Folder make_folder(const fs::path& dir, const Sizes& sizes, u32 seed = kDefaultSeed,
                   const std::string& system_software = {});

// ---- Watching and answering the stand-in's windows -------------------------------------------

struct Window {
  HWND hwnd = nullptr;
  std::wstring title, cls;
  DWORD ex_style = 0;
  bool minimized = false;
};
// The visible top-level windows of the process, in EnumWindows' order.
std::vector<Window> windows_of(DWORD pid);
// The first of them whose title contains `part`, or null.
HWND window_titled(DWORD pid, const std::wstring& part);
// A window's control text (kTextId: a message window's or the installer's text).
std::wstring control_text(HWND window, int id = kTextId);
// Clicks the window's button with that id (IDYES, IDNO, IDOK) as the player does.
void press(HWND window, int id);

}  // namespace testbed::rpcs3
