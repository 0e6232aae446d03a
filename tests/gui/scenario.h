// What window scenarios share: the launcher's control ids and colours, and a launcher in a fresh
// source tree with a player's folder of its own.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "driver.h"
#include "file.h"
#include "testbed.h"

namespace scenario {

namespace fs = std::filesystem;

// Control ids of the launcher's window.
enum : int {
  kDiscEdit = 100, kFilesEdit = 101, kDataEdit = 102, kDiscBrowse = 110, kFilesBrowse = 111,
  kPrepFiles = 112, kDataBrowse = 113, kDiscState = 120, kFilesState = 121, kDataState = 122,
  kPrepare = 140, kCancel = 141, kProgress = 143, kStatus = 144, kFps = 150, kMode = 151,
  kResolution = 152, kMore = 160, kPlay = 170,
};

inline const COLORREF kGreen = RGB(0, 120, 40), kAmber = RGB(176, 96, 0), kRed = RGB(190, 30, 30);
// The colour of a row that is not checked: Windows' grey text, the same in every process.
inline COLORREF grey() { return GetSysColor(COLOR_GRAYTEXT); }

inline const std::wstring kDiscOk = L"VORANTH: KESSMARE (BLUS47730, disc 01.00), EBOOT.elf";
inline const std::wstring kFilesOk =
    L"The 11 system modules of system software 4.93 and both .pic files";

// This user's known folder; empty when Windows has none.
inline fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}

// The prefix's per-user install record, installs.ini.
inline fs::path installs_record() { return known_folder(FOLDERID_LocalAppData) / "VKMR Port" / "installs.ini"; }

// A launcher in a fresh source tree and a player's folder of its own (so that every scenario
// has its own settings.ini).
struct Launcher {
  fs::path root;
  fs::path tree = root / "port";
  fs::path exe;
  fs::path user = root / "user";

  explicit Launcher(const std::string& name) : root(driver::fresh_folder(name)) {
    testbed::make_source_tree(tree);
    exe = driver::copy_launcher(tree);
  }
  fs::path ini() const { return tree / "launcher.ini"; }
  // launcher.ini with these folders chosen; extra lines go into [paths].
  void choose(const fs::path& disc, const fs::path& files, const std::string& extra = {}) const {
    choose_text(vkx::utf8_of(disc), vkx::utf8_of(files), extra);
  }
  void choose_text(const std::string& disc, const std::string& files, const std::string& extra = {}) const {
    driver::write_text(ini(), "[paths]\r\ndisc = " + disc + "\r\nfiles = " + files + "\r\nuser = " +
                                  vkx::utf8_of(user) + "\r\n" + extra);
  }
};

}  // namespace scenario
