// --decrypt: each file's decrypted form beside it, while a console window and a tool window
// are open; then the program ends.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "emu.h"
#include "rpcs3.h"
#include "testbed.h"

namespace emu {

namespace {

namespace names = testbed::rpcs3;

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = wchar_t(std::towlower(c));
  return s;
}

// <name>.sprx -> <name>.prx, EBOOT.BIN -> EBOOT.elf, anything else -> <name>.elf.
fs::path output_of(const fs::path& file) {
  if (lower(file.filename().wstring()) == L"eboot.bin") return file.parent_path() / L"EBOOT.elf";
  fs::path out = file;
  out.replace_extension(lower(file.extension().wstring()) == L".sprx" ? L".prx" : L".elf");
  return out;
}

// Written beside the target, then moved over it.
bool write_file(const fs::path& file, const std::vector<u8>& data) {
  fs::path part = file;
  part += L".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    if (!out) {
      DeleteFileW(part.c_str());
      return false;
    }
  }
  if (MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(part.c_str());
  return false;
}

// One file; the reason when it could not be decrypted.
std::string decrypt_one(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot open it";
  const std::vector<u8> sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<u8> plain;
  try {
    plain = testbed::decrypt(sealed);
  } catch (const std::exception& e) {
    return e.what();
  }
  return write_file(output_of(file), plain) ? std::string() : "cannot write " + narrow(output_of(file).wstring());
}

}  // namespace

int decrypt(App& app, const std::vector<fs::path>& files) {
  HWND console = make_console(app);
  if (app.sw.hang) {
    app.log.line("hanging as the testbed asked");
    app.pump(INFINITE);  // there is no main window: until the program is ended
    return 0;
  }
  if (app.sw.blink_ms) blink(app, app.sw.blink_ms);
  if (app.sw.error) tell(app, app.sw.error_title, L"A message of the stand-in emulator for the player to read.");
  WindowState tool;
  show_box(app, tool, names::kToolTitle, L"Decrypting " + std::to_wstring(files.size()) + L" files...", {}, false, true);
  int done = 0;
  for (const fs::path& file : files) {
    const std::wstring stem = lower(file.stem().wstring());
    if (std::find(app.sw.skip.begin(), app.sw.skip.end(), stem) != app.sw.skip.end()) {
      app.log.line("left undecrypted, as the testbed asked: " + narrow(file.wstring()));
      continue;
    }
    if (const std::string why = decrypt_one(file); !why.empty()) {
      app.log.line("could not decrypt " + narrow(file.wstring()) + ": " + why);
    } else {
      ++done;
      app.log.line("decrypted " + narrow(file.wstring()) + " to " + narrow(output_of(file).filename().wstring()));
    }
    app.pump(app.sw.decrypt_ms);
  }
  app.log.line("decrypted " + std::to_string(done) + " of " + std::to_string(files.size()) + " files");
  close_window(tool);
  DestroyWindow(console);
  return 0;
}

}  // namespace emu
