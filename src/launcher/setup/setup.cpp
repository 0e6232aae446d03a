#include "setup/setup.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <system_error>

#include "crypto.h"
#include "file.h"
#include "file_lock.h"  // temp_path
#include "known_inputs.h"
#include "records.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// `base` / the parts, or an empty path when base is empty.
fs::path under(const fs::path& base, std::initializer_list<std::string> parts) {
  if (base.empty()) return {};
  fs::path p = base;
  for (const std::string& part : parts) p /= part;
  return p;
}

fs::path state_file(const SetupConfig& c, const std::string& name) {
  return name.empty() ? fs::path() : under(c.data, {"state", name + ".txt"});
}

// Another program (a scanner) may hold a file for a moment: a removal or replacement that the
// system refuses as in use is tried again for up to a second.
constexpr int kInUseRetryMs = 1000;
bool in_use(DWORD why) { return why == ERROR_SHARING_VIOLATION || why == ERROR_ACCESS_DENIED; }

// Puts the text in place of `file` whole or not at all: written to this writer's own temporary
// file beside it, then moved over it in one step. On failure the temporary file goes.
bool replace_whole(const fs::path& file, const std::string& text) {
  if (file.empty()) return false;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path tmp = vkx::temp_path(file);
  try {
    vkx::write_file(tmp, text.data(), text.size());
  } catch (const std::exception&) {
    DeleteFileW(tmp.c_str());  // what a full drive let through of it
    return false;
  }
  for (int waited = 0;; waited += 20) {
    if (MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      vkx::remove_ended_temps(file);  // what a write that was cut short left
      return true;
    }
    if (!in_use(GetLastError()) || waited >= kInUseRetryMs || is_dir(file)) break;
    Sleep(20);
  }
  DeleteFileW(tmp.c_str());
  return false;
}

// The whole file as bytes; "" when it is missing or unreadable. Opened sharing everything: the
// window reads records while the worker removes and replaces them, and must never stand in
// the way.
std::string read_bytes(const fs::path& p) {
  if (p.empty()) return {};
  FileHandle f(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!f.valid() || !GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 || size.QuadPart > 0x7fffffff) return {};
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!text.empty() && (!ReadFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
                        got != text.size()))
    return {};
  return text;
}

std::string utf8_or_empty(const fs::path& p) {
  try {
    return vkx::utf8_of(p);
  } catch (const std::exception&) {
    return {};
  }
}

using vkx::records::add_line;

std::string import_record(const SetupConfig& c, DigestMemo* memo) {
  const Found found = find_files(c.disc, c.files, memo);
  std::string disc = utf8_or_empty(c.disc);
  std::replace(disc.begin(), disc.end(), '\\', '/');
  std::string r;
  add_line(r, "disc", disc);
  add_line(r, "eboot", file_stamp(found.eboot_elf));
  for (const char* m : vkx::inputs::kModules) {
    const vkx::inputs::Known* k = vkx::inputs::module(m);
    const std::string prx = k ? k->name : std::string(m) + ".prx";
    add_line(r, m, file_stamp(under(found.modules_dir, {prx})));
  }
  // The modules folder is empty when they were not found: then these read "none" too.
  add_line(r, "flash", file_stamp(under(found.modules_dir, {vkx::inputs::kFlashAtrac.name})));
  add_line(r, "mp3", file_stamp(under(found.modules_dir, {vkx::inputs::kFlashMp3.name})));
  return r;
}

// The two lines both translation records begin with: what the import step prepared.
std::string prepared_lines(const SetupConfig& c, DigestMemo* memo) {
  const fs::path p = prepared(c);
  std::string r;
  add_line(r, "prepared", content_hash(under(p, {"manifest.txt"}), memo));
  add_line(r, "lle", content_hash(under(p, {"lle", "manifest.txt"}), memo));
  return r;
}

// The translation records, given their first two lines (computed once when both are needed).
std::string recompile_record(const SetupConfig& c, const std::string& prepared, DigestMemo* memo) {
  std::string r = prepared;
  add_line(r, "hooks", content_hash(under(c.src, {"data", "ppu_hooks.txt"}), memo));
  add_line(r, "patches", content_hash(under(c.src, {"data", "ppu_patches.txt"}), memo));
  add_line(r, "recompiler", file_stamp(under(build_dir(c), {"vkmr-recomp.exe"})));
  return r;
}

// Given the collected stamp, which Setup::ready takes from its memo.
std::string spu_record(const SetupConfig& c, const std::string& prepared, DigestMemo* memo,
                       const std::string& collected) {
  std::string r = prepared;
  add_line(r, "manifest", content_hash(under(c.src, {"data", "spu_manifest.txt"}), memo));
  add_line(r, "spurecomp", file_stamp(under(build_dir(c), {"vkmr-spurecomp.exe"})));
  add_line(r, "collected", collected);
  return r;
}

std::string built_record(const SetupConfig& c, const std::string& recompile, const std::string& spu,
                         DigestMemo* memo) {
  std::string r = recompile;
  r += '\n';
  r += spu;
  add_line(r, "source", content_hash(under(c.src, {"SOURCE.txt"}), memo));
  return r;
}

// Caches for Setup::ready, not state: an entry is used only while its file or folder keeps the
// path and stamp it was computed with, so every answer stays the one computing afresh would
// give. They save hashing a large candidate file and the text files the records hold the
// content hash of, reading the stored records and listing spu_collected\ again at every
// button update.
struct ReadyMemos {
  DigestMemo digests;
  StampMemo texts;  // the stored records and the collected stamp
};
ReadyMemos& ready_memos() {
  static ReadyMemos memos;
  return memos;
}

// The stored record of a step, read through the memo.
std::string stored_record(const SetupConfig& c, const std::string& name, StampMemo& texts) {
  const fs::path file = state_file(c, name);
  return texts.get(file, [&] { return read_bytes(file); });
}

// Whether a step's outputs exist and its stored record equals `record`.
bool current_with(const SetupConfig& c, unsigned step, const std::string& record, StampMemo& texts) {
  return outputs_present(c, step) && stored_record(c, state_name(step), texts) == record;
}

}  // namespace

fs::path prepared(const SetupConfig& c) { return under(c.data, {"game", vkx::inputs::kTitleId}); }
fs::path flash(const SetupConfig& c) { return under(c.data, {"game", "dev_flash"}); }
fs::path build_dir(const SetupConfig& c) { return under(c.data, {"build"}); }
fs::path tools_dir(const SetupConfig& c) { return under(c.data, {"tools"}); }
fs::path gen_dir(const SetupConfig& c) { return under(c.data, {"build", "gen"}); }
fs::path collected_dir(const SetupConfig& c) { return under(c.data, {"spu_collected"}); }

std::string content_hash(const fs::path& p, DigestMemo* memo) {
  // The stamp tells a regular file (a link is taken for what it points to), and the memo
  // takes it as it is.
  const std::optional<FileStamp> stamp = stamp_of(p);
  if (!stamp) return "none";
  const std::string h = memo ? memo->digest(p, stamp) : hash_of(p);
  return h.empty() ? "unreadable" : h;
}

std::vector<std::string> collected_names(const SetupConfig& c) {
  std::vector<std::string> names;
  const fs::path dir = collected_dir(c);
  if (dir.empty()) return names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    std::error_code type_ec;
    if (name.extension().native() != L".spurec" || !it->is_regular_file(type_ec)) continue;
    const std::string utf8 = utf8_or_empty(name);
    if (!utf8.empty()) names.push_back(utf8);
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return names;
}

std::string collected_stamp(const SetupConfig& c) { return collected_stamp(collected_names(c)); }

std::string collected_stamp(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += name;
    text += '\n';
  }
  const std::array<u8, 32> d = vkx::crypto::sha256(text.data(), text.size());
  return vkx::hex(d.data(), d.size());
}

std::string stamp(const SetupConfig& c, unsigned step, DigestMemo* memo) {
  switch (step) {
    case kImport: return import_record(c, memo);
    case kRecompile: return recompile_record(c, prepared_lines(c, memo), memo);
    case kSpu: return spu_record(c, prepared_lines(c, memo), memo, collected_stamp(c));
    default: return {};
  }
}

std::string spu_stamp(const SetupConfig& c, const std::vector<std::string>& collected, DigestMemo* memo) {
  return spu_record(c, prepared_lines(c, memo), memo, collected_stamp(collected));
}

std::string built_stamp(const SetupConfig& c, DigestMemo* memo) {
  const std::string prepared = prepared_lines(c, memo);
  return built_record(c, recompile_record(c, prepared, memo), spu_record(c, prepared, memo, collected_stamp(c)),
                      memo);
}

std::string state_name(unsigned step) {
  switch (step) {
    case kImport: return "import";
    case kRecompile: return "recompile";
    case kSpu: return "spu";
    default: return {};
  }
}

std::string read_state(const SetupConfig& c, unsigned step) {
  return read_bytes(state_file(c, state_name(step)));
}

bool write_state(const SetupConfig& c, unsigned step, const std::string& text) {
  return replace_whole(state_file(c, state_name(step)), text);
}

fs::path record_file(const SetupConfig& c, unsigned step) {
  return state_file(c, step == kBuild ? std::string("built") : state_name(step));
}

bool write_record(const SetupConfig& c, unsigned step, const std::string& text) {
  return replace_whole(record_file(c, step), text);
}

bool remove_record(const SetupConfig& c, unsigned step) {
  const fs::path file = record_file(c, step);
  if (file.empty()) return true;
  // Anything else of that name (a folder) never reads as a record.
  if (!is_file(file)) return true;
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only record goes too
  for (int waited = 0;; waited += 20) {
    if (DeleteFileW(file.c_str())) return true;
    const DWORD why = GetLastError();
    if (!is_file(file)) return true;
    if (!in_use(why) || waited >= kInUseRetryMs) return false;
    Sleep(20);
  }
}

bool outputs_present(const SetupConfig& c, unsigned step) {
  switch (step) {
    case kImport: {
      const fs::path p = prepared(c);
      for (const char* m : vkx::inputs::kModules)
        if (!is_file(under(p, {"lle", std::string(m) + ".elf"}))) return false;
      const fs::path external = under(flash(c), {"sys", "external"});
      return is_file(under(p, {"eboot.elf"})) && is_file(under(p, {"manifest.txt"})) &&
             is_file(under(p, {"lle", "manifest.txt"})) && is_file(under(external, {"flashATRAC.pic"})) &&
             is_file(under(external, {"flashMP3.pic"}));
    }
    case kRecompile: return is_file(under(gen_dir(c), {"ppu", "ppu_functab.cpp"}));
    case kSpu: return is_dir(under(gen_dir(c), {"spu"}));
    default: return false;
  }
}

bool step_current(const SetupConfig& c, unsigned step, DigestMemo* memo) {
  // The outputs first: they are cheap to test, and without them the record does not matter.
  return outputs_present(c, step) && read_state(c, step) == stamp(c, step, memo);
}

std::optional<u64> free_space(const fs::path& p) {
  fs::path dir = p;
  while (!dir.empty() && !is_dir(dir)) {
    fs::path up = dir.parent_path();
    if (up == dir) return std::nullopt;  // a root that does not exist
    dir = std::move(up);
  }
  if (dir.empty()) return std::nullopt;
  ULARGE_INTEGER avail{};
  // A trailing separator: a share's root (\\server\share\) must be named with one.
  if (!GetDiskFreeSpaceExW((dir / "").c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return avail.QuadPart;
}

namespace {

// The collected stamp that a stored SPU record was made with: the value of its "collected "
// line; empty when it has none.
std::string recorded_collected(const std::string& record) {
  const std::string key = "collected ";
  std::size_t at = record.rfind('\n' + key);
  at = at == std::string::npos ? (record.starts_with(key) ? 0 : at) : at + 1;
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size(), end = record.find('\n', from);
  return record.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Setup::ready, or with `any_collected` the same but taking the collected stamp from the stored
// SPU record, so that records the game collected since do not count.
bool ready_with(const SetupConfig& c, bool any_collected) {
  ReadyMemos& memos = ready_memos();
  DigestMemo* const memo = &memos.digests;
  if (!is_file(Setup::game_exe(c))) return false;
  // The outputs first: they are cheap to test, and without them the record does not matter.
  if (!outputs_present(c, kImport) || stored_record(c, "import", memos.texts) != import_record(c, memo))
    return false;
  // The two translation records are computed once, from one look at the prepared manifests,
  // and reused for the built record.
  const std::string prepared = prepared_lines(c, memo);
  const std::string recompile = recompile_record(c, prepared, memo);
  if (!current_with(c, kRecompile, recompile, memos.texts)) return false;
  const fs::path collected = collected_dir(c);
  const std::string spu = spu_record(
      c, prepared, memo,
      any_collected ? recorded_collected(stored_record(c, "spu", memos.texts))
                    : memos.texts.get(collected, [&] { return collected_stamp(c); }));
  if (!current_with(c, kSpu, spu, memos.texts)) return false;
  return stored_record(c, "built", memos.texts) == built_record(c, recompile, spu, memo);
}

}  // namespace

bool Setup::ready(const SetupConfig& c) { return ready_with(c, false); }

bool playable(const SetupConfig& c) { return ready_with(c, true); }

fs::path Setup::game_exe(const SetupConfig& c) { return under(build_dir(c), {"vkmr.exe"}); }

fs::path Setup::flash_dir(const SetupConfig& c) { return flash(c); }

std::size_t Setup::new_spu_records(const SetupConfig& c) {
  // The folder is listed once, for both the stamp and the count.
  const std::vector<std::string> names = collected_names(c);
  if (vkx::records::has_line(read_state(c, kSpu), "collected", collected_stamp(names))) return 0;
  return names.size();
}

u64 Setup::space_needed(const SetupConfig& c) {
  double gib = 0;
  if (!is_dir(under(tools_dir(c), {"cmake-4.4.3-windows-x86_64"}))) gib += 1.2;  // build tools
  if (!is_file(under(prepared(c), {"eboot.elf"}))) gib += 0.1;                    // prepared files
  if (!is_file(under(gen_dir(c), {"ppu", "ppu_functab.cpp"}))) gib += 0.2;       // generated code
  if (!is_file(game_exe(c))) gib += 0.5;                                          // the build
  gib += 1.8;  // the game's system cache, emptied at each start and filled while playing
  return static_cast<u64>(gib * 1073741824.0);
}

}  // namespace launcher
