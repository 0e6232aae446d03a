// --installfw: the installer window asks, reads the update file, fills dev_flash and shows
// its progress; afterwards the program stays until its main window is closed.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "emu.h"
#include "rpcs3.h"
#include "zip.h"

namespace emu {

namespace {

namespace names = testbed::rpcs3;

// The header and the entry table only: what a look at the file costs, not the install.
std::string header_problem(const fs::path& pup) {
  std::ifstream in(pup, std::ios::binary);
  if (!in) return "the file cannot be read";
  std::vector<u8> head(48);
  if (!in.read(reinterpret_cast<char*>(head.data()), 48)) return "the file is not a system software update file";
  if (std::string(head.begin(), head.begin() + 8) != std::string("SCEUF\0\0\0", 8))
    return "the file is not a system software update file";
  const u64 count = vkx::rd_be64(head.data() + 24);
  std::vector<u8> table(static_cast<std::size_t>(count <= 64 ? count * 32 : 0));
  if (count == 0 || count > 64 || !in.read(reinterpret_cast<char*>(table.data()), std::streamsize(table.size())))
    return "the update file is damaged";
  return {};
}

// The whole file, read in chunks while the windows keep answering; false when stopped.
bool read_all(App& app, const fs::path& pup, WindowState& installer, std::vector<u8>& out, std::string& why) {
  std::ifstream in(pup, std::ios::binary | std::ios::ate);
  if (!in) return why = "the file cannot be read", false;
  const u64 size = u64(in.tellg());
  in.seekg(0);
  out.resize(static_cast<std::size_t>(size));
  const std::size_t chunk = 1 << 20;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t n = std::min(chunk, out.size() - at);
    if (!in.read(reinterpret_cast<char*>(out.data() + at), std::streamsize(n))) return why = "a read failed", false;
    at += n;
    show_progress(installer, L"Reading the update file...", int(500 * at / out.size()));
    if (!app.pump(0) || installer.gone) return false;
  }
  return true;
}

// Where an entry of the update's dev_flash lands; empty for a name that would leave it.
fs::path target_of(const App& app, const std::string& name) {
  if (name.rfind("dev_flash/", 0) != 0 || name.find("..") != std::string::npos || name.find(':') != std::string::npos)
    return {};
  return app.dir / fs::path(widen(name)).make_preferred();
}

bool write_file(const fs::path& file, const std::vector<u8>& data) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  out.close();
  return bool(out);
}

int failed(App& app, WindowState& installer, const std::wstring& title, const std::string& why) {
  close_window(installer);
  app.log.line("install failed: " + why);
  if (tell(app, title, L"The system software could not be installed: " + widen(why) + L".")) app.idle();
  return 0;
}

// The player's answer, or the one the switches give after their time.
int ask(App& app, WindowState& installer, const fs::path& pup) {
  show_box(app, installer, names::kInstallerTitle, L"Install firmware: " + pup.wstring() + L"?",
           {{IDYES, L"Yes"}, {IDNO, L"No"}}, true);
  const auto answered = [&] { return installer.gone || installer.answer != 0; };
  if (app.sw.answer) {
    app.pump(app.sw.answer_ms, answered);
    if (!app.quit && !answered()) {
      app.log.line("the switches answer the install question");
      if (app.sw.answer == IDCANCEL)
        SendMessageW(installer.hwnd, WM_CLOSE, 0, 0);
      else
        SendMessageW(installer.hwnd, WM_COMMAND, MAKEWPARAM(app.sw.answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(installer.hwnd, app.sw.answer)));
    }
  }
  app.pump(INFINITE, answered);
  return app.quit ? 0 : installer.answer;
}

}  // namespace

int install(App& app, const fs::path& pup) {
  show_main(app);
  if (app.quit) return 0;
  if (app.sw.hang) {
    app.log.line("hanging as the testbed asked");
    app.idle();
    return 0;
  }
  if (app.sw.blink_ms) blink(app, app.sw.blink_ms);
  WindowState installer;
  if (const std::string why = header_problem(pup); !why.empty()) return failed(app, installer, names::kErrorTitle, why);

  if (app.sw.noask) {
    show_box(app, installer, names::kInstallerTitle, L"Installing...", {}, true);
  } else {
    const int answer = ask(app, installer, pup);
    if (app.quit) return 0;
    if (answer != IDYES) {
      app.log.line(answer == IDNO ? "the install question was answered No" : "the install question was closed");
      close_window(installer);
      app.idle();
      return 0;
    }
    app.log.line("the install question was answered Yes");
  }

  std::vector<u8> bytes;
  std::string why;
  if (!read_all(app, pup, installer, bytes, why)) {
    if (!why.empty()) return failed(app, installer, names::kErrorTitle, why);
    if (app.quit) return 0;
    app.log.line("the installer window was closed: nothing more is installed");
    app.idle();
    return 0;
  }
  app.log.line("read the update file (" + std::to_string(bytes.size()) + " bytes)");
  names::Pup update;
  std::vector<testbed::zip::Item> files;
  try {
    update = names::read_pup(bytes);
    for (const testbed::zip::Item& item : testbed::zip::list(update.flash))
      if (!item.folder()) files.push_back(item);
  } catch (const std::exception& e) {
    return failed(app, installer, names::kErrorTitle, e.what());
  }
  app.log.line("installing system software " + update.version + ": " + std::to_string(files.size()) + " files");

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (app.sw.stall && i == app.sw.stall_after) {
      close_window(installer);
      app.log.line("the install stalls after " + std::to_string(i) + " files, as the testbed asked");
      app.idle();
      return 0;
    }
    if (app.sw.error && i == files.size() / 2)
      return failed(app, installer, app.sw.error_title, "the testbed asked for an error halfway");
    const fs::path target = target_of(app, files[i].name);
    std::vector<u8> data;
    try {
      data = testbed::zip::extract(update.flash, files[i]);
    } catch (const std::exception& e) {
      return failed(app, installer, names::kErrorTitle, e.what());
    }
    if (target.empty() || !write_file(target, data))
      return failed(app, installer, names::kErrorTitle, "cannot write " + files[i].name);
    app.log.line("installed " + files[i].name);
    show_progress(installer, L"Installing system software " + widen(update.version) + L"...",
                  int(500 + 500 * (i + 1) / files.size()));
    if (!app.pump(app.sw.install_ms) || installer.gone) {
      if (app.quit) return 0;
      app.log.line("the installer window was closed: nothing more is installed");
      app.idle();
      return 0;
    }
  }
  close_window(installer);
  app.log.line("installed system software " + update.version);
  if (app.setting("main_window/infoBoxEnabledInstallPUP", "true") != "false" &&
      !tell(app, names::kInstalledTitle, L"The system software " + widen(update.version) + L" was installed."))
    return 0;
  if (!app.sw.nogame) make_game(app, app.setting("GSFrame/visibility", "Normal") == "Minimized");
  app.idle();
  return 0;
}

}  // namespace emu
