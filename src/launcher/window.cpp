/*
 * Holds state shared by the window's code and reaches its controls by id through g_wnd, which must
 * be set before they can be found.
 */
#include "window.h"

#include "state.h"

namespace launcher {

std::mutex g_check_mu;
Status g_disc_check, g_files_check;
std::filesystem::path g_eboot_ok;
bool g_checked = false;

std::atomic<std::uint64_t> g_check_gen{0}, g_size_gen{0};
std::uint64_t g_data_bytes = 0;
bool g_data_counted = false;
bool g_ready = false;
bool g_removing = false;
HFONT g_font = nullptr, g_big = nullptr;

HWND item(int id) { return GetDlgItem(g_wnd, id); }

void show(int id, bool visible) { ShowWindow(item(id), visible ? SW_SHOWNA : SW_HIDE); }

std::wstring get_text(int id) {
  HWND w = item(id);
  int n = GetWindowTextLengthW(w);
  std::wstring text(n > 0 ? n : 0, L'\0');
  // Windows may report a length above the real one, so the text is cut to the units copied.
  if (n > 0) text.resize(GetWindowTextW(w, text.data(), n + 1));
  return text;
}

void set_text(int id, const std::wstring& text) { SetWindowTextW(item(id), text.c_str()); }

}  // namespace launcher
