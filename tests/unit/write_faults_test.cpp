// The files the launcher rewrites in place (launcher.ini, installs.ini, settings.ini, the
// records in state\, the player's keys.txt in config\), each through its own module, when a
// save is cut short: a launcher that ended while it wrote the temporary file or before it moved
// it over the file, a full drive and a read-only medium. The old or the new content is there
// whole, the next save goes on, and what cannot be written says so where the window shows it.
// The same for a build tool's archive: a part file left whole before its move is taken when it
// is the archive and fetched again whole when it is not.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/file_info.h"
#include "base/text.h"
#include "crypto.h"
#include "file.h"
#include "files/inputs.h"
#include "https_server.h"
#include "ini.h"
#include "install/installs.h"
#include "install/shortcuts.h"
#include "install_support.h"
#include "settings_file.h"
#include "setup/download.h"
#include "setup/setup.h"
#include "setup/toolchain.h"
#include "small_drive.h"
#include "startup/state.h"
#include "support.h"
#include "window/keys.h"

namespace fs = std::filesystem;
namespace st = vkx::settings;

namespace {

using test_support::TempDir;

std::string bytes_of(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return "(none)";
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

// One file and the launcher's own code that saves and reads one value of it. `save` answers
// the sentence the player would read ("" when saved, or when the file's failures are silent).
// `temp` names the temporary file an ended save of it leaves, `failed` the sentence of a save
// that cannot be written when it is the module's own rather than the folder and Windows' reason.
struct Writer {
  const char* name;
  fs::path (*file)(const fs::path& dir);
  std::string (*save)(const fs::path& file, const std::string& value);
  std::string (*read)(const fs::path& file);
  fs::path (*temp)(const fs::path& file) = nullptr;
  std::string (*failed)(const fs::path& file) = nullptr;
};

// launcher.ini through load_paths and save_paths (failures are silent: the choices then last
// until the launcher closes). The state is put back afterwards.
struct LauncherState {
  fs::path ini = launcher::g_ini_path;
  launcher::SetupConfig cfg = launcher::g_cfg;
  bool offer = launcher::g_offer_pending;
  launcher::SavedPaths read = launcher::g_paths_read;
  ~LauncherState() {
    launcher::g_ini_path = ini;
    launcher::g_cfg = cfg;
    launcher::g_offer_pending = offer;
    launcher::g_paths_read = read;
  }
};
std::string save_launcher_ini(const fs::path& file, const std::string& value) {
  const LauncherState keep;
  launcher::g_ini_path = file;
  launcher::g_offer_pending = false;
  launcher::load_paths();
  launcher::g_cfg.disc = vkx::path_of_utf8("C:\\" + value);
  launcher::save_paths();
  return {};
}
std::string read_launcher_ini(const fs::path& file) {
  const LauncherState keep;
  launcher::g_ini_path = file;
  launcher::load_paths();
  const std::string disc = vkx::utf8_of(launcher::g_cfg.disc);
  return disc.rfind("C:\\", 0) == 0 ? disc.substr(3) : disc;
}

// settings.ini as the display row changes it: the window shows "Settings not saved: " and this.
std::string save_settings(const fs::path& file, const std::string& value) {
  try {
    st::edit(file, [&](vkx::Ini& ini) { ini.set("display", "fps", value); });
    return {};
  } catch (const std::exception& e) {
    return launcher::error_text(e);
  }
}
std::string read_settings(const fs::path& file) {
  return std::to_string(std::lround(st::read_display(st::load_or_create(file)).fps));
}

// A step's record (state\built.txt): a record that is not written only makes its step run
// again, so there is no sentence.
launcher::SetupConfig config_of(const fs::path& file) {
  launcher::SetupConfig c;
  c.data = file.parent_path().parent_path();
  return c;
}
std::string save_record(const fs::path& file, const std::string& value) {
  launcher::write_record(config_of(file), launcher::kBuild, value);
  return {};
}
std::string read_record(const fs::path& file) { return bytes_of(launcher::record_file(config_of(file), launcher::kBuild)); }

// installs.ini in the per-user folder (its place is fixed; failures are silent).
std::string save_installs(const fs::path&, const std::string& value) {
  launcher::Install i;
  i.data = vkx::path_of_utf8("C:\\" + value);
  i.launcher = L"C:\\launcher\\VKMR-Launcher.exe";
  vkx::Ini record = launcher::load_record();
  launcher::write_install(record, i);
  launcher::save_record(record);
  return {};
}
std::string read_installs(const fs::path&) {
  const std::optional<launcher::Install> i = launcher::read_install(launcher::load_record());
  const std::string data = i ? vkx::utf8_of(i->data) : std::string("(none)");
  return data.rfind("C:\\", 0) == 0 ? data.substr(3) : data;
}

// keys.txt as More > Choose keys.txt... and Play's question place it: the player's file (made
// outside the folder of the case) copied to config\keys.txt. A value is the file's comment line;
// it reads back only while Play's check finds keys.txt in place, else as that check's text.
std::string keys_text(const std::string& value) {
  std::string text = "# " + value + "\r\n";
  for (const char* name : {"SDAT_KEY", "EDAT_KEY_0", "EDAT_KEY_1"}) {
    text += std::string(name) + " = ";
    for (std::size_t i = 0; i < 32; ++i) text += "0123456789abcdef"[(value[i % value.size()] + i * 7 + name[5]) & 15];
    text += "\r\n";
  }
  return text;
}
std::string save_keys(const fs::path& file, const std::string& value) {
  const fs::path chosen = fs::temp_directory_path() / ("vkmr-chosen-keys-" + std::to_string(GetCurrentProcessId())) /
                          value / "keys.txt";
  vkx::write_text(chosen, keys_text(value));
  return launcher::place_keys(chosen, file);
}
std::string read_keys(const fs::path& file) {
  const launcher::Status status = launcher::check_keys(file);
  if (status.verdict != launcher::Verdict::Ok) return "(" + status.text + ")";
  const std::string text = bytes_of(file);
  const std::size_t end = text.find("\r\n");
  return text.rfind("# ", 0) == 0 && end != std::string::npos ? text.substr(2, end - 2) : text;
}
fs::path keys_temp(const fs::path& file) {
  fs::path tmp = file;
  tmp += ".tmp";
  return tmp;
}
std::string keys_failed(const fs::path& file) { return "keys.txt could not be copied to " + launcher::narrow(file.wstring()) + "."; }

const Writer kLauncherIni{"launcher.ini", [](const fs::path& d) { return d / "launcher.ini"; }, save_launcher_ini,
                          read_launcher_ini};
const Writer kSettings{"settings.ini", [](const fs::path& d) { return d / "settings.ini"; }, save_settings,
                       read_settings};
const Writer kRecord{"state\\built.txt", [](const fs::path& d) { return d / "state" / "built.txt"; }, save_record,
                     read_record};
const Writer kInstalls{"installs.ini", [](const fs::path&) { return launcher::record_path(); }, save_installs,
                       read_installs};
const Writer kKeys{"config\\keys.txt", [](const fs::path& d) { return d / "config" / "keys.txt"; }, save_keys, read_keys,
                   keys_temp, keys_failed};

// The values the saves write: settings.ini takes frame rates, the others any name.
struct Values {
  std::string old_value, new_value;
};
Values values_for(const Writer& w) {
  if (w.save == save_settings) return {"30", "120"};
  return {"old-value", "new-value"};
}

// The names beside the file that begin with its own name and a dot (a temporary file of it).
std::vector<std::string> leftovers_of(const fs::path& file) {
  std::vector<std::string> names;
  const std::string mine = vkx::utf8_of(file.filename()) + ".";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
    const std::string name = vkx::utf8_of(e.path().filename());
    if (name.rfind(mine, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary file of a save made by a launcher that has ended: the name temp_path gives a
// writer, with a process id that no process has (Windows' ids are multiples of four).
fs::path ended_writers_temp(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".4001-4005.tmp";
  return tmp;
}

// ---- A launcher that ended in the middle of a save -----------------------------------------

// The two moments: while the temporary file was written (half of it there) and after it was
// written but before it was moved over the file (all of it there). Either way the next start
// reads the old content, the next save puts the new content in place whole, and the leftover
// goes with that save.
TEST(WriteFaults, ALauncherEndedInTheMiddleOfASave) {
  test_support::SetAside aside(launcher::record_path());
  for (const Writer* w : {&kLauncherIni, &kSettings, &kRecord, &kInstalls, &kKeys}) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(std::string(w->name) + (whole ? ": ended before the move" : ": ended while writing"));
      TempDir dir("vkmr-write-faults");
      const fs::path file = w->file(dir.path());
      std::error_code ec;
      fs::remove(file, ec);
      const Values v = values_for(*w);

      // What the new save would have put there: the module's own text, made in a second place.
      ASSERT_EQ(w->save(file, v.new_value), "");
      const std::string new_text = bytes_of(file);
      ASSERT_EQ(w->read(file), v.new_value);
      ASSERT_EQ(w->save(file, v.old_value), "");
      const std::string old_text = bytes_of(file);
      ASSERT_EQ(w->read(file), v.old_value);
      ASSERT_NE(old_text, new_text);

      const fs::path tmp = w->temp ? w->temp(file) : ended_writers_temp(file);
      vkx::write_text(tmp, whole ? new_text : new_text.substr(0, new_text.size() / 2));

      EXPECT_EQ(w->read(file), v.old_value) << "the next start reads the old content";
      EXPECT_EQ(bytes_of(file), old_text);
      EXPECT_EQ(w->save(file, v.new_value), "");
      EXPECT_EQ(w->read(file), v.new_value);
      EXPECT_EQ(bytes_of(file), new_text) << "the new content whole";
      EXPECT_EQ(leftovers_of(file), std::vector<std::string>{}) << "the ended save's temporary file goes with it";
    }
  }
}

// A temporary file of a save that is still going on (this process's, another thread's) is
// never taken away by another save of the same file.
TEST(WriteFaults, ASaveLeavesTheTemporaryFilesOfLiveWritersAlone) {
  TempDir dir("vkmr-write-faults");
  const fs::path file = dir / "settings.ini";
  ASSERT_EQ(save_settings(file, "30"), "");
  fs::path live = file;
  live += "." + std::to_string(GetCurrentProcessId()) + "-1.tmp";  // another thread of this process
  vkx::write_text(live, "[display]\r\n");
  fs::path other = file;
  other += ".4001-4005.tmp.bak";  // not a writer's name
  vkx::write_text(other, "kept");
  ASSERT_EQ(save_settings(file, "120"), "");
  EXPECT_EQ(read_settings(file), "120");
  EXPECT_EQ(bytes_of(live), "[display]\r\n");
  EXPECT_EQ(bytes_of(other), "kept");
}

// ---- A full drive and a read-only medium ---------------------------------------------------

// The medium of a case, with the reason when run-unit-tests could not make it.
struct Medium {
  fs::path front;  // where the launcher writes
  fs::path back;   // the same folder, writable, for the old content (a full drive: the same)
  std::string skip;
};

Medium small_medium() {
  Medium m;
  const fs::path root = small_drive::root(m.skip);
  if (!root.empty()) m.front = m.back = root / ("write-faults-" + std::to_string(GetCurrentProcessId()));
  return m;
}

// A folder mounted read-only that the prefix sees as a drive (VKMR_READONLY_DRIVE), and the
// same folder writable (VKMR_READONLY_DRIVE_BACK).
Medium read_only_medium() {
  Medium m;
  const char* front = std::getenv("VKMR_READONLY_DRIVE");
  const char* back = std::getenv("VKMR_READONLY_DRIVE_BACK");
  if (!front || !back) {
    const char* why = std::getenv("VKMR_READONLY_DRIVE_SKIP");
    m.skip = std::string("no read-only drive: ") + (why ? why : "run the unit tests through tests/unit/run-unit-tests");
    return m;
  }
  const std::string name = "write-faults-" + std::to_string(GetCurrentProcessId());
  m.front = fs::path(std::string(front) + "\\") / name;
  m.back = vkx::path_of_utf8(back) / name;
  return m;
}

struct Fault {
  const char* what;
  Medium (*medium)();
  bool fill;                   // fill the drive to its last byte
  const Writer* writer;
  bool said;                   // the window tells of the failure
};

// What the player reads of a failed write in `folder`: the folder and Windows' own answer to
// the same write (a new file of 64 KiB there), "" when the file's failures are silent.
std::string said_for(bool said, const fs::path& folder) {
  if (!said) return {};
  const fs::path probe = folder / "probe.bin";
  HANDLE f = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD code = f == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (f != INVALID_HANDLE_VALUE) {
    const std::vector<char> block(1 << 16, 'p');
    DWORD written = 0;
    if (!WriteFile(f, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) code = GetLastError();
    CloseHandle(f);
    DeleteFileW(probe.c_str());
  }
  EXPECT_NE(code, 0u) << "Windows writes there: the fault is not arranged";
  return vkx::utf8_of(folder) + ": " + launcher::windows_message(code);
}

// Each file on a full drive and on a read-only medium: the old content stays whole, no
// temporary file is left, and where the window tells of the failure it says which folder and
// Windows' own reason.
TEST(WriteFaults, AFullDriveOrAReadOnlyMediumKeepsTheOldContent) {
  const Fault faults[] = {
      {"full drive", small_medium, true, &kLauncherIni, false},
      {"full drive", small_medium, true, &kSettings, true},
      {"full drive", small_medium, true, &kRecord, false},
      {"full drive", small_medium, true, &kKeys, true},
      {"read-only medium", read_only_medium, false, &kLauncherIni, false},
      {"read-only medium", read_only_medium, false, &kSettings, true},
      {"read-only medium", read_only_medium, false, &kRecord, false},
      {"read-only medium", read_only_medium, false, &kKeys, true},
  };
  std::string skipped;
  for (const Fault& f : faults) {
    SCOPED_TRACE(std::string(f.writer->name) + " on a " + f.what);
    const Medium m = f.medium();
    if (m.front.empty()) {
      skipped += m.skip + "; ";
      continue;
    }
    struct Gone {
      fs::path p;
      ~Gone() { launcher::remove_tree(p); }
    } gone{m.back};
    const Values v = values_for(*f.writer);
    const fs::path back = f.writer->file(m.back), front = f.writer->file(m.front);
    ASSERT_EQ(f.writer->save(back, v.old_value), "");
    const std::string old_text = bytes_of(back);
    {
      std::optional<small_drive::Filler> filler;
      if (f.fill) filler.emplace(m.back / "filler");
      const std::string said = said_for(f.said, front.parent_path());
      EXPECT_EQ(f.writer->save(front, v.new_value), f.writer->failed ? f.writer->failed(front) : said);
      EXPECT_EQ(f.writer->read(front), v.old_value);
      EXPECT_EQ(bytes_of(front), old_text);
    }
    EXPECT_EQ(leftovers_of(back), std::vector<std::string>{}) << "no temporary file left";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}


// ---- A download ended before its move ------------------------------------------------------

// The body bytes the server sent for each request of an address, in request order.
std::vector<std::uint64_t> served_bytes(const std::string& address) {
  const std::string text = https_test::fetch_text(https_test::port(), L"/served" + launcher::widen(address));
  std::vector<std::uint64_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    out.push_back(std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10));
    at = end + 1;
  }
  return out;
}

// Set up's fetch of a tool whose archive a launcher was writing when it ended: a part file
// with some of the archive (ended while writing), or with every byte of it (ended before the
// move), of the archive the tool list pins or of another one of the same size. Asked for the
// rest, the server answers 416 (nothing after the part file's end) or, when it ignores Range,
// sends the whole archive. The part file that is the archive costs no byte; one that is not
// costs one whole fetch; the archive kept has the pinned digest, and the next Set up fetches
// nothing more.
TEST(WriteFaults, ADownloadEndedBeforeItsMoveIsTakenOrFetchedAgainWhole) {
  REQUIRE_HTTPS_SERVER();
  const std::size_t size = (1 << 20) + 4321;
  const std::vector<u8> body = https_test::pattern(size, 51);
  std::vector<u8> other = body;  // the same length, other bytes
  for (std::size_t i = 0; i < other.size(); i += 4096) other[i] ^= 0x5A;
  const std::size_t kept = size * 60 / 100;
  const std::vector<u8> half(body.begin(), body.begin() + kept);
  const struct {
    const char* what;
    const char* fault;
    const std::vector<u8>* part;
    std::vector<std::uint64_t> served;  // per request
  } rows[] = {
      {"ended while writing", "", &half, {size - kept}},
      {"ended before the move", "", &body, {0}},
      {"ended before the move, other bytes", "", &other, {0, size}},
      {"ended before the move, a server without ranges", "norange", &body, {size}},
      {"ended before the move, other bytes, a server without ranges", "norange", &other, {size}},
  };
  const auto digest = vkx::crypto::sha256(body.data(), body.size());
  const std::string sha = vkx::hex(digest.data(), digest.size());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    https_test::ServedDir here;  // each row its own address, so that the server's counts are the row's alone
    here.add("tool.zip", size, 51);
    TempDir dir("vkmr-write-faults");
    const fs::path archive = dir / "downloads" / "tool.zip";
    testbed::write_bytes(launcher::part_path(archive), *r.part);
    const launcher::Tool tool{"ninja", sha, "ninja", "ninja", "ninja", "build", launcher::narrow(here.url("tool.zip", r.fault))};
    std::atomic<bool> cancel{false};
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("Set up " + std::to_string(run));
      const launcher::Fetched f = launcher::fetch_archive(tool, archive, {}, cancel);
      EXPECT_FALSE(f.cancelled);
      EXPECT_EQ(f.error, "");
      EXPECT_TRUE(vkx::read_file(archive) == body) << "the archive kept is the pinned one";
      EXPECT_EQ(leftovers_of(archive), std::vector<std::string>{});
      EXPECT_EQ(served_bytes(here.address("tool.zip", r.fault)), r.served) << "the second Set up fetches nothing";
    }
  }
}


// ---- A shortcut cut short ------------------------------------------------------------------

// A shortcut the launcher was saving when it ended: its file holds the first bytes of a whole
// link, any number of them. Such a file is never taken for one of the launcher's, so that
// neither the next start nor the More menu's item deletes or follows it (the menu's Add saves a
// whole one over it); reading it never ends the launcher. The whole link is the launcher's.
TEST(WriteFaults, AShortcutCutShortIsNeverTakenForTheLaunchers) {
  struct Com {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Com() {
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  } com;
  TempDir dir("vkmr-write-faults");
  const fs::path exe = dir / "VKMR 0.1.1" / "VKMR-Launcher.exe", lnk = dir / "VORANTH KESSMARE.lnk";
  vkx::write_text(exe, "MZ");
  ASSERT_EQ(launcher::create_link(lnk, exe), "");
  const std::vector<u8> whole = vkx::read_file(lnk);
  ASSERT_TRUE(launcher::ours(lnk));
  ASSERT_GT(whole.size(), 76u);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    testbed::write_bytes(lnk, std::vector<u8>(whole.begin(), whole.begin() + cut));
    EXPECT_FALSE(launcher::ours(lnk)) << "the first " << cut << " of " << whole.size() << " bytes";
    EXPECT_EQ(launcher::link_target(lnk), fs::path()) << "the first " << cut << " of " << whole.size() << " bytes";
  }
  testbed::write_bytes(lnk, whole);
  EXPECT_TRUE(launcher::ours(lnk));
  EXPECT_EQ(launcher::link_target(lnk), exe);
}

}  // namespace
