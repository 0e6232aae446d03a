// The install record installs.ini and the search for earlier installs.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "install/install.h"
#include "install/installs.h"
#include "install_support.h"
#include "file.h"
#include "startup/state.h"
#include "window/install_offer.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace test_support;

namespace {

// The tests compare whole files byte for byte against this text, so its wording and its CRLF line
// ends have to match what the writer puts out. It ends without a blank line: the empty line before
// [install] in the expected texts comes from adding the section.
const std::string kHeader =
    "# VORANTH: KESSMARE launchers of this Windows user: the install they set up (a newer\r\n"
    "# launcher, extracted into another folder, offers to use it) and the shortcuts they made.\r\n";

// ---- Paths in the record --------------------------------------------------------------

TEST(InstallRecordPaths, ReadBackExactly) {
  // Whatever a folder's names hold comes back from the saved record as it was.
  const std::wstring paths[] = {
      L"C:\\Games\\VKMR Port\\local",
      L"D:\\semi;colon\\a=b\\c = d",
      L"D:\\hash#inside\\#first",
      L"D:\\Spiele\\Voranth \u00c4\u00f6\u00fc \u65e5\u672c",
      L"D:\\trailing space ",
      L"  D:\\leading spaces",
      L"D:\\a #b",
      L"D:\\Games #2\\\"quoted\"",
      L"D:\\tab\there",
  };
  // The list gathers characters an ini reader could take for syntax or trim away: semicolon, hash,
  // equals sign, quotes, a tab, and blanks at either end, besides letters outside ASCII.
  for (const std::wstring& p : paths) {
    SCOPED_TRACE(vkx::utf8_of(p));
    vkx::Ini ini = vkx::Ini::parse("[install]\ndata = D:\\older\n");
    // The document already holds data = D:\older, so put_path has to replace a value here and not
    // merely add one.
    EXPECT_TRUE(put_path(ini, "install", "data", p));
    // Reading goes through text() and a second parse, so the saved form is what is checked, not a
    // value still held in memory.
    EXPECT_EQ(path_of(vkx::Ini::parse(ini.text()), "install", "data"), fs::path(p));
  }
}

// Byte E9 opens a multi-byte UTF-8 sequence, but the letter l after it cannot continue one, so the
// value is malformed. It reads as an empty path, so no folder with a replaced character in its
// name comes out of it.
TEST(InstallRecordPaths, AValueThatIsNotUtf8IsNoPath) {
  EXPECT_EQ(path_of(vkx::Ini::parse("[install]\ndata = D:\\Spi\xe9le\n"), "install", "data"), fs::path());
}

// A missing section and a missing key give the same empty path, so a caller of path_of cannot tell
// the two apart.
TEST(InstallRecordPaths, MissingKeyIsEmpty) {
  EXPECT_EQ(path_of(vkx::Ini(), "install", "data"), fs::path());
  EXPECT_EQ(path_of(vkx::Ini::parse("[install]\n"), "install", "data"), fs::path());
}

// ---- The document -----------------------------------------------------------------------

Install sample() {
  // The folders need not exist, because the tests that use this sample only write and read text.
  // The empty rpcs3 is there to show how an unset path is saved.
  Install i;
  i.data = L"D:\\Games\\VKMR\\local";
  i.launcher = L"D:\\Games\\VKMR\\VKMR-Launcher.exe";
  i.version = "0.1.1";
  i.disc = L"D:\\Voranth";
  i.files = L"D:\\Games\\VKMR\\local\\decrypted";
  i.rpcs3 = L"";
  i.pup = L"E:\\PS3UPDAT.PUP";
  return i;
}

TEST(InstallRecord, WrittenFromScratch) {
  vkx::Ini ini;
  write_install(ini, sample());
  // The exact text fixes the order of the keys as well as their form. An empty path still gets its
  // line, "rpcs3 = ", instead of being left out.
  EXPECT_EQ(ini.text(), kHeader +
                            "\r\n"
                            "[install]\r\n"
                            "data = D:\\Games\\VKMR\\local\r\n"
                            "launcher = D:\\Games\\VKMR\\VKMR-Launcher.exe\r\n"
                            "version = 0.1.1\r\n"
                            "disc = D:\\Voranth\r\n"
                            "files = D:\\Games\\VKMR\\local\\decrypted\r\n"
                            "rpcs3 = \r\n"
                            "pup = E:\\PS3UPDAT.PUP\r\n");
  // This reads from a fresh parse of the text, so the values have survived saving and did not just
  // stay in the document object.
  std::optional<Install> back = read_install(vkx::Ini::parse(ini.text()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, sample().data);
  EXPECT_EQ(back->launcher, sample().launcher);
  EXPECT_EQ(back->version, "0.1.1");
  EXPECT_EQ(back->disc, sample().disc);
  EXPECT_EQ(back->files, sample().files);
  EXPECT_EQ(back->rpcs3, fs::path());
  EXPECT_EQ(back->pup, sample().pup);
}

// The old record has three of the seven keys. Those three change on their own lines, and disc,
// files, rpcs3 and pup are added after version, the last key, and so before the player's comment.
// The blank line and the [shortcuts] section keep their bytes.
TEST(InstallRecord, LaterWritesChangeValuesInPlaceAndKeepTheShortcuts) {
  const std::string before = kHeader +
                             "\r\n"
                             "[install]\r\n"
                             "data = D:\\old\r\n"
                             "launcher = D:\\VKMR-Launcher.exe\r\n"
                             "version = 0.1.0\r\n"
                             "; a note of the player\r\n"
                             "\r\n"
                             "[shortcuts]\r\n"
                             "answer = yes\r\n"
                             "desktop = C:\\Users\\p\\Desktop\\VORANTH KESSMARE.lnk\r\n"
                             "target = D:\\VKMR-Launcher.exe\r\n";
  vkx::Ini ini = vkx::Ini::parse(before);
  Install i = sample();
  write_install(ini, i);
  EXPECT_EQ(ini.text(), kHeader +
                            "\r\n"
                            "[install]\r\n"
                            "data = D:\\Games\\VKMR\\local\r\n"
                            "launcher = D:\\Games\\VKMR\\VKMR-Launcher.exe\r\n"
                            "version = 0.1.1\r\n"
                            "disc = D:\\Voranth\r\n"
                            "files = D:\\Games\\VKMR\\local\\decrypted\r\n"
                            "rpcs3 = \r\n"
                            "pup = E:\\PS3UPDAT.PUP\r\n"
                            "; a note of the player\r\n"
                            "\r\n"
                            "[shortcuts]\r\n"
                            "answer = yes\r\n"
                            "desktop = C:\\Users\\p\\Desktop\\VORANTH KESSMARE.lnk\r\n"
                            "target = D:\\VKMR-Launcher.exe\r\n");
}

// The presence of the section decides whether there is a result, not the presence of values. A
// caller that gets an Install therefore still has to check that data is not empty.
TEST(InstallRecord, NoInstallSection) {
  EXPECT_FALSE(read_install(vkx::Ini::parse(kHeader)));
  EXPECT_FALSE(read_install(vkx::Ini::parse("[shortcuts]\nanswer = no\n")));
  // A header alone is a section without values.
  std::optional<Install> bare = read_install(vkx::Ini::parse("[install]\n"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->data.empty());
}

// forget_in acts only when the given folder is the recorded one, and its result tells whether it
// changed the document.
TEST(InstallRecord, ForgetOnlyTheRecordedFolder) {
  Scratch t(plain_base());
  const fs::path data = t / "Game Data";
  fs::create_directories(data);
  const std::string text = "[install]\r\ndata = " + data.string() + "\r\nlauncher = x\r\nversion = 0.1.1\r\n"
                           "disc = d\r\nfiles = f\r\nrpcs3 = r\r\npup = p\r\nupdate = u\r\nmine = kept\r\n"
                           "[shortcuts]\r\nanswer = yes\r\n";
  vkx::Ini other = vkx::Ini::parse(text);
  // "Game Data 2" begins with the recorded "Game Data", so a comparison by leading text would
  // wrongly match here.
  EXPECT_FALSE(forget_in(other, t / "Game Data 2"));
  EXPECT_FALSE(forget_in(other, t.path()));  // its parent is not the folder
  EXPECT_EQ(other.text(), text);

  // Another spelling of the same folder.
  std::wstring upper = data.wstring();
  // Upper case, forward slashes and a trailing slash still name the same folder on Windows, so a
  // plain comparison of strings would miss this match.
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  for (wchar_t& c : upper)
    if (c == L'\\') c = L'/';
  vkx::Ini same = vkx::Ini::parse(text);
  EXPECT_TRUE(forget_in(same, upper + L"/"));
  // The seven keys that write_install writes go, and update with them. The unknown key mine, the
  // section line and [shortcuts] stay, so forgetting an install does not lose the answer about
  // shortcuts.
  EXPECT_EQ(same.text(), "[install]\r\nmine = kept\r\n[shortcuts]\r\nanswer = yes\r\n");
  // The first call removed the data key, so there is no recorded folder left to match, not even
  // for the exact spelling.
  EXPECT_FALSE(forget_in(same, data)) << "nothing left to forget";
}

// ---- The record file ----------------------------------------------------------------------

// The prefix's real record, set aside for the test.
class RecordFile : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to write to an
  // empty path.
  void SetUp() override { ASSERT_FALSE(record_path().empty()); }
  // As a member it is built before SetUp and destroyed after the test body, so it also covers a
  // test that an ASSERT ends early.
  SetAside aside_{record_path()};
};

TEST_F(RecordFile, PlaceAndStart) {
  EXPECT_EQ(record_path(), port_appdata() / "installs.ini");
  EXPECT_EQ(load_record().text(), kHeader) << "a missing record starts as the two comment lines";
  write_file(record_path(), "");
  EXPECT_EQ(load_record().text(), kHeader) << "so does an empty one";
}

TEST_F(RecordFile, RecordAndForget) {
  record_install(sample());
  vkx::Ini written;
  write_install(written, sample());
  // The file must equal what write_install makes of an empty document, which ties record_install
  // to the format checked in WrittenFromScratch.
  EXPECT_EQ(read_file(record_path()), written.text());
  // No file with the .tmp suffix may stay beside the record once it is saved.
  EXPECT_FALSE(fs::exists(record_path().native() + L".tmp"));

  forget_install(L"D:\\elsewhere");
  EXPECT_EQ(read_file(record_path()), written.text());
  forget_install(sample().data);
  // The bare [install] line remains, so read_install on this file gives an Install with empty
  // data, not a missing result.
  EXPECT_EQ(read_file(record_path()), kHeader + "\r\n[install]\r\n");
}

TEST_F(RecordFile, UnreadableRecordIsLeftAlone) {
  const std::string kept = "[install]\r\ndata = D:\\kept\r\n";
  write_file(record_path(), kept);
  // Share mode 0 makes other attempts to open the file fail until this handle is closed, which
  // stands for a record that exists but cannot be read.
  HANDLE held = CreateFileW(record_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // An unreadable record loads as a wholly empty document, whereas a missing one loads with the
  // header lines. That difference is what lets a caller tell "start a new record" from "keep your
  // hands off".
  EXPECT_TRUE(load_record().empty());
  record_install(sample());  // no error, nothing written
  // The handle has to go before the comparison, since read_file could not open the record while it
  // is held.
  CloseHandle(held);
  EXPECT_EQ(read_file(record_path()), kept);
}

// A record larger than any the launcher writes: judged unreadable and left as it is, byte for
// byte; one of exactly the cap is read. (The padding is comment lines, as a hand edit might
// have grown it.)
TEST_F(RecordFile, AnOversizedRecordIsUnreadAndLeftAlone) {
  Scratch t(plain_base());
  // The named folder holds a real install, so an empty offer further down comes from the record's
  // size and not from a folder that would be passed over anyway.
  make_install(t / "data");
  Install named;
  named.data = t / "data";
  named.version = "0.0.9";
  vkx::Ini small;
  write_install(small, named);
  const std::string body = small.text();
  // Whole lines of 102 bytes (2 + 98 + 2) are added while they fit, and the remaining 0 to 101
  // bytes are filled with hash signs. The text thus hits the wanted size exactly and the padding
  // stays a comment.
  auto padded = [&](std::size_t size) {
    std::string text = body;
    const std::string line = "# " + std::string(98, 'p') + "\r\n";
    while (text.size() + line.size() <= size) text += line;
    text += std::string(size - text.size(), '#');
    return text;
  };
  // The two texts lie one byte either side of the limit, so a comparison in the reader that is off
  // by one fails one of the checks below.
  const std::string at_cap = padded(kRecordMax), over = padded(kRecordMax + 1);
  ASSERT_EQ(at_cap.size(), kRecordMax);
  ASSERT_EQ(over.size(), kRecordMax + 1);

  write_file(record_path(), at_cap);
  ASSERT_TRUE(read_install(load_record())) << "a record of the cap is read";

  write_file(record_path(), over);
  EXPECT_TRUE(load_record().empty());
  EXPECT_TRUE(earlier_installs(t / "new" / "VKMR-Launcher.exe", load_record(), {}).empty()) << "nothing offered from it";
  // Both writers start from the record on disk. With the oversized one neither may save, or the
  // content they could not read would be lost.
  record_install(sample());
  forget_install(named.data);
  EXPECT_EQ(read_file(record_path()), over) << "never overwritten";
}

// The launcher's state that note_install reads, restored afterwards.
struct SavedState {
  // The initialisers copy the globals when the object is built, so it has to be declared before
  // the first assignment to one of them. The destructor puts them back even when an ASSERT leaves
  // the test early.
  fs::path self = g_self, rpcs3 = g_rpcs3, pup = g_pup;
  SetupConfig cfg = g_cfg;
  bool embedded = g_embedded;
  ~SavedState() {
    g_self = self;
    g_rpcs3 = rpcs3;
    g_pup = pup;
    g_cfg = cfg;
    g_embedded = embedded;
  }
};

// Two conditions must hold together: g_embedded is set and the data folder holds an install. The
// steps below supply first one, then the other, then both, and only the last may create the
// record.
TEST_F(RecordFile, NoteInstallOnlyForAReleaseLauncherWithAnInstall) {
  Scratch t(plain_base());
  SavedState saved;
  g_self = t / "VKMR-Launcher.exe";
  g_cfg.data = t / "local";
  g_cfg.disc = t / "disc";
  g_cfg.files = t / "local" / "decrypted";
  g_rpcs3 = t / "rpcs3" / "rpcs3.exe";
  g_pup.clear();

  // Sources and tools alone are no install.
  fs::create_directories(g_cfg.data / "source");
  fs::create_directories(g_cfg.data / "tools");
  g_embedded = true;
  note_install();
  EXPECT_FALSE(fs::exists(record_path()));

  // A launcher built inside a source tree records nothing.
  write_file(g_cfg.data / "decrypted" / "EBOOT.elf");
  g_embedded = false;
  note_install();
  EXPECT_FALSE(fs::exists(record_path()));

  g_embedded = true;
  note_install();
  std::optional<Install> got = read_install(load_record());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->launcher, g_self);
  EXPECT_EQ(got->data, g_cfg.data);
  // Nothing in this test sets a version, so the literal follows the launcher's own number and has
  // to change along with it.
  EXPECT_EQ(got->version, "0.1.1");
  EXPECT_EQ(got->disc, g_cfg.disc);
  EXPECT_EQ(got->files, g_cfg.files);
  EXPECT_EQ(got->rpcs3, g_rpcs3);
  EXPECT_EQ(got->pup, fs::path());
}

// ---- Earlier installs ---------------------------------------------------------------------

// An older launcher's launcher.ini in `dir`, naming these folders.
void old_launcher_ini(const fs::path& dir, const fs::path& data, const fs::path& disc = {},
                      const fs::path& files = {}) {
  write_file(dir / "launcher.ini", "# VORANTH: KESSMARE launcher: the locations chosen in the launcher\r\n\r\n"
                                   "[paths]\r\ndisc = " + vkx::utf8_of(disc) + "\r\nfiles = " + vkx::utf8_of(files) +
                                   "\r\ninstall = " + vkx::utf8_of(data) + "\r\nrpcs3 = D:\\rpcs3\\rpcs3.exe\r\n"
                                   "pup = \r\nplace_ok = \r\n");
}

// Reducing the results to their data folders lets a test check number, order and identity in one
// comparison.
std::vector<fs::path> data_of(const std::vector<Install>& found) {
  std::vector<fs::path> out;
  for (const Install& i : found) out.push_back(i.data);
  return out;
}

// The order is the parent of the launcher's folder, the folders in that parent, the folders in
// Downloads, and last the app data folder itself. Here that makes 1 + 2 + 1 + 1 = 5.
TEST(EarlierInstalls, CandidateFoldersInOrder) {
  Scratch t(plain_base());
  fs::create_directories(t / "releases" / "0.1.0");
  fs::create_directories(t / "releases" / "0.1.1");
  write_file(t / "releases" / "notes.txt");  // a file is no folder
  fs::create_directories(t / "Downloads" / "VKMR-Port-0.0.9");
  const fs::path self_dir = t / "releases" / "0.1.1";
  const std::vector<fs::path> got = candidate_folders(self_dir, t / "Downloads", t / "appdata");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], t / "releases");
  // The folders beside this launcher's, in listing order (this one among them).
  std::vector<fs::path> beside{got[1], got[2]};
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<fs::path>{t / "releases" / "0.1.0", self_dir}));
  EXPECT_EQ(got[3], t / "Downloads" / "VKMR-Port-0.0.9");
  EXPECT_EQ(got[4], t / "appdata");

  // Folders that cannot be listed add nothing.
  EXPECT_EQ(candidate_folders(self_dir, t / "no Downloads", {}).size(), 3u);
  EXPECT_EQ(candidate_folders(self_dir, {}, {}).size(), 3u);
}

TEST(EarlierInstalls, CopyBesideTheOldOne) {
  Scratch t(plain_base());
  const fs::path old_dir = t / "VKMR-Port-0.1.0", new_dir = t / "VKMR-Port-0.1.1";
  write_file(old_dir / "VKMR-Launcher.exe");
  make_install(old_dir / "local");
  old_launcher_ini(old_dir, old_dir / "local", t / "disc", old_dir / "local" / "decrypted");
  const fs::path self = new_dir / "VKMR-Launcher.exe";
  write_file(self);

  // The record is empty, so the old launcher.ini beside the new copy is the sole source of this
  // install.
  const std::vector<Install> found = earlier_installs(self, vkx::Ini(), candidate_folders(new_dir, {}, {}));
  ASSERT_EQ(found.size(), 1u);
  const Install& i = found[0];
  EXPECT_EQ(i.launcher, old_dir / "VKMR-Launcher.exe");
  EXPECT_EQ(i.data, old_dir / "local");
  EXPECT_EQ(i.disc, t / "disc");
  EXPECT_EQ(i.files, old_dir / "local" / "decrypted");
  EXPECT_EQ(i.rpcs3, fs::path(L"D:\\rpcs3\\rpcs3.exe"));
  EXPECT_EQ(i.pup, fs::path());
  // The old launcher.ini states no version, so it stays empty instead of being guessed.
  EXPECT_EQ(i.version, "");
  // The time comes from files in the data folder, not from launcher.ini. Zero would mean that no
  // marker was found.
  EXPECT_NE(i.when, 0);

  // Its own default folder is offered to take the install: missing or empty, same drive, safe.
  OfferPlace place = offer_place(i, self);
  EXPECT_EQ(place.old_dir, old_dir);
  EXPECT_EQ(place.here, new_dir / "local");
  EXPECT_TRUE(place.in_old);
  EXPECT_TRUE(place.can_move);
  fs::create_directories(new_dir / "local");
  EXPECT_TRUE(offer_place(i, self).can_move) << "an empty folder";
  // One file somewhere below the target is enough to rule out the move, while using the install
  // where it lies stays possible.
  write_file(new_dir / "local" / "source" / "CMakeLists.txt");
  EXPECT_FALSE(offer_place(i, self).can_move) << "a folder with something in it";
  EXPECT_TRUE(offer_place(i, self).in_old);
}

TEST(EarlierInstalls, CopyInsideTheOldOne) {
  Scratch t(plain_base());
  const fs::path old_dir = t / "VKMR-Port";
  write_file(old_dir / "VKMR-Launcher.exe");
  make_install(old_dir / "local");
  old_launcher_ini(old_dir, old_dir / "local");
  const fs::path self = old_dir / "VKMR-Port-0.1.1" / "VKMR-Launcher.exe";
  write_file(self);
  // The new copy's parent is the old release folder itself, so the first candidate leads to the
  // old launcher.ini.
  const std::vector<Install> found = earlier_installs(self, vkx::Ini(), candidate_folders(self.parent_path(), {}, {}));
  ASSERT_EQ(data_of(found), std::vector<fs::path>{old_dir / "local"});
  // The new copy lies inside the old one: moving the data beside it would put it into the
  // folder the offer calls deletable, so only using it where it is is offered.
  const OfferPlace place = offer_place(found[0], self);
  EXPECT_TRUE(place.in_old);
  EXPECT_FALSE(place.can_move);
}

TEST(EarlierInstalls, RecordAndOldLauncherIniNamingOneFolderGiveOneInstall) {
  Scratch t(plain_base());
  const fs::path old_dir = t / "old", new_dir = t / "new";
  make_install(old_dir / "local");
  // The launcher.ini names the folder in another spelling.
  std::wstring other = (old_dir / "LOCAL").wstring() + L"\\";
  old_launcher_ini(old_dir, other);
  vkx::Ini record;
  Install recorded;
  recorded.data = old_dir / "local";
  recorded.launcher = old_dir / "VKMR-Launcher.exe";
  recorded.version = "0.1.0";
  write_install(record, recorded);
  const fs::path self = new_dir / "VKMR-Launcher.exe";
  const std::vector<Install> found = earlier_installs(self, record, candidate_folders(new_dir, {}, {}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data, old_dir / "local") << "the record's";
  // Only the record carries a version, so finding 0.1.0 shows that the record's entry was kept and
  // not the one from launcher.ini.
  EXPECT_EQ(found[0].version, "0.1.0");
}

TEST(EarlierInstalls, NewestFirstAndOnlyRealInstallsOutsideThisLauncher) {
  Scratch t(plain_base());
  const fs::path self_dir = t / "new", self = self_dir / "VKMR-Launcher.exe";
  // a: built long ago; b: its import newer; c: no install (tools only); d: gone;
  // e: inside this launcher's own folder; f: its launcher.ini cannot be read.
  make_install(t / "a" / "local");
  // The newest marker counts, so both are set back. One left at the present time would put a ahead
  // of b.
  set_time(t / "a" / "local" / "state" / "built.txt", 100);
  set_time(t / "a" / "local" / "decrypted" / "EBOOT.elf", 100);
  old_launcher_ini(t / "a", t / "a" / "local");
  // This install has neither a build nor a decrypted folder. The imported game files alone make it
  // count.
  write_file(t / "b" / "data" / "game" / "BLUS47730" / "eboot.elf");
  write_file(t / "b" / "data" / "game" / "BLUS47730" / "manifest.txt");
  set_time(t / "b" / "data" / "game" / "BLUS47730" / "manifest.txt", 5000);
  old_launcher_ini(t / "b", t / "b" / "data");
  fs::create_directories(t / "c" / "local" / "tools");
  old_launcher_ini(t / "c", t / "c" / "local");
  old_launcher_ini(t / "d", t / "d" / "local");
  make_install(self_dir / "local");
  old_launcher_ini(t / "e", self_dir / "local");
  make_install(t / "f" / "local");
  old_launcher_ini(t / "f", t / "f" / "local");
  // This launcher's own launcher.ini is no earlier one.
  old_launcher_ini(self_dir, t / "a" / "local");

  // The exclusive handle keeps f's launcher.ini from being read during the search. Its install is
  // real, so it is absent from the result for this reason alone.
  HANDLE held = CreateFileW((t / "f" / "launcher.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::vector<Install> found = earlier_installs(self, vkx::Ini(), candidate_folders(self_dir, {}, {}));
  CloseHandle(held);
  EXPECT_EQ(data_of(found), (std::vector<fs::path>{t / "b" / "data", t / "a" / "local"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_GT(found[0].when, found[1].when);
  EXPECT_FALSE(offer_place(found[0], self).in_old) << "not a folder named local";
  EXPECT_TRUE(offer_place(found[1], self).in_old) << "local beside the old launcher.ini";
}

// install_time gives the newest time among the marker files, and 0 when there are none. Times are
// compared only with each other: 300 and 200 give 300, then 100 and 200 give less, then 100 and
// 300 give the first value again.
TEST(EarlierInstalls, MarkerTimes) {
  Scratch t(plain_base());
  EXPECT_EQ(install_time(t / "none"), 0);
  write_file(t / "d" / "launcher.log");
  set_time(t / "d" / "launcher.log", 300);
  write_file(t / "d" / "state" / "built.txt");
  set_time(t / "d" / "state" / "built.txt", 200);
  const std::int64_t newest = install_time(t / "d");
  set_time(t / "d" / "launcher.log", 100);
  EXPECT_LT(install_time(t / "d"), newest);
  set_time(t / "d" / "state" / "built.txt", 300);
  EXPECT_EQ(install_time(t / "d"), newest);
}

TEST(EarlierInstalls, NoMoveOfferedOutsideAnOldReleaseOrIntoARiskyPlace) {
  Scratch t(plain_base());
  Install i;
  // Not beside an old launcher: its folder has neither VKMR-Launcher.exe nor launcher.ini.
  i.data = t / "plain" / "local";
  make_install(i.data);
  const fs::path self = t / "new" / "VKMR-Launcher.exe";
  // A folder named local is not enough. Its parent has to hold an old launcher's files before
  // in_old is set, and without that no move is offered.
  OfferPlace place = offer_place(i, self);
  EXPECT_FALSE(place.in_old);
  EXPECT_FALSE(place.can_move);
  // Beside an old launcher, but this launcher sits in the Temp folder.
  write_file(t / "plain" / "VKMR-Launcher.exe");
  // The executable alone marks the parent as an old release, even without a launcher.ini.
  EXPECT_TRUE(offer_place(i, self).can_move);
  Scratch temp(fs::temp_directory_path());
  place = offer_place(i, temp / "VKMR-Launcher.exe");
  EXPECT_TRUE(place.in_old);
  EXPECT_FALSE(place.can_move);
  // A trailing separator names the same folder.
  i.data = (t / "plain" / "local").wstring() + L"\\";
  EXPECT_TRUE(offer_place(i, self).in_old);
  EXPECT_EQ(offer_place(i, self).old_dir, t / "plain");
}

// An older launcher's launcher.ini beyond the cap names no install either.
TEST(EarlierInstalls, AnOversizedLauncherIniIsSkipped) {
  Scratch t(plain_base());
  const fs::path old_dir = t / "old", self = t / "new" / "VKMR-Launcher.exe";
  make_install(old_dir / "local");
  old_launcher_ini(old_dir, old_dir / "local");
  // The same file is accepted first at its normal size, so the empty result below can only come
  // from the padding.
  EXPECT_EQ(data_of(earlier_installs(self, {}, candidate_folders(self.parent_path(), {}, {}))),
            std::vector<fs::path>{old_dir / "local"});
  const std::string text = read_file(old_dir / "launcher.ini");
  // The semicolons form one comment line after the last value, so size is all that changes. The
  // subtraction needs a text no longer than the cap plus one, or the unsigned result would wrap.
  write_file(old_dir / "launcher.ini", text + std::string(kRecordMax + 1 - text.size(), ';'));
  EXPECT_TRUE(earlier_installs(self, {}, candidate_folders(self.parent_path(), {}, {})).empty());
}

// An older launcher that ended in the middle of moving its game data: the install is found
// where the move left it.
TEST(EarlierInstalls, AMoveThatBeganIsFollowed) {
  Scratch t(plain_base());
  const fs::path old_dir = t / "old", self = t / "new" / "VKMR-Launcher.exe";
  const fs::path from = old_dir / "local", to = t / "Games" / "VKMR";
  make_install(from);
  old_launcher_ini(old_dir, to);
  // The appended line lands in [paths], the last section. The file now names the target under
  // install and the source under moving_from, as it would be in mid-move.
  write_file(old_dir / "launcher.ini", read_file(old_dir / "launcher.ini") + "moving_from = " + vkx::utf8_of(from) + "\r\n");
  // Each call searches again from disk, so the same check can run before and after the rename.
  auto found = [&] { return data_of(earlier_installs(self, {}, candidate_folders(self.parent_path(), {}, {}))); };
  EXPECT_EQ(found(), std::vector<fs::path>{from}) << "not renamed yet";
  fs::create_directories(to.parent_path());
  // MoveFileExW does not create the target's parent, hence the call before it. Without flags it
  // renames and does not copy to another drive, so the data is at one place or the other.
  ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(found(), std::vector<fs::path>{to}) << "renamed";
}

}  // namespace
