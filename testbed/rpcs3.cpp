#include "rpcs3.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "crypto.h"
#include "file.h"
#include "known_inputs.h"
#include "zip.h"

namespace testbed::rpcs3 {

namespace {

constexpr u8 kMagic[8] = {'S', 'C', 'E', 'U', 'F', 0, 0, 0};
constexpr std::size_t kHeader = 48, kEntry = 32;

// Reads the digest's first 8 bytes as a big-endian number, so writing it back with wr_be64 puts
// those bytes in the file in their original order.
u64 digest8(const u8* data, std::size_t n) {
  const auto d = vkx::crypto::sha256(data, n);
  return vkx::rd_be64(d.data());
}

// "4.93" -> 49300: the release as the header's number.
u64 release_number(const std::string& version) {
  const auto dot = version.find('.');
  const std::string major = version.substr(0, dot);
  // The minor part is filled with zeros on the right, as a decimal fraction: "4.93" gives 4 *
  // 10000 + 9300 = 49300, "4.9" gives 49000, and "4" without a dot gives 40000.
  std::string minor = dot == std::string::npos ? std::string() : version.substr(dot + 1);
  minor.resize(4, '0');
  return std::stoull(major) * 10000 + std::stoull(minor);
}

// Pseudo-random bytes by the steps of splitmix64, started from the version's number: the same size
// and version give the same bytes, and a shorter filler is the beginning of a longer one. Each
// round yields 8 bytes, lowest first; for size 10 the second round writes only 2.
std::vector<u8> filler_bytes(u64 size, const std::string& version) {
  std::vector<u8> out(static_cast<std::size_t>(size));
  u64 state = 0x7075706669ull ^ release_number(version);
  for (std::size_t i = 0; i < out.size(); i += 8) {
    u64 z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k) out[i + k] = u8(z >> (8 * k));
  }
  return out;
}

std::vector<u8> text_bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// The names serve twice: as zip entry names in the update file and as paths below the emulator's
// folder in make_folder. The modules and version.txt depend on the version, the .pic files only on
// sizes and seed.
std::vector<zip::Entry> flash_entries(const Sizes& sizes, u32 seed, const std::string& version) {
  std::vector<zip::Entry> entries;
  const std::string ext = "dev_flash/sys/external/";
  for (const char* m : vkx::inputs::kModules)
    entries.push_back({ext + m + ".sprx", encrypt(module_prx(m, sizes, seed, version)), zip::Method::Stored});
  for (const char* pic : {"flashATRAC.pic", "flashMP3.pic"})
    entries.push_back({ext + pic, pic_file(pic, sizes, seed), zip::Method::Stored});
  entries.push_back({"dev_flash/vsh/etc/version.txt", text_bytes(version_txt(version)), zip::Method::Stored});
  return entries;
}

}  // namespace

std::string version_txt(const std::string& version) {
  const auto dot = version.find('.');
  std::string major = version.substr(0, dot);
  std::string minor = dot == std::string::npos ? std::string() : version.substr(dot + 1);
  // The major part grows on the left and the minor on the right, so "4.93" becomes "04.9300".
  if (major.size() < 2) major.insert(0, 2 - major.size(), '0');
  minor.resize(4, '0');
  return "release:" + major + "." + minor + ":\nbuild:testbed-synthetic:\n";
}

std::vector<u8> pup_bytes(const Sizes& sizes, u32 seed, const std::string& version, u64 filler) {
  std::vector<std::pair<u64, std::vector<u8>>> entries;
  std::vector<u8> v = text_bytes(version + "\n");
  v.resize(8, 0);  // the version's text ends in a line feed and zero bytes
  entries.push_back({kVersionEntry, v});
  entries.push_back({kFlashEntry, zip::write(flash_entries(sizes, seed, version))});
  if (filler) entries.push_back({kFillerEntry, filler_bytes(filler, version)});

  // The entry count must be final here, since data offsets start after the table: two entries end
  // it at 48 + 2 * 32 = 112, three at 144.
  const std::size_t table_end = kHeader + kEntry * entries.size();
  std::vector<u8> out(table_end, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // With two entries the version's 8 bytes fill 112 to 120, so the zip starts at 128. This
    // resize may move the buffer, so e is taken after it and must not be used after the insert
    // below.
    out.resize((out.size() + 15) & ~std::size_t(15), 0);  // each entry's data on 16 bytes
    u8* e = out.data() + kHeader + kEntry * i;
    const auto& [id, data] = entries[i];
    vkx::wr_be64(e, id);
    vkx::wr_be64(e + 8, out.size());
    vkx::wr_be64(e + 16, data.size());
    vkx::wr_be64(e + 24, digest8(data.data(), data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  // The header is filled in last because its final field is the length of the whole file.
  for (int i = 0; i < 8; ++i) out[i] = kMagic[i];
  vkx::wr_be64(out.data() + 8, 1);
  vkx::wr_be64(out.data() + 16, release_number(version));
  vkx::wr_be64(out.data() + 24, entries.size());
  vkx::wr_be64(out.data() + 32, table_end);
  vkx::wr_be64(out.data() + 40, out.size());
  return out;
}

void make_pup(const fs::path& file, const Sizes& sizes, u32 seed, const std::string& version, u64 filler) {
  write_bytes(file, pup_bytes(sizes, seed, version, filler));
}

Pup read_pup(const std::vector<u8>& bytes) {
  // The size test comes first, so that the comparison and the header reads stay inside the buffer.
  if (bytes.size() < kHeader || !std::equal(kMagic, kMagic + 8, bytes.begin()))
    throw std::runtime_error("not an update file");
  const u64 count = vkx::rd_be64(bytes.data() + 24);
  // Dividing the room left, instead of multiplying the count, keeps a huge count from overflowing:
  // a 112-byte file has room for (112 - 48) / 32 = 2 entries.
  if (count > (bytes.size() - kHeader) / kEntry) throw std::runtime_error("damaged update file");
  Pup pup;
  bool version = false, flash = false;
  for (u64 i = 0; i < count; ++i) {
    const u8* e = bytes.data() + kHeader + kEntry * i;
    const u64 id = vkx::rd_be64(e), at = vkx::rd_be64(e + 8), len = vkx::rd_be64(e + 16);
    // Comparing len with what remains after at avoids the wrap-around of at + len, and the digest
    // is computed only once the range is known to fit.
    if (at > bytes.size() || len > bytes.size() - at ||
        digest8(bytes.data() + at, static_cast<std::size_t>(len)) != vkx::rd_be64(e + 24))
      throw std::runtime_error("damaged update file");
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    const auto to = from + static_cast<std::ptrdiff_t>(len);
    // Other identifiers, such as the filler's, are checked against their digest and then ignored;
    // if an identifier occurs twice, the later entry wins.
    if (id == kVersionEntry) {
      pup.version.assign(from, to);
      // The explicit length 4 keeps the zero byte in the set, which would otherwise end at the
      // space. "4.93\n" and its three zeros shrink to "4.93".
      while (!pup.version.empty() && std::string("\r\n \0", 4).find(pup.version.back()) != std::string::npos)
        pup.version.pop_back();
      version = true;
    } else if (id == kFlashEntry) {
      pup.flash.assign(from, to);
      flash = true;
    }
  }
  if (!version) throw std::runtime_error("no version entry");
  if (!flash) throw std::runtime_error("no dev_flash entry");
  return pup;
}

fs::path built_exe() { return from_build(VKMR_RPCS3_EXE); }

std::string rpcs3_settings() {
  return "[Meta]\nattachCommandLine=false\n\n"
         "[Localization]\nlanguage=en\n\n"
         "[main_window]\ninfoBoxEnabledWelcome=false\ninfoBoxEnabledInstallPUP=false\n"
         "infoBoxEnabledInstallPKG=false\ncheckUpdateStart=false\n\n"
         "[GSFrame]\nvisibility=Minimized\n";
}

Folder make_folder(const fs::path& dir, const Sizes& sizes, u32 seed, const std::string& system_software) {
  Folder f{dir, dir / "rpcs3.exe"};
  std::error_code ec;
  fs::create_directories(dir, ec);
  // FALSE lets the copy replace an rpcs3.exe already there. A folder that could not be created
  // also shows up here, as its error code is not looked at.
  if (!CopyFileW(built_exe().c_str(), f.exe.c_str(), FALSE))
    throw std::runtime_error("cannot write " + vkx::utf8_of(f.exe));
  write_string(dir / "stand-in.txt", "The testbed's stand-in emulator: a program file.\n");
  write_string(dir / "resources" / "ui" / "theme.txt", "A program file in a nested folder.\n");
  // The player's own data: never part of the private copy.
  write_string(dir / "config" / "config.txt", "the player's emulator settings\n");
  // Each value is the opposite of the one in rpcs3_settings(), so a start that reads these
  // settings instead behaves visibly differently.
  write_string(dir / "GuiConfigs" / "CurrentSettings.ini",
                  "[main_window]\ninfoBoxEnabledWelcome=true\ninfoBoxEnabledInstallPUP=true\n"
                  "checkUpdateStart=true\n\n[GSFrame]\nvisibility=Normal\n");
  write_string(dir / "log" / "RPCS3.log", "[0.000] the player's own log of an earlier start\n");
  write_string(dir / "cache" / "cache.txt", "the player's caches\n");
  write_string(dir / "games" / "games.txt", "the player's games list\n");
  write_string(dir / "dev_hdd0" / "home" / "00000001" / "localusername", "player\n");
  if (!system_software.empty()) {
    const std::vector<zip::Entry> entries = flash_entries(sizes, seed, system_software);
    for (const zip::Entry& e : entries) write_bytes(dir / vkx::path_of_utf8(e.name), e.data);
  }
  return f;
}

std::vector<Window> windows_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<Window> found;
  } search{pid, {}};
  // EnumWindows returns only after the last callback, so the callback can safely fill the local
  // search through its LPARAM.
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        // TRUE goes on to the next window; FALSE would end the enumeration.
        if (owner != s->pid || !IsWindowVisible(w)) return TRUE;
        Window win;
        win.hwnd = w;
        wchar_t buf[256];
        // For another process's window this reads the stored caption without sending it a message,
        // so a hung program does not block it. Titles are cut at 255 characters.
        int n = GetWindowTextW(w, buf, 256);
        win.title.assign(buf, n > 0 ? n : 0);
        n = GetClassNameW(w, buf, 256);
        win.cls.assign(buf, n > 0 ? n : 0);
        win.ex_style = DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE));
        win.minimized = IsIconic(w) != FALSE;
        s->found.push_back(win);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND window_titled(DWORD pid, const std::wstring& part) {
  for (const Window& w : windows_of(pid))
    if (w.title.find(part) != std::wstring::npos) return w.hwnd;
  return nullptr;
}

std::wstring control_text(HWND window, int id) {
  HWND c = GetDlgItem(window, id);
  if (!c) return {};
  wchar_t buf[2048];
  // GetWindowTextW cannot read a control of another process, so the text is asked for by message.
  // The call waits for the window's thread to answer and returns at most 2047 characters.
  const LRESULT n = SendMessageW(c, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buf));
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void press(HWND window, int id) {
  HWND button = GetDlgItem(window, id);
  // Posted, not sent: the call returns before the click is handled, so the caller must wait for
  // its effect. Without such a button nothing happens.
  if (button) PostMessageW(button, BM_CLICK, 0, 0);
}

}  // namespace testbed::rpcs3
