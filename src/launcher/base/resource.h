// Resource ids of the launcher executable.
#pragma once

#define IDI_APP 1            // the window class's icon (this build carries none)
#define IDR_SOURCES 2        // RCDATA: the port's sources as a zip (release launchers only)
#define IDD_SHORTCUTS 101    // the shortcut question
#define IDC_SHORTCUT_DESKTOP 1001     // its check box: a desktop shortcut
#define IDC_SHORTCUT_START_MENU 1002  // its check box: a Start menu entry

#define VKMR_VERSION_MAJOR 0
#define VKMR_VERSION_MINOR 1
#define VKMR_VERSION_PATCH 1
#define VKMR_VERSION_STRING "0.1.1"  // the launcher's version: title, records, version resource
#define VKMR_WIDE_(text) L##text
#define VKMR_WIDE(text) VKMR_WIDE_(text)
#define VKMR_VERSION_WSTRING VKMR_WIDE(VKMR_VERSION_STRING)
