#include "driver.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testbed.h"

namespace driver {

fs::path launcher_exe() { return testbed::from_build(VKMR_LAUNCHER_EXE); }
fs::path scratch() { return testbed::from_build(VKMR_GUI_SCRATCH); }

fs::path fresh_folder(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // At most the first 32 letters of the test's name: the launcher refuses a game data folder
  // whose path leaves the build too little room below it, and the scratch folder lies wherever
  // the checkout does.
  const std::string test = info ? info->name() : "test";
  fs::path dir = scratch() / (test.substr(0, 32) + "-" + name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

fs::path copy_launcher(const fs::path& dir) {
  fs::create_directories(dir);
  fs::path to = dir / "VKMR-Launcher.exe";
  fs::copy_file(launcher_exe(), to, fs::copy_options::overwrite_existing);
  return to;
}

bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::wstring text_of(HWND wnd) {
  wchar_t buf[1024];
  int n = GetWindowTextW(wnd, buf, 1024);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring class_of(HWND wnd) {
  wchar_t buf[256];
  int n = GetClassNameW(wnd, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

namespace {
struct Search {
  DWORD pid;
  const wchar_t* cls;
  std::vector<HWND> found;
};
BOOL CALLBACK collect(HWND wnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == s->pid && (!s->cls || class_of(wnd) == s->cls)) s->found.push_back(wnd);
  return TRUE;
}
}  // namespace

std::vector<HWND> windows_of(DWORD pid, const wchar_t* cls) {
  Search s{pid, cls, {}};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

Launcher Launcher::start(const fs::path& exe, const fs::path& cwd) {
  Launcher l;
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  fs::path dir = cwd.empty() ? exe.parent_path() : cwd;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                      &pi)) {
    ADD_FAILURE() << "cannot start " << exe << " (error " << GetLastError() << ")";
    return l;
  }
  CloseHandle(pi.hThread);
  l.process_ = pi.hProcess;
  l.pid_ = pi.dwProcessId;
  return l;
}

Launcher::Launcher(Launcher&& other) noexcept : process_(other.process_), pid_(other.pid_) {
  other.process_ = nullptr;
}

Launcher::~Launcher() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

HWND Launcher::wait_window(std::chrono::milliseconds limit) {
  HWND wnd = nullptr;
  poll([&] {
    for (HWND w : windows_of(pid_, L"VkmrLauncher"))
      if (IsWindowVisible(w)) wnd = w;
    return wnd != nullptr || (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0);
  }, limit);
  return wnd;
}

HWND Launcher::wait_message_box(std::chrono::milliseconds limit) {
  HWND box = nullptr;
  poll([&] {
    for (HWND w : windows_of(pid_, L"#32770"))
      if (IsWindowVisible(w)) box = w;
    return box != nullptr || (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0);
  }, limit);
  return box;
}

bool alive(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

std::wstring windows_words(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return text;
}

std::optional<DWORD> Launcher::wait_exit(std::chrono::milliseconds limit) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::optional<DWORD> Launcher::kill() {
  if (!process_) return std::nullopt;
  TerminateProcess(process_, 1);
  return wait_exit();
}

std::optional<DWORD> Launcher::close(std::chrono::milliseconds limit) {
  for (HWND w : windows_of(pid_, L"VkmrLauncher")) PostMessageW(w, WM_CLOSE, 0, 0);
  return wait_exit(limit);
}

std::wstring message_box_text(HWND box) { return text_of(GetDlgItem(box, 0xFFFF)); }

void answer(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  if (button)
    SendMessageW(button, BM_CLICK, 0, 0);
  else
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

HWND control(HWND main, int id) { return GetDlgItem(main, id); }

std::wstring control_text(HWND main, int id) {
  wchar_t buf[2048];
  LRESULT n = SendMessageW(control(main, id), WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buf));
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool enabled(HWND main, int id) { return IsWindowEnabled(control(main, id)); }
bool visible(HWND main, int id) { return IsWindowVisible(control(main, id)); }

void type_path(HWND main, int id, const std::wstring& text) {
  HWND edit = control(main, id);
  SendMessageW(edit, WM_SETFOCUS, 0, 0);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(edit, WM_KILLFOCUS, 0, 0);
}

void pass_through(HWND main, int id) {
  HWND edit = control(main, id);
  SendMessageW(edit, WM_SETFOCUS, 0, 0);
  SendMessageW(edit, WM_KILLFOCUS, 0, 0);
}

void click(HWND main, int id) { PostMessageW(control(main, id), BM_CLICK, 0, 0); }

void mouse_click(HWND wnd) {
  SetWindowPos(GetAncestor(wnd, GA_ROOT), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT r{};
  GetWindowRect(wnd, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}

bool waiting_for_paint(HWND wnd) { return GetUpdateRect(wnd, nullptr, FALSE) != FALSE; }

std::vector<std::wstring> combo_items(HWND main, int id) {
  HWND box = control(main, id);
  std::vector<std::wstring> items;
  LRESULT n = SendMessageW(box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    wchar_t buf[512];
    LRESULT len = SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
    items.emplace_back(buf, len > 0 ? static_cast<std::size_t>(len) : 0);
  }
  return items;
}

int combo_selection(HWND main, int id) {
  return static_cast<int>(SendMessageW(control(main, id), CB_GETCURSEL, 0, 0));
}

void choose(HWND main, int id, int index) {
  HWND box = control(main, id);
  SendMessageW(box, CB_SETCURSEL, index, 0);
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

namespace {
// Whether the control's area on the screen holds a pixel of exactly this colour. Another
// process's window cannot be printed into our own DC under Wine, so the screen is read.
bool screen_shows(HWND wnd, COLORREF colour) {
  RECT r{};
  GetClientRect(wnd, &r);
  if (r.right <= 0 || r.bottom <= 0) return false;
  POINT origin{0, 0};
  ClientToScreen(wnd, &origin);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = r.right;
  bi.bmiHeader.biHeight = -r.bottom;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  bool found = false;
  if (BitBlt(dc, 0, 0, r.right, r.bottom, screen, origin.x, origin.y, SRCCOPY)) {
    const DWORD want = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    const DWORD* px = static_cast<const DWORD*>(bits);
    for (LONG i = 0; i < r.right * r.bottom && !found; ++i) found = (px[i] & 0xFFFFFF) == want;
  }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return found;
}
}  // namespace

bool shows_colour(HWND wnd, COLORREF colour) {
  // Above every other window, so that nothing of the other tests covers it.
  SetWindowPos(GetAncestor(wnd, GA_ROOT), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return poll([&] { return screen_shows(wnd, colour); }, 3s);
}

std::wstring wait_text(HWND main, int id, const std::function<bool(const std::wstring&)>& done,
                       std::chrono::milliseconds limit) {
  std::wstring text;
  poll([&] { return done(text = control_text(main, id)); }, limit);
  return text;
}

HWND wait_dialog(HWND owner, std::chrono::milliseconds limit) {
  DWORD pid = 0;
  GetWindowThreadProcessId(owner, &pid);
  HWND found = nullptr;
  poll([&] {
    for (HWND w : windows_of(pid, L"#32770"))
      if (IsWindowVisible(w) && GetWindow(w, GW_OWNER) == owner) found = w;
    return found != nullptr;
  }, limit);
  return found;
}

void choose_path(HWND chooser, const fs::path& path) {
  constexpr int kNameBox = 0x480;  // the chooser's file-name box
  std::wstring text = path.wstring();
  SendMessageW(GetDlgItem(chooser, kNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

namespace {

struct Child {
  int id;
  std::wstring cls, text;
};
BOOL CALLBACK add_child(HWND w, LPARAM param) {
  wchar_t buf[4096];
  const LRESULT n = SendMessageW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf));
  reinterpret_cast<std::vector<Child>*>(param)->push_back(
      {GetDlgCtrlID(w), class_of(w), std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0)});
  return TRUE;
}
std::vector<Child> children(HWND dlg) {
  std::vector<Child> out;
  EnumChildWindows(dlg, add_child, reinterpret_cast<LPARAM>(&out));
  return out;
}

// Memory in another process for a message whose parameters point at memory there.
class Remote {
 public:
  Remote(DWORD pid, std::size_t size)
      : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_CREATE_THREAD |
                                 PROCESS_QUERY_INFORMATION,
                             FALSE, pid)),
        size_(size) {
    if (process_) at_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  }
  ~Remote() {
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  char* at() const { return at_; }
  bool write(std::size_t offset, const void* data, std::size_t n) const {
    return at_ && offset + n <= size_ && WriteProcessMemory(process_, at_ + offset, data, n, nullptr);
  }
  bool read(std::size_t offset, void* data, std::size_t n) const {
    return at_ && offset + n <= size_ && ReadProcessMemory(process_, at_ + offset, data, n, nullptr);
  }
  // Runs `start` in the process with this memory as its argument; true once it returned.
  bool run(LPTHREAD_START_ROUTINE start) const {
    if (!at_) return false;
    HANDLE t = CreateRemoteThread(process_, nullptr, 0, start, at_, 0, nullptr);
    if (!t) return false;
    const bool ended = WaitForSingleObject(t, 10000) == WAIT_OBJECT_0;
    CloseHandle(t);
    return ended;
  }

 private:
  HANDLE process_;
  std::size_t size_;
  char* at_ = nullptr;
};

DWORD pid_of(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

}  // namespace

HWND check_box(HWND dialog, const std::wstring& text) {
  struct Find {
    const std::wstring* text;
    HWND found = nullptr;
  } find{&text};
  EnumChildWindows(
      dialog,
      [](HWND c, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        if (class_of(c) == L"Button" && text_of(c) == *f->text) f->found = c;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

std::vector<std::wstring> dialog_texts(HWND dlg) {
  std::vector<std::wstring> texts;
  for (const Child& c : children(dlg))
    if (!c.text.empty()) texts.push_back(c.text);
  return texts;
}

std::vector<int> dialog_answers(HWND dlg) {
  std::vector<int> ids;
  for (const Child& c : children(dlg))
    if (c.cls == L"Button" && c.id > 0) ids.push_back(c.id);
  return ids;
}

void click_answer(HWND dlg, int id) { PostMessageW(dlg, TDM_CLICK_BUTTON, id, 0); }

HWND tooltip_of(HWND main) {
  for (HWND w : windows_of(pid_of(main), L"tooltips_class32"))
    if (GetWindow(w, GW_OWNER) == main) return w;
  return nullptr;
}

std::wstring tooltip_text(HWND main, int id) {
  HWND tip = tooltip_of(main);
  if (!tip) return L"(no tooltip)";
  constexpr std::size_t kChars = 4096;
  Remote remote(pid_of(main), sizeof(TTTOOLINFOW) + kChars * sizeof(wchar_t));
  if (!remote.at()) return L"(no memory in the launcher)";
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  ti.hwnd = main;
  ti.uId = reinterpret_cast<UINT_PTR>(control(main, id));
  ti.lpszText = reinterpret_cast<wchar_t*>(remote.at() + sizeof ti);
  const wchar_t none = 0;
  if (!remote.write(0, &ti, sizeof ti) || !remote.write(sizeof ti, &none, sizeof none)) return L"(not written)";
  SendMessageW(tip, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(remote.at()));
  std::wstring text(kChars, L'\0');
  if (!remote.read(sizeof ti, text.data(), kChars * sizeof(wchar_t))) return L"(not read)";
  text.resize(text.find(L'\0') == std::wstring::npos ? kChars : text.find(L'\0'));
  return text;
}

HWND shown_tip(HWND main) {
  HWND tip = tooltip_of(main);
  if (!tip || !IsWindowVisible(tip)) return nullptr;
  Remote remote(pid_of(main), sizeof(TTTOOLINFOW));
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  if (!remote.write(0, &ti, sizeof ti)) return nullptr;
  if (!SendMessageW(tip, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(remote.at()))) return nullptr;
  if (!remote.read(0, &ti, sizeof ti)) return nullptr;
  return reinterpret_cast<HWND>(ti.uId);
}

void hover(HWND wnd, double across) {
  RECT r{};
  GetWindowRect(wnd, &r);
  const int x = r.left + static_cast<int>((r.right - r.left) * across), y = (r.top + r.bottom) / 2;
  // Two moves: the first may only enter the window the pointer was over before.
  for (int dx : {-1, 0}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = MulDiv(x + dx, 65536, GetSystemMetrics(SM_CXSCREEN));
    in.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
    std::this_thread::sleep_for(50ms);
  }
}

namespace {
constexpr const wchar_t* kDesktopKey = L"Control Panel\\Desktop";
}  // namespace

ScopedDpi::ScopedDpi(DWORD dpi) {
  DWORD size = sizeof old_;
  had_ = RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old_, &size) ==
         ERROR_SUCCESS;
  RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
}

ScopedDpi::~ScopedDpi() {
  if (had_)
    RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &old_, sizeof old_);
  else
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels");
}

namespace {

void put_u32(std::string& out, uLong v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uLong>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

// An 8-bit RGB PNG of top-down 32-bit BGRX pixels.
std::string png_of(const DWORD* px, LONG width, LONG height) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
  for (LONG y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (LONG x = 0; x < width; ++x) {
      const DWORD p = px[y * width + x];
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    return {};
  packed.resize(packed_size);
  std::string header;
  put_u32(header, static_cast<uLong>(width));
  put_u32(header, static_cast<uLong>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace

namespace {

// Saves what the screen shows inside r as a PNG file.
bool capture(const RECT& r, const fs::path& png) {
  if (r.right <= r.left || r.bottom <= r.top) return false;
  const LONG width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  std::string file;
  if (bmp && BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY))
    file = png_of(static_cast<const DWORD*>(bits), width, height);
  SelectObject(dc, old);
  if (bmp) DeleteObject(bmp);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  if (file.empty()) return false;
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  std::ofstream out(png, std::ios::binary | std::ios::trunc);
  out << file;
  return static_cast<bool>(out.flush());
}

}  // namespace

bool screenshot(HWND wnd, const fs::path& png) {
  HWND top = GetAncestor(wnd, GA_ROOT);
  SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT r{};
  return GetWindowRect(top, &r) && capture(r, png);
}

fs::path screenshot_path(const std::string& name) { return scratch() / "screenshots" / (name + ".png"); }

std::string read_text(const fs::path& p) {
  // Shared for everything, deleting and renaming too: a test reading a file while the launcher
  // replaces it (its records are written aside and moved over) must not make the move fail.
  const HANDLE file = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(file, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(file);
  return text;
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}


// ---- The More menu ---------------------------------------------------------------------

namespace {

constexpr int kMoreButton = 160;  // the launcher's "More..." button

// The launcher's open popup menu window (the first one listed), or null.
HWND popup_of(DWORD pid) {
  const std::vector<HWND> popups = windows_of(pid, L"#32768");
  for (HWND w : popups)
    if (IsWindowVisible(w)) return w;
  return nullptr;
}

void press(HWND popup, UINT key) { PostMessageW(popup, WM_KEYDOWN, key, 0); }

// Reads the open menu through the probe DLL, which only the launcher's own process can run.
std::vector<MenuItem> read_open_menu(DWORD pid) {
  const fs::path probe = VKMR_MENU_PROBE;
  const fs::path out = probe.parent_path() / (L"menu-" + std::to_wstring(pid) + L".txt");
  std::error_code ec;
  fs::remove(out, ec);
  // Loaded once, the probe writes the file each time its event is set; loading it sets it first.
  const std::wstring event_name = L"vkmr-menu-probe-" + std::to_wstring(pid);
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str())) {
    SetEvent(event);
    CloseHandle(event);
  } else {
    const std::wstring name = probe.wstring();
    Remote remote(pid, (name.size() + 1) * sizeof(wchar_t));
    auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    if (!remote.write(0, name.c_str(), (name.size() + 1) * sizeof(wchar_t)) || !remote.run(load)) {
      std::fprintf(stderr, "the menu probe could not be loaded into the launcher\n");
      return {};
    }
  }
  if (!poll([&] { return fs::exists(out); }, 10s)) {
    std::fprintf(stderr, "the menu probe wrote nothing\n");
    return {};
  }
  const std::string bytes = read_text(out);
  fs::remove(out, ec);
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  std::vector<MenuItem> items;
  std::wistringstream lines(text);
  std::wstring line;
  while (std::getline(lines, line)) {
    std::wistringstream fields(line);
    std::wstring depth, id, state, type, label;
    if (!std::getline(fields, depth, L'\t') || !std::getline(fields, id, L'\t') ||
        !std::getline(fields, state, L'\t') || !std::getline(fields, type, L'\t'))
      continue;
    std::getline(fields, label);
    MenuItem item;
    item.depth = std::stoi(depth);
    item.id = static_cast<int>(std::stoul(id));
    const unsigned st = std::stoul(state), ty = std::stoul(type);
    item.separator = (ty & MFT_SEPARATOR) != 0;
    item.checked = (st & MFS_CHECKED) != 0;
    item.greyed = (st & (MFS_GRAYED | MFS_DISABLED)) != 0;
    item.hilited = (st & MFS_HILITE) != 0;
    item.text = label;
    items.push_back(item);
  }
  return items;
}

HWND open_more(HWND main) {
  // A pointer left over the place where the menu opens would select the item under it.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  // A menu opened while the window is still being activated again after a closed dialog is
  // closed by that activation: wait for the window to be in front first (briefly: a window
  // that never comes forward still gets its click).
  poll([&] { return GetForegroundWindow() == main; }, 2s);
  // A click that lands while the window is still coming back from a closed dialog is seen
  // to be dropped now and then (the window enabled and in front, no menu): click once more then.
  // A click posted while the launcher's thread is still busy (the end of a game, work aside)
  // waits in its queue: wait until the thread takes input again, so that a click seen to do
  // nothing is a dropped one and clicking again cannot open the menu twice.
  const DWORD pid = pid_of(main);
  auto idle = [pid] {
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid)) {
      WaitForInputIdle(process, 5000);
      CloseHandle(process);
    }
  };
  HWND popup = nullptr;
  for (int click = 0; click < 3 && !popup; ++click) {
    idle();
    if ((popup = popup_of(pid)) != nullptr) break;
    PostMessageW(control(main, kMoreButton), BM_CLICK, 0, 0);
    poll([&] { return (popup = popup_of(pid)) != nullptr; }, 4s);
  }
  if (!popup)
    std::fprintf(stderr, "the More menu did not open: enabled %d, more enabled %d, iconic %d, fg %p main %p, popups %zu\n",
                 IsWindowEnabled(main), IsWindowEnabled(control(main, kMoreButton)), IsIconic(main),
                 (void*)GetForegroundWindow(), (void*)main, windows_of(pid_of(main), L"#32768").size());
  return popup;
}

bool close_menus(DWORD pid) {
  return poll([&] {
    HWND popup = popup_of(pid);
    if (popup) press(popup, VK_ESCAPE);
    return popup == nullptr;
  }, 10s);
}

// Opens the More menu and reads it. A menu that closed before the probe read it (the window's
// activation can still end it just after it opened) reads as no items: open it again then.
std::pair<HWND, std::vector<MenuItem>> open_and_read(HWND main) {
  const DWORD pid = pid_of(main);
  for (int attempt = 0; attempt < 3; ++attempt) {
    HWND popup = open_more(main);
    if (!popup) return {};
    std::vector<MenuItem> items = read_open_menu(pid);
    if (!items.empty() && popup_of(pid) == popup) return {popup, std::move(items)};
    std::fprintf(stderr, "the More menu closed before it was read (%zu items): opening it again\n", items.size());
    close_menus(pid);
  }
  return {};
}

}  // namespace

bool screenshot_more_menu(HWND main, const fs::path& png) {
  SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const DWORD pid = pid_of(main);
  HWND popup = open_more(main);
  if (!popup) return false;
  poll([&] { return !waiting_for_paint(popup); }, 3s);
  RECT a{}, b{}, both{};
  const bool shot = GetWindowRect(main, &a) && GetWindowRect(popup, &b) && UnionRect(&both, &a, &b) &&
                    capture(both, png);
  close_menus(pid);
  return shot;
}

std::vector<MenuItem> more_menu_items(HWND main) {
  std::vector<MenuItem> items = open_and_read(main).second;
  close_menus(pid_of(main));
  return items;
}

std::vector<MenuItem> top_items(const std::vector<MenuItem>& items) {
  std::vector<MenuItem> top;
  for (const MenuItem& i : items)
    if (i.depth == 0) top.push_back(i);
  return top;
}

std::vector<MenuItem> submenu_items(const std::vector<MenuItem>& items, const std::wstring& text) {
  std::vector<MenuItem> sub;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].depth != 0 || items[i].text != text) continue;
    for (std::size_t j = i + 1; j < items.size() && items[j].depth > 0; ++j)
      if (items[j].depth == 1) sub.push_back(items[j]);
  }
  return sub;
}

const MenuItem* find_item(const std::vector<MenuItem>& items, const std::wstring& text) {
  for (const MenuItem& i : items)
    if (i.text == text) return &i;
  return nullptr;
}

std::vector<std::wstring> choosable(const std::vector<MenuItem>& items) {
  std::vector<std::wstring> out;
  for (const MenuItem& i : top_items(items))
    if (!i.separator && !i.greyed) out.push_back(i.text);
  return out;
}

bool choose_menu(HWND main, const std::vector<std::wstring>& path) {
  const DWORD pid = pid_of(main);
  auto [popup, opened] = open_and_read(main);
  if (!popup) return false;
  const std::vector<MenuItem> items = path.empty() || path.size() > 2 ? std::vector<MenuItem>{} : std::move(opened);
  // Where the path leads: the top item, then its submenu's entry.
  std::size_t top = items.size(), entry = items.size();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].depth == 0 && items[i].text == path[0]) top = i;
  if (top < items.size() && path.size() == 2)
    for (std::size_t j = top + 1; j < items.size() && items[j].depth > 0; ++j)
      if (items[j].depth == 1 && items[j].text == path[1]) entry = j;
  const std::size_t target = path.size() == 2 ? entry : top;
  // Each step is seen selected before the next, since keys posted to a menu still opening or
  // painting may be taken before it tracks them. The keys pass over separators, and the menu
  // may pass over greyed items too: each key is pressed until the item at `at` of that level is
  // the selected one, and the walk gives up once the selection went round past it.
  auto hilited = [&](int depth) -> std::optional<std::size_t> {
    const std::vector<MenuItem> now = read_open_menu(pid);
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i].depth == depth && now[i].hilited && !now[i].separator) return i;
    return std::nullopt;
  };
  auto walk_to = [&](std::size_t at, int depth, WPARAM first_key) {
    std::optional<std::size_t> was = hilited(depth);
    WPARAM key = first_key;
    for (std::size_t presses = 0; presses <= items.size(); ++presses) {
      press(popup, key);
      key = VK_DOWN;
      std::optional<std::size_t> now;
      if (!poll([&] { return (now = hilited(depth)) && now != was; }, 5s)) return false;
      if (*now == at) return true;
      if (was && *now < *was) return false;  // round past it
      was = now;
    }
    return false;
  };
  bool reached = target < items.size() && !items[top].greyed && !items[target].greyed;
  if (reached) reached = walk_to(top, 0, VK_DOWN);
  // VK_RIGHT opens the submenu at its first entry.
  if (reached && path.size() == 2) reached = walk_to(entry, 1, VK_RIGHT);
  if (!reached) {
    const std::wstring what = path.empty() ? L"" : path.back();
    std::fprintf(stderr, "the menu item %ls %s\n", what.c_str(),
                 target >= items.size()                          ? "is not in the menu"
                 : items[top].greyed || items[target].greyed     ? "is greyed"
                                                                 : "was not reached by the keyboard");
    close_menus(pid);
    return false;
  }
  // The target still the one selected just before Enter: nothing moved the selection since.
  const std::size_t chosen = path.size() == 2 ? entry : top;
  const std::vector<MenuItem> now = read_open_menu(pid);
  if (chosen >= now.size() || !now[chosen].hilited) {
    std::fprintf(stderr, "the menu item %ls was no longer selected before Enter\n", path.back().c_str());
    close_menus(pid);
    return false;
  }
  press(popup, VK_RETURN);
  return poll([&] { return popup_of(pid) == nullptr; }, 10s);
}

// ---- The shell's file types ------------------------------------------------------------

namespace {

fs::path recorder_log() { return fs::path(VKMR_SHELL_RECORDER).parent_path() / L"opened.txt"; }

bool set_value(const std::wstring& key, const std::wstring& value) {
  return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// A key's default value; none when the key or its value is missing.
std::optional<std::wstring> value_of(const std::wstring& key) {
  wchar_t buf[2048] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}

}  // namespace

ShellOpensWith::ShellOpensWith(const std::wstring& cls, const std::wstring& verb) {
  std::error_code ec;
  fs::remove(recorder_log(), ec);
  const std::wstring recorder = fs::path(VKMR_SHELL_RECORDER).wstring();
  // An extension names a class of the test's own; a class (Folder) gets the verb itself.
  std::wstring holder = cls;
  if (!cls.empty() && cls[0] == L'.') {
    holder = L"VkmrTest" + cls.substr(1);
    keys_.push_back({cls, value_of(cls)});
    keys_.push_back({holder, std::nullopt});
    if (!set_value(cls, holder)) return;
  }
  const std::wstring command = holder + L"\\shell\\" + verb + L"\\command";
  keys_.push_back({command, value_of(command)});
  done_ = set_value(command, L"\"" + recorder + L"\" \"%1\"");
}

ShellOpensWith::~ShellOpensWith() {
  // What the prefix had comes back; what the test added goes.
  for (auto k = keys_.rbegin(); k != keys_.rend(); ++k)
    if (k->second)
      set_value(k->first, *k->second);
    else
      RegDeleteTreeW(HKEY_CLASSES_ROOT, k->first.c_str());
}

std::vector<std::wstring> ShellOpensWith::opened() const {
  const std::string bytes = read_text(recorder_log());
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  std::vector<std::wstring> lines;
  std::wistringstream in(text);
  for (std::wstring line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace driver
