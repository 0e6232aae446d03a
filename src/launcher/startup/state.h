// The launcher's process-wide state. Owned by the window thread: start-up fills it, the
// window changes it; workers get copies and never touch it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/resource.h"
#include "setup/setup.h"

namespace launcher {

// Shown in the title and stored in the install records; the version resource carries the same.
inline constexpr const char* kVersion = VKMR_VERSION_STRING;
inline constexpr const wchar_t* kTitle = L"VORANTH: KESSMARE";
inline constexpr const wchar_t* kWindowClass = L"VkmrLauncher";

extern HINSTANCE g_inst;
extern HWND g_wnd;
extern unsigned g_dpi;
extern std::filesystem::path g_self;
extern std::filesystem::path g_src;
extern bool g_embedded;
extern std::filesystem::path g_ini_path;
extern SetupConfig g_cfg;
extern std::filesystem::path g_rpcs3, g_pup;
extern std::filesystem::path g_place_ok;
extern std::filesystem::path g_user_override;
extern bool g_sim60;
extern bool g_offer_pending;
extern std::wstring g_note;

// Reads launcher.ini into the state. A file that is missing, empty or cannot be read gives
// the defaults.
void load_paths();
// Writes the state to launcher.ini, keeping everything else in the file. Does nothing while
// the offer of an earlier install is pending; failures are swallowed.
void save_paths();

}  // namespace launcher
