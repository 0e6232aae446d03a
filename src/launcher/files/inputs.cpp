/*
 * Searches the player's folders for the decrypted game files and judges what it finds by name,
 * size, header and digest. find_files walks the chosen folder once for three names, lets pick
 * choose among the candidates, and returns a Found. check_disc and check_modules take that Found
 * as their input, so find_files has to run before them; both then read the disk themselves and
 * return a verdict with its line of text. check_keys, keys_file and scripts_cached need no Found.
 * Failures of the system end as empty values or a Bad verdict, and the stop question is handed
 * down to the walks and hashes.
 */
#include "files/inputs.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <deque>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/error_text.h"
#include "base/file_info.h"
#include "base/handles.h"
#include "crypto.h"
#include "file.h"
#include "keys_text.h"
#include "sfo.h"

namespace fs = std::filesystem;
namespace in = vkx::inputs;

namespace launcher {

namespace {

// Where players get the system software update file.
constexpr const wchar_t* kSystemSoftwarePage =
    L"https://www.playstation.com/support/hardware/ps3/system-software/";

// Calling an empty std::function throws, so the test for a target has to come first.
bool asked_to_stop(const std::function<bool()>& stop) { return stop && stop(); }

// Sharing write access lets the open succeed while another program still has the file open for
// writing; without it that open would fail with a sharing violation.
FileHandle open_for_reading(const fs::path& p) {
  return FileHandle(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The files called any of `names` (each already lower-cased) in root and below, one list per
// name, each nearest first. One walk serves several names: the window asks at every button
// update.
std::vector<std::vector<fs::path>> walk(const fs::path& root, const std::vector<std::wstring>& names,
                                        std::size_t max_folders, const std::function<bool()>& stop) {
  // found[i] belongs to names[i]. The outer vector has its full size from the start, so callers
  // may index it after an early return too.
  std::vector<std::vector<fs::path>> found(names.size());
  // With an empty root the search pattern below would be a bare "*", which lists the current
  // folder.
  if (root.empty()) return found;
  // First in, first out: every folder of one level is read before the next level begins, which is
  // what puts the nearest files first. The int is the level below root.
  std::deque<std::pair<fs::path, int>> queue;
  queue.emplace_back(root, 0);
  std::size_t visited = 0;
  while (!queue.empty() && visited < max_folders && !asked_to_stop(stop)) {
    // The pair is moved out before pop_front destroys the element it lies in.
    const auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    ++visited;
    WIN32_FIND_DATAW e;
    // An unreadable folder gives no search; a failing FindNextFileW ends this folder.
    FindHandle search(FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &e,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search.valid()) continue;
    do {
      // Asked at each entry as well, so that a folder with very many files does not delay the
      // stop.
      if (asked_to_stop(stop)) return found;
      // A view into e, which the next FindNextFileW overwrites: whatever is kept beyond this round
      // has to be copied, as dir / name does.
      const std::wstring_view name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      // A folder is never a match, whatever its name. With kWalkDepth 4, a folder at level 3 still
      // queues its subfolders; those at level 4 have their files compared but queue nothing more.
      if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a folder is not walked (it may point back up), as in the size walk.
        if (depth < kWalkDepth && walk_into(e.dwFileAttributes, e.dwReserved0))
          queue.emplace_back(dir / name, depth + 1);
        continue;
      }
      // Only the entry is folded here, since the names arrive folded: "EBOOT.ELF" becomes
      // "eboot.elf" and matches.
      const std::wstring folded = lower(std::wstring(name));
      for (std::size_t i = 0; i < names.size(); ++i)
        if (folded == names[i]) found[i].push_back(dir / name);
    } while (FindNextFileW(search.get(), &e));
  }
  return found;
}

// The first four bytes of a file, zeros where it has none or cannot be read.
std::array<u8, 4> first_bytes(const fs::path& p) {
  std::array<u8, 4> head{};
  FileHandle f = open_for_reading(p);
  DWORD total = 0, got = 0;
  // ReadFile may deliver fewer bytes than asked, so reading goes on behind what has arrived: after
  // 1 byte the next call asks for 3. Success with 0 bytes is the end of the file.
  while (f.valid() && total < head.size() &&
         ReadFile(f.get(), head.data() + total, static_cast<DWORD>(head.size() - total), &got,
                  nullptr) &&
         got > 0)
    total += got;
  return head;
}

// Widens byte by byte, which is right for ASCII alone: a UTF-8 sequence of two bytes would become
// two wrong characters.
std::wstring ascii(std::string_view s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

// ---- Pieces ---------------------------------------------------------------------------

std::string hash_of(const fs::path& p, const std::function<bool()>& stop) {
  // Whatever is thrown, by the conversion of the path or by the hashing, becomes an empty digest
  // instead of leaving the function.
  try {
    return vkx::crypto::sha256_file_hex(vkx::utf8_of(p), stop);
  } catch (...) {
    return {};
  }
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return s;
}

// The name is folded here because walk compares with folded names. One name gives one list even
// for an empty root, so element 0 exists.
std::vector<fs::path> find_named(const fs::path& root, const std::wstring& name, std::size_t max_folders,
                                 const std::function<bool()>& stop) {
  return std::move(walk(root, {lower(name)}, max_folders, stop)[0]);
}

// For callers without a stamp. pick already has one from its size test and uses the other
// overload, which spares a second look at the file.
std::string DigestMemo::digest(const fs::path& p) { return digest(p, stamp_of(p)); }

std::string DigestMemo::digest(const fs::path& p, const std::optional<FileStamp>& stamp) {
  // A folder, which has no digest, has no file stamp either: it is never remembered.
  return memo_.get(p, stamp, [&] { return hash_of(p); });
}

// The order of the candidates decides twice: the first full match wins, and without a match the
// first candidate is returned all the same. A file of another version thus still reaches the
// checks, which can say what is wrong with it instead of calling it missing.
fs::path pick(const std::vector<fs::path>& candidates, const in::Known& record, DigestMemo* memo,
              const std::function<bool()>& stop) {
  if (candidates.empty()) return {};
  // With one candidate the answer is that one whatever its digest: nothing to hash.
  if (candidates.size() == 1) return candidates.front();
  for (const fs::path& p : candidates) {
    if (asked_to_stop(stop)) return {};
    // A linked candidate is sized by the file it points to, as it is hashed.
    const std::optional<FileStamp> s = stamp_of(p);
    // The size costs far less than a hash, and a file of another size cannot have the record's
    // digest.
    if (!s || s->size != record.size) continue;
    // The memo's digest takes no stop question: a hash begun through it runs to its end, and stop
    // is asked again at the next candidate.
    if ((memo ? memo->digest(p, s) : hash_of(p, stop)) == record.sha256) return p;
  }
  return candidates.front();
}

// With max_shown 3, four names a, b, c, d give "a, b, c, ..." and three names give "a, b, c"
// without the dots.
std::string join(const std::vector<std::string>& names, std::size_t max_shown) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < max_shown; ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  if (names.size() > max_shown) text += ", ...";
  return text;
}

// ---- The checks -----------------------------------------------------------------------

Found find_files(const fs::path& disc, const fs::path& files, DigestMemo* memo,
                 const std::function<bool()>& stop) {
  // The results are used by position below: 0 is EBOOT.elf, 1 is libsre.prx, 2 is libsre.sprx. The
  // names must be written in lower case, as walk does not fold them.
  const auto named = walk(files, {L"eboot.elf", L"libsre.prx", L"libsre.sprx"}, kWalkFolders, stop);
  Found found;
  if (asked_to_stop(stop)) return found;

  // RPCS3 writes the decrypted executable next to EBOOT.BIN: that one comes first.
  std::vector<fs::path> elves;
  // Without a disc folder the path below would be relative and name something under the current
  // folder.
  if (!disc.empty()) {
    const fs::path beside = disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf";
    if (is_file(beside)) elves.push_back(beside);
  }
  // If the files folder contains the disc folder, the same EBOOT.elf can be listed twice; the one
  // beside EBOOT.BIN still comes first.
  elves.insert(elves.end(), named[0].begin(), named[0].end());
  found.eboot_elf = pick(elves, in::kEbootElf, memo, stop);

  // The eleven modules are decrypted together: libsre.prx's folder holds them all.
  const fs::path sre = pick(named[1], *in::module("libsre"), memo, stop);
  // pick returns some libsre.prx whenever one was found, even with a foreign digest, so the .sprx
  // branch is reached only where the walk met no .prx at all.
  if (!sre.empty()) {
    found.modules_dir = sre.parent_path();
  } else if (!named[2].empty()) {
    found.modules_dir = named[2].front().parent_path();
    found.encrypted_modules = true;
  }
  return found;
}

// The tests run from cheap to costly, and the hash comes last. A hard fault returns Bad at once,
// while an untested edition, disc version or executable is only gathered in `warning` and ends as
// Warn.
Status check_disc(const fs::path& disc, const Found& found, const std::function<bool()>& stop) {
  if (disc.empty()) return {Verdict::Empty, "Choose the game's folder (the one with PS3_GAME)."};
  if (asked_to_stop(stop)) return {};
  const fs::path sfo_path = disc / "PS3_GAME" / "PARAM.SFO";
  if (!is_file(sfo_path))
    return {Verdict::Bad, "Not a PS3 game folder: PS3_GAME\\PARAM.SFO is missing."};

  std::string title, version;
  // The failed size query is thrown by hand so that it shares the one catch with the reader and
  // the parser.
  try {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(sfo_path, ec);
    if (ec) throw std::runtime_error("cannot open " + vkx::utf8_of(sfo_path));
    // Tested before anything is read: 65536 bytes pass, 65537 do not.
    if (size > kParamSfoMax) throw std::runtime_error("PARAM.SFO too large");
    // The size just seen and no more: a file that grew since is not read whole either.
    const vkx::sfo::Map sfo = vkx::sfo::parse(vkx::read_file_range(sfo_path, 0, size));
    title = vkx::sfo::get_string(sfo, "TITLE_ID");
    version = vkx::sfo::get_string(sfo, "VERSION");
  } catch (const std::exception& e) {
    return {Verdict::Bad, std::string("PARAM.SFO unreadable: ") + error_text(e)};
  }
  if (title != in::kTitleId && title != in::kVkmrTitleIdEu)
    return {Verdict::Bad, "This is " + title + ", not " + in::kTitleName + " (USA, " + in::kTitleId + ")."};

  // A European disc is named by its title alone; its version is not compared, so the disc adds one
  // warning and not two.
  std::string warning;
  if (title == in::kVkmrTitleIdEu)
    warning = "European disc (" + title + ").";
  else if (version != in::kDiscVersion)
    warning = std::string(in::kTitleId) + " disc " + version + ".";

  if (asked_to_stop(stop)) return {};
  if (found.eboot_elf.empty())
    return {Verdict::Bad, "EBOOT.elf not found: decrypt PS3_GAME\\USRDIR\\EBOOT.BIN."};
  // A still-encrypted EBOOT.BIN under the other name has no ELF header.
  if (first_bytes(found.eboot_elf) != std::array<u8, 4>{0x7F, 'E', 'L', 'F'})
    return {Verdict::Bad, "EBOOT.elf is not a decrypted executable (decrypt EBOOT.BIN again)."};
  const std::string digest = hash_of(found.eboot_elf, stop);
  // A stopped hash returns an empty digest, which the comparison below would take for a differing
  // file.
  if (asked_to_stop(stop)) return {};
  if (digest != in::kEbootElf.sha256) {
    if (!warning.empty()) warning += ' ';
    warning += "EBOOT.elf differs from the tested one.";
  }

  if (!warning.empty())
    return {Verdict::Warn,
            warning + " This version of the game has not been tested: crashes or slow running are possible."};
  return {Verdict::Ok, std::string(in::kTitleName) + " (" + in::kTitleId + ", disc " + version + "), EBOOT.elf"};
}

// Sorts all modules into lists first and judges afterwards, so the counts in the text are
// complete. One finding is reported at a time: modules of another system software, then missing
// ones, then unknown digests, then the .pic files.
Status check_modules(const fs::path& files, const Found& found, const std::function<bool()>& stop) {
  if (files.empty()) return {Verdict::Empty, "Choose the folder with the decrypted files."};
  if (found.modules_dir.empty())
    return {Verdict::Bad, "The decrypted system modules (.prx) are not in this folder."};
  // modules_dir is set in this case too. Without this test the loop would look for .prx files
  // beside the .sprx and report them as missing.
  if (found.encrypted_modules)
    return {Verdict::Bad, "The system modules here are still encrypted (.sprx): decrypt them."};

  std::vector<std::string> missing, other, wrong, bad;
  std::string other_version;
  for (std::size_t i = 0; i < in::kModuleCount; ++i) {
    if (asked_to_stop(stop)) return {};
    const std::string base = in::kModules[i];
    const std::string name = base + ".prx";
    const fs::path p = found.modules_dir / name;
    if (!is_file(p)) {
      missing.push_back(name);
      continue;
    }
    // A file that cannot be read gives "" and ends up in `wrong`. So does a stopped hash, but the
    // stop question is asked again before the lists are judged.
    const std::string digest = hash_of(p, stop);
    // kModules and kModuleFiles are read with the same index, so both tables must keep the same
    // order.
    if (digest == in::kModuleFiles[i].sha256) continue;
    if (std::string v = in::module_other_version(base, digest); !v.empty()) {
      other.push_back(name);
      other_version = v;
    } else {
      wrong.push_back(name);
    }
  }
  for (const in::Known* pic : {&in::kFlashAtrac, &in::kFlashMp3}) {
    if (asked_to_stop(stop)) return {};
    const fs::path p = found.modules_dir / pic->name;
    if (!is_file(p) || hash_of(p, stop) != pic->sha256) bad.push_back(pic->name);
  }
  if (asked_to_stop(stop)) return {};

  if (!other.empty())
    return {Verdict::Bad, "These modules are from system software " + other_version +
                              "; the port needs " + in::kSystemSoftware + "."};
  // With four modules missing, join shows three names and "...", and the bracket gives the full
  // count of 4.
  if (!missing.empty())
    return {Verdict::Bad, "Missing: " + join(missing, 3) + " (" + std::to_string(missing.size()) +
                              " of " + std::to_string(in::kModuleCount) + " system modules)."};
  if (!wrong.empty()) return {Verdict::Bad, "Not the expected decrypted modules: " + join(wrong, 3) + "."};
  if (!bad.empty())
    return {Verdict::Bad, join(bad, 2) + " missing or damaged (they belong next to the modules)."};
  // Short enough for the row's one line at 96 and 144 DPI; the list of needed files names both .pic files.
  return {Verdict::Ok, "The " + std::to_string(in::kModuleCount) + " system modules of system software " +
                           in::kSystemSoftware + " and both .pic files"};
}

Status check_keys(const fs::path& keys_txt) {
  if (!is_file(keys_txt)) return {Verdict::Empty, "no keys.txt yet"};
  FileHandle f = open_for_reading(keys_txt);
  if (!f.valid()) return {Verdict::Bad, "keys.txt cannot be read"};
  // judge_keys draws the text through this callback: a count of bytes for what was read, 0 at the
  // end of the file, none for a failed read.
  const std::optional<in::KeyStates> keys =
      in::judge_keys([&f](char* buf, std::size_t size) -> std::optional<std::size_t> {
        DWORD got = 0;
        // Capped before the cast, because a size_t can exceed a DWORD: a request for 5 MiB becomes
        // a read of at most 1 MiB.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!ReadFile(f.get(), buf, want, &got, nullptr)) return std::nullopt;
        return got;
      });
  // A file that breaks off while being read is not judged by its first part.
  if (!keys) return {Verdict::Bad, "keys.txt cannot be read"};
  return {in::keys_ok(*keys) ? Verdict::Ok : Verdict::Bad, in::keys_text(*keys)};
}

// The module names, their count and the version come from the tables check_modules uses, so help
// and check agree on them. The names of the .pic files are written out here and have to be kept in
// step by hand.
std::wstring files_help() {
  std::wstring modules;
  for (const char* m : in::kModules) {
    if (!modules.empty()) modules += L", ";
    modules += ascii(m);
  }
  const std::wstring count = std::to_wstring(in::kModuleCount);
  const std::wstring version = ascii(in::kSystemSoftware);
  return L"The port contains no keys and decrypts nothing. It needs these files, decrypted by you "
         L"(for example with RPCS3: Utilities > Decrypt PS3 Binaries):\n\n"
         L"\u2022 EBOOT.elf: the game's PS3_GAME\\USRDIR\\EBOOT.BIN, decrypted. It can stay next to "
         L"EBOOT.BIN.\n\n"
         L"\u2022 The " + count + L" system modules of PS3 system software " + version +
         L" (sys\\external), decrypted to .prx: " + modules +
         L"; with flashATRAC.pic and flashMP3.pic from the same folder.\n\n"
         L"Choose the folder that holds them (they may also be in folders below it), or let the "
         L"launcher prepare them: Prepare files asks for your RPCS3 and the PS3 system software " +
         version + L" update file (PS3UPDAT.PUP from " + kSystemSoftwarePage + L").";
}

fs::path keys_file(const fs::path& data) {
  if (data.empty()) return {};  // no game data folder yet: nothing relative to the current folder
  return data / "config" / "keys.txt";
}

bool scripts_cached(const fs::path& data) {
  if (data.empty()) return false;
  std::error_code ec;
  fs::directory_iterator it(data / "game" / in::kTitleId / "sdata", ec);
  // A missing folder sets ec and the loop never starts; increment(ec) is used because ++ would
  // throw on an error. One entry with the extension is enough.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension().native() == L".dec") return true;  // exact letter case
  return false;
}

}  // namespace launcher
