// Questions and choosers, all modal to the main window and shown from a thread of their own
// (shell_beside), so worker notifications keep arriving and the window answers while one is
// made and open.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// Ids of task-dialog answers; distinct from the standard dialog ids.
enum Answer : int {
  kUseIt = 1001,
  kMoveIt = 1002,
  kNewInstall = 1003,
  kPlaceAppData = 1101,
  kPlacePick = 1102,
  kPlaceKeep = 1103,
  kPlaceMove = 1104,
  kRemoveNow = 1201,
  kShowFolder = 1202,
  kCloseNow = 1203,
};

struct Choice {
  int id;             // what ask returns for this answer
  std::wstring text;  // command link: first line the choice, the rest explains it
};

// A task dialog's words and answers, as the functions that word a question give them.
struct Question {
  std::wstring main, content;
  std::vector<Choice> choices;
  int def = 2;  // IDCANCEL until a choice is the default
};

// A message box owned by the main window, titled "VORANTH: KESSMARE"; the pressed button's id.
int message(const std::wstring& text, UINT flags);

// A task dialog; the chosen answer's id, or IDCANCEL (2) when closed without an answer (Esc,
// the close box) or when it could not be shown. *checked receives the check box's state only
// when the box was shown (a non-empty `check` and a dialog that opened); else it is left alone.
int ask(const std::wstring& main, const std::wstring& content, const std::vector<Choice>& choices,
        int def, bool links = true, PCWSTR icon = nullptr, const std::wstring& check = {},
        bool* checked = nullptr, const std::wstring& expanded = {},
        TASKDIALOG_COMMON_BUTTON_FLAGS common = 0);

// The system's file-open dialog for a folder or a file, opened in existing_folder(start); the
// chosen file-system path, empty when cancelled or on failure. A file chooser with a filter
// offers two types: (filter_name, filter), selected, and "All files" (*.*).
std::filesystem::path pick(bool folder, const std::wstring& title, const std::filesystem::path& start,
                           const std::wstring& filter_name = {}, const std::wstring& filter = {});
std::filesystem::path pick_folder(const std::wstring& title, const std::filesystem::path& start);

// Has the shell carry out `verb` ("open", "explore") on `path` for the main window, from a
// thread of its own (shell_beside): the program it starts, or its error box, costs the window
// no answer.
void open_in_shell(const wchar_t* verb, const std::filesystem::path& path);

// Where a chooser opens: start, or its nearest parent that is an existing folder; empty when
// there is none up to the root (a drive that does not exist, an empty or relative path whose
// parts do not exist).
std::filesystem::path existing_folder(const std::filesystem::path& start);

}  // namespace launcher
