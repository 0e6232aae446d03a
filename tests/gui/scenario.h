// What window scenarios share: the launcher's control ids and colours, and a launcher in a fresh
// source tree with a player's folder of its own.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <system_error>

#include "driver.h"
#include "file.h"
#include "ini.h"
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

// The prefix's install record kept aside while a test runs (the test starts with none, or with
// `initial`); what the test left is removed and the prefix's own put back.
struct OwnRecord {
  fs::path path = installs_record();
  fs::path aside = path.native() + L".window-test-aside";
  bool moved = false;
  explicit OwnRecord(const std::string& initial = {}) {
    std::error_code ec;
    fs::remove(aside, ec);
    fs::rename(path, aside, ec);
    moved = !ec;
    fs::create_directories(path.parent_path(), ec);
    if (!initial.empty()) driver::write_text(path, initial);
  }
  ~OwnRecord() {
    std::error_code ec;
    fs::remove(path, ec);
    if (moved) fs::rename(aside, path, ec);
  }
  OwnRecord(const OwnRecord&) = delete;
  OwnRecord& operator=(const OwnRecord&) = delete;
  vkx::Ini read() const { return vkx::Ini::parse(driver::read_text(path)); }
};

// COM for the test's own thread, for the shell's link objects.
struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  ComApartment() = default;
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

// Owns one COM interface pointer.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
};

// The program a shell link opens; empty when it cannot be read.
inline fs::path link_target(const fs::path& lnk) {
  Ref<IShellLinkW> link;
  Ref<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link.p))) ||
      FAILED(link.p->QueryInterface(IID_PPV_ARGS(&file.p))) || FAILED(file.p->Load(lnk.c_str(), STGM_READ)))
    return {};
  wchar_t path[1024] = {};
  if (FAILED(link.p->GetPath(path, 1024, nullptr, SLGP_RAWPATH))) return {};
  return path;
}

// A shell link to `exe` as the launcher makes one (its folder and its icon).
inline bool make_link(const fs::path& lnk, const fs::path& exe) {
  Ref<IShellLinkW> link;
  Ref<IPersistFile> file;
  return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link.p))) &&
         SUCCEEDED(link.p->SetPath(exe.c_str())) && SUCCEEDED(link.p->SetWorkingDirectory(exe.parent_path().c_str())) &&
         SUCCEEDED(link.p->SetIconLocation(exe.c_str(), 0)) && SUCCEEDED(link.p->QueryInterface(IID_PPV_ARGS(&file.p))) &&
         SUCCEEDED(file.p->Save(lnk.c_str(), TRUE));
}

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
