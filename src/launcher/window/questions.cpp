#include "window/questions.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <system_error>
#include <utility>

#include "base/handles.h"
#include "startup/state.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// Esc (the dialog manager's IDCANCEL command) must cancel a question even when it has no
// Cancel button, as the close box does. Some task dialog implementations (Wine's) ignore an
// IDCANCEL command without a Cancel button; this turns it into the close the dialog accepts.
LRESULT CALLBACK cancel_as_close(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) {
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL && HIWORD(wp) == BN_CLICKED && !GetDlgItem(wnd, IDCANCEL))
    return DefSubclassProc(wnd, WM_CLOSE, 0, 0);
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(wnd, cancel_as_close, id);
  return DefSubclassProc(wnd, msg, wp, lp);
}

HRESULT CALLBACK on_task_dialog(HWND wnd, UINT note, WPARAM, LPARAM, LONG_PTR) {
  if (note == TDN_CREATED) SetWindowSubclass(wnd, cancel_as_close, 1, 0);
  return S_OK;
}

}  // namespace

int message(const std::wstring& text, UINT flags) {
  int pressed = 0;
  shell_beside([&] { pressed = MessageBoxW(g_wnd, text.c_str(), kTitle, flags); });
  return pressed;
}

int ask(const std::wstring& main, const std::wstring& content, const std::vector<Choice>& choices,
        int def, bool links, PCWSTR icon, const std::wstring& check, bool* checked,
        const std::wstring& expanded, TASKDIALOG_COMMON_BUTTON_FLAGS common) {
  std::vector<TASKDIALOG_BUTTON> buttons;
  buttons.reserve(choices.size());
  for (const Choice& c : choices) buttons.push_back({c.id, c.text.c_str()});

  TASKDIALOGCONFIG cfg{};
  cfg.cbSize = sizeof cfg;
  cfg.hwndParent = g_wnd;
  cfg.hInstance = g_inst;
  cfg.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  if (links) cfg.dwFlags |= TDF_USE_COMMAND_LINKS;
  cfg.dwCommonButtons = common;
  cfg.pszWindowTitle = kTitle;
  cfg.pszMainIcon = icon;
  cfg.pszMainInstruction = main.c_str();
  cfg.pszContent = content.c_str();
  cfg.cButtons = static_cast<UINT>(buttons.size());
  cfg.pButtons = buttons.empty() ? nullptr : buttons.data();
  cfg.nDefaultButton = def;
  if (!check.empty()) cfg.pszVerificationText = check.c_str();  // starts clear
  if (!expanded.empty()) cfg.pszExpandedInformation = expanded.c_str();
  cfg.pfCallback = on_task_dialog;

  int pressed = IDCANCEL;
  BOOL ticked = FALSE;
  HRESULT shown = E_FAIL;
  shell_beside([&] { shown = TaskDialogIndirect(&cfg, &pressed, nullptr, &ticked); });
  if (FAILED(shown)) return IDCANCEL;
  // A dialog that could not be created may still be reported as a success with a pressed id
  // of 0 or -1 (the dialog box's failure values): no answer, so Cancel.
  if (pressed <= 0) return IDCANCEL;
  // A box that was never shown has no state to report.
  if (checked && !check.empty()) *checked = ticked != FALSE;
  return pressed;
}

fs::path existing_folder(const fs::path& start) {
  std::error_code ec;
  fs::path p = start;
  while (!p.empty()) {
    if (fs::is_directory(p, ec)) return p;
    // A root that does not exist (the drive of a removed disk) ends the walk.
    if (!p.has_relative_path()) return {};
    fs::path parent = p.parent_path();
    if (parent == p) return {};
    p = std::move(parent);
  }
  return {};
}

namespace {

fs::path pick_here(bool folder, const std::wstring& title, const fs::path& start,
                   const std::wstring& filter_name, const std::wstring& filter) {
  Com<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(dialog.put()))))
    return {};

  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return {};
  options |= FOS_FORCEFILESYSTEM | (folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST);
  if (FAILED(dialog->SetOptions(options))) return {};
  dialog->SetTitle(title.c_str());

  if (!folder && !filter.empty()) {
    const COMDLG_FILTERSPEC types[] = {
        {filter_name.empty() ? filter.c_str() : filter_name.c_str(), filter.c_str()},
        {L"All files", L"*.*"},
    };
    dialog->SetFileTypes(2, types);
    dialog->SetFileTypeIndex(1);  // one-based: the caller's type
  }

  fs::path from = existing_folder(start);
  if (!from.empty()) {
    std::error_code ec;
    fs::path full = fs::absolute(from, ec);
    Com<IShellItem> item;
    if (!ec && SUCCEEDED(SHCreateItemFromParsingName(full.c_str(), nullptr, IID_PPV_ARGS(item.put()))))
      dialog->SetFolder(item.get());  // forced, not merely the default
  }

  if (FAILED(dialog->Show(g_wnd))) return {};  // cancelled, or it could not be shown
  Com<IShellItem> result;
  if (FAILED(dialog->GetResult(result.put()))) return {};
  wchar_t* raw = nullptr;
  HRESULT hr = result->GetDisplayName(SIGDN_FILESYSPATH, &raw);
  CoTaskText text(raw);
  if (FAILED(hr) || !text) return {};
  return fs::path(text.get());
}

}  // namespace

fs::path pick(bool folder, const std::wstring& title, const fs::path& start,
              const std::wstring& filter_name, const std::wstring& filter) {
  fs::path chosen;
  shell_beside([&] { chosen = pick_here(folder, title, start, filter_name, filter); });
  return chosen;
}

void open_in_shell(const wchar_t* verb, const fs::path& path) {
  shell_beside([&] {
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    // Returns only once the shell has done its part: the thread ends right after.
    run.fMask = SEE_MASK_NOASYNC;
    run.hwnd = g_wnd;
    run.lpVerb = verb;
    run.lpFile = path.c_str();
    run.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&run);
  });
}

fs::path pick_folder(const std::wstring& title, const fs::path& start) { return pick(true, title, start); }

}  // namespace launcher
