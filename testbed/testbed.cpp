/*
 * Generates a synthetic game disc, decrypted and sealed modules, key files and a table of digests,
 * and provides scoped helpers that change links, folders, environment and registry for a test.
 * Contents start from a label: its hash, mixed with the seed, starts a random stream that fills
 * the buffer, and the hash alone picks a module's size. The folder writers and known_table() call
 * the same content functions, which is why digests computed in memory match the files on disk. The
 * scoped helpers save or probe the earlier state in their constructors and undo the change in
 * their destructors, so nested ones must end in reverse order.
 */
#include "testbed.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <windows.h>

#include <shlobj.h>

#include "crypto.h"
#include "known_inputs.h"

namespace testbed {

namespace {

// The modules whose 4.89 decryption differs from 4.93's.
constexpr const char* kChanged489[] = {"libsre", "libsail", "libadec"};

// Decides whether module_prx() adds the version to a module's label. A module not listed keeps its
// plain label and therefore its 4.93 bytes.
bool changed_in_489(const std::string& module) {
  for (const char* m : kChanged489)
    if (module == m) return true;
  return false;
}

// 64-bit FNV-1a. It is written out here because std::hash may give other values with another
// library, and a changed hash would change every generated file and its digest.
u64 fnv1a(const std::string& text) {
  u64 h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// splitmix64: small, fast, and the same on every platform.
class Random {
 public:
  explicit Random(u64 state) : state_(state) {}
  u64 next() {
    u64 z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Writes each 64-bit word with its low byte first, independent of the machine's byte order. For
  // n = 20 it draws three words and uses only the low four bytes of the third.
  void fill(u8* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const u64 v = next();
      for (int k = 0; k < 8; ++k) out[i + k] = static_cast<u8>(v >> (8 * k));
    }
    if (i < n) {
      const u64 v = next();
      for (int k = 0; i < n; ++i, ++k) out[i] = static_cast<u8>(v >> (8 * k));
    }
  }

 private:
  u64 state_;
};

// The stream of one file: its label and the seed decide every byte.
Random stream(const std::string& label, u32 seed) {
  // The multiplier is odd, so different seeds give different products modulo 2^64, and hence
  // different starting states for one label. Seed 0 leaves the label's hash as it is.
  return Random(fnv1a(label) ^ (u64(seed) * 0xd1342543de82ef95ull));
}

// A size in [min, max] fixed by the label, a multiple of 16 like real modules.
u64 size_for(const std::string& label, u64 min, u64 max) {
  if (max <= min) return min;
  const u64 span = max - min;
  // The remainder runs from 0 to span inclusive, and clearing the low four bits rounds down: 3001
  // becomes 2992. A min that is a multiple of 16, as in both presets, keeps the result from
  // falling below it. The seed takes no part, so sizes stay the same across seeds.
  return (min + Random(fnv1a(label)).next() % (span + 1)) & ~u64(15);
}

// An ELF-looking file: 0x7F "ELF", 64-bit, big-endian, version 1, then random bytes.
std::vector<u8> elf_bytes(const std::string& label, u64 size, u32 seed) {
  std::vector<u8> out(static_cast<std::size_t>(size));
  // The stream fills the whole buffer before the identification overwrites its start. A file
  // shorter than the seven identification bytes gets only as many of them as fit.
  stream(label, seed).fill(out.data(), out.size());
  const u8 ident[] = {0x7F, 'E', 'L', 'F', 2, 2, 1};
  for (std::size_t i = 0; i < sizeof ident && i < out.size(); ++i) out[i] = ident[i];
  return out;
}

// The label alone separates one disc's EBOOT from another's. The two PARAM.SFO variants fall to
// the default and so share the tested disc's bytes.
std::string disc_label(Disc disc) {
  switch (disc) {
    case Disc::European: return std::string("EBOOT.elf/") + vkx::inputs::kVkmrTitleIdEu;
    case Disc::OtherVersion: return std::string("EBOOT.elf/") + kOtherDiscVersion;
    default: return "EBOOT.elf";
  }
}

// The encrypted form: 16 header bytes, then the plain bytes XORed with a fixed key stream.
constexpr u8 kSealMagic[8] = {'V', 'K', 'X', 'S', 'E', 'A', 'L', 1};
constexpr u64 kSealKey = 0x5eed0f7e57bed000ull;

// XOR with the same stream undoes itself, so encrypt() and decrypt() both use this function. The
// key restarts on every call; the payload must therefore be passed whole and from its first byte,
// not in pieces.
void xor_stream(const u8* in, u8* out, std::size_t n) {
  Random key(kSealKey);
  std::array<u8, 8> block{};
  for (std::size_t i = 0; i < n; ++i) {
    // A new key word is needed at every eighth byte; in between, i % 8 picks the byte of the
    // current one.
    if (i % 8 == 0) {
      const u64 v = key.next();
      for (int k = 0; k < 8; ++k) block[k] = static_cast<u8>(v >> (8 * k));
    }
    out[i] = in[i] ^ block[i % 8];
  }
}

// Draws one word per digit and uses its low four bits. The generator is passed by reference, so
// consecutive calls continue one stream and their order decides the digits.
std::string hex_digits(Random& r, std::size_t n, bool upper) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (upper ? kUpper : kLower)[r.next() & 15];
  return out;
}

std::string sha256_hex(const std::vector<u8>& bytes) {
  const auto digest = vkx::crypto::sha256(bytes.data(), bytes.size());
  return vkx::hex(digest.data(), digest.size());
}

fs::path ps3_game(const fs::path& disc) { return disc / "PS3_GAME"; }

// In C++20 u8string() returns char8_t text, which does not convert to std::string, so the bytes
// are copied one by one.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

// The values follow the field order eboot, module_min, module_max, pic.
Sizes Sizes::small() { return Sizes{16 * 1024, 1024, 4096, 768}; }
Sizes Sizes::realistic() { return Sizes{64ull << 20, 200 * 1024, 3ull << 20, 96 * 1024}; }

std::vector<u8> eboot_elf(const Sizes& sizes, u32 seed, Disc disc) {
  return elf_bytes(disc_label(disc), sizes.eboot, seed);
}

std::vector<u8> module_prx(const std::string& module, const Sizes& sizes, u32 seed,
                           const std::string& version) {
  // Only the version is checked. Any module name is accepted and gets the bytes that belong to its
  // label.
  if (version != "4.93" && version != kOtherSystemSoftware)
    throw std::runtime_error("no modules of system software " + version);
  std::string label = module + ".prx";
  // The label feeds both the size and the contents, so libsre for 4.89 becomes "libsre.prx/4.89"
  // and may differ in length as well as in bytes.
  if (version != "4.93" && changed_in_489(module)) label += "/" + version;
  return elf_bytes(label, size_for(label, sizes.module_min, sizes.module_max), seed);
}

std::vector<u8> pic_file(const std::string& name, const Sizes& sizes, u32 seed) {
  if (name != "flashATRAC.pic" && name != "flashMP3.pic")
    throw std::runtime_error("not a .pic file: " + name);
  // With the small preset, 768 / 4 * 3 makes flashMP3.pic 576 bytes long. The name was checked
  // above, so the other case can only be flashATRAC.pic.
  std::vector<u8> out(
      static_cast<std::size_t>(name == "flashMP3.pic" ? sizes.pic / 4 * 3 : sizes.pic));
  stream(name, seed).fill(out.data(), out.size());
  return out;
}

// Layout: eight magic bytes, the plain length as eight bytes with the lowest first, then the XORed
// payload. Empty input gives just the 16-byte header.
std::vector<u8> encrypt(const std::vector<u8>& plain) {
  std::vector<u8> out(16 + plain.size());
  for (int i = 0; i < 8; ++i) out[i] = kSealMagic[i];
  const u64 n = plain.size();
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<u8>(n >> (8 * i));
  xor_stream(plain.data(), out.data() + 16, plain.size());
  return out;
}

std::vector<u8> decrypt(const std::vector<u8>& sealed) {
  bool ok = sealed.size() >= 16;
  // Each loop tests ok first, so input shorter than the header is never indexed.
  for (int i = 0; ok && i < 8; ++i) ok = sealed[i] == kSealMagic[i];
  u64 n = 0;
  for (int i = 0; ok && i < 8; ++i) n |= u64(sealed[8 + i]) << (8 * i);
  // !ok must come first: for input under 16 bytes the subtraction would wrap around. Comparing the
  // lengths rejects files that were cut short or extended.
  if (!ok || n != sealed.size() - 16) throw std::runtime_error("not an encrypted testbed file");
  std::vector<u8> out(sealed.size() - 16);
  xor_stream(sealed.data() + 16, out.data(), out.size());
  return out;
}

// Holds eleven entries, the number that make_disc()'s note on the damaged file refers to. Only
// TITLE_ID and VERSION vary between discs.
vkx::sfo::Map param_sfo(const std::string& title_id, const std::string& version) {
  vkx::sfo::Map m;
  vkx::sfo::set_string(m, "APP_VER", "01.00", 8);
  vkx::sfo::set_int(m, "ATTRIBUTE", 0);
  vkx::sfo::set_int(m, "BOOTABLE", 1);
  vkx::sfo::set_string(m, "CATEGORY", "DG", 4);
  vkx::sfo::set_string(m, "LICENSE", "Synthetic test disc made by the testbed; no game data.", 512);
  vkx::sfo::set_int(m, "PARENTAL_LEVEL", 5);
  vkx::sfo::set_int(m, "RESOLUTION", 0x3f);
  vkx::sfo::set_int(m, "SOUND_FORMAT", 0x117);
  vkx::sfo::set_string(m, "TITLE", vkx::inputs::kTitleName, 128);
  vkx::sfo::set_string(m, "TITLE_ID", title_id, 16);
  vkx::sfo::set_string(m, "VERSION", version, 8);
  return m;
}

std::string keys_text(Keys kind, u32 seed) {
  // All three keys are drawn before the variant is chosen, so for one seed each variant starts
  // from the same digits and differs only in its intended change.
  Random r = stream("keys.txt", seed);
  const std::string sdat = hex_digits(r, 32, false);
  const std::string edat0 = hex_digits(r, 32, false);
  const std::string edat1 = hex_digits(r, 32, true);

  std::string name = "SDAT_KEY", value = sdat;
  switch (kind) {
    case Keys::LowerCaseName: name = "sdat_key"; break;
    case Keys::Digits31: value = sdat.substr(0, 31); break;
    case Keys::SplitByBlanks:
      // Four groups of eight digits, separated by a space, a tab and two spaces, so a reader meets
      // both kinds of blank and a run of them.
      value = sdat.substr(0, 8) + " " + sdat.substr(8, 8) + "\t" + sdat.substr(16, 8) + "  " +
              sdat.substr(24);
      break;
    case Keys::Digits32G: value = sdat + "g"; break;
    default: break;
  }
  std::string text =
      "# Keys of the game's script files. Random test values made by the testbed.\n\n";
  text += name + " = " + value + "\n";
  if (kind != Keys::MissingLines) {
    text += "EDAT_KEY_0 = " + edat0 + "\n";
    text += "EDAT_KEY_1 = " + edat1 + "\n";
  }
  return text;
}

// Builds each file in memory with the functions the folder writers use, then keeps only its name,
// size and digest. Changing a label or the generator therefore changes table and files together.
Table known_table(const Sizes& sizes, u32 seed) {
  Table t;
  auto add = [&](const std::string& name, const std::vector<u8>& bytes) {
    t.files.push_back({name, bytes.size(), sha256_hex(bytes)});
  };
  add("EBOOT.elf", eboot_elf(sizes, seed));
  for (const char* m : vkx::inputs::kModules)
    add(std::string(m) + ".prx", module_prx(m, sizes, seed));
  add("flashATRAC.pic", pic_file("flashATRAC.pic", sizes, seed));
  add("flashMP3.pic", pic_file("flashMP3.pic", sizes, seed));
  for (const char* m : kChanged489)
    t.others.push_back(
        {m, kOtherSystemSoftware, sha256_hex(module_prx(m, sizes, seed, kOtherSystemSoftware))});
  return t;
}

std::string table_text(const Table& table, const std::string& comment) {
  std::string text;
  // Only the start of the comment gets a "#", so it must be a single line.
  if (!comment.empty()) text += "# " + comment + "\n";
  for (const FileRow& f : table.files)
    text += "file " + f.name + " " + std::to_string(f.size) + " " + f.sha256 + "\n";
  for (const OtherRow& o : table.others)
    text += "other " + o.module + " " + o.version + " " + o.sha256 + "\n";
  return text;
}

void write_bytes(const fs::path& file, const std::vector<u8>& bytes) {
  std::error_code ec;
  // An error here is not examined: if the folder is missing, opening the file fails and the check
  // at the end throws.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered data, so a full disk may show only now. The state is tested after
  // this for that reason.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + utf8(file));
}

// For example, "/build/out" becomes "Z:\build\out". Anything without a leading slash, including an
// empty string, passes through as it is.
fs::path from_build(const std::string& path) {
  if (path.empty() || path[0] != '/') return fs::path(path);
  std::string win = "Z:" + path;
  for (char& c : win)
    if (c == '/') c = '\\';
  return fs::path(win);
}

void write_string(const fs::path& file, const std::string& text) {
  write_bytes(file, std::vector<u8>(text.begin(), text.end()));
}

void write_param_sfo(const fs::path& disc, const vkx::sfo::Map& map) {
  write_bytes(ps3_game(disc) / "PARAM.SFO", vkx::sfo::build(map));
}

void make_disc(const fs::path& dir, Disc kind, const Sizes& sizes, u32 seed, bool elf_beside) {
  const std::vector<u8> elf = eboot_elf(sizes, seed, kind);
  const fs::path usrdir = ps3_game(dir) / "USRDIR";
  write_bytes(usrdir / "EBOOT.BIN", encrypt(elf));
  if (elf_beside) write_bytes(usrdir / "EBOOT.elf", elf);

  // Each variant changes one field: the European disc only its title id, the other version only
  // VERSION.
  const std::string title_id =
      kind == Disc::European ? vkx::inputs::kVkmrTitleIdEu : vkx::inputs::kTitleId;
  const std::string version =
      kind == Disc::OtherVersion ? kOtherDiscVersion : vkx::inputs::kDiscVersion;
  std::vector<u8> sfo = vkx::sfo::build(param_sfo(title_id, version));
  if (kind == Disc::NoParamSfo) {
    std::error_code ec;
    // Clears a PARAM.SFO left by an earlier call on the same folder. With the error code, a file
    // that is already absent causes no exception.
    fs::remove(ps3_game(dir) / "PARAM.SFO", ec);
    return;
  }
  if (kind == Disc::DamagedParamSfo)
    sfo.resize(24);  // the header says 11 entries; no index follows
  write_bytes(ps3_game(dir) / "PARAM.SFO", sfo);
}

void make_encrypted_modules(const fs::path& dir, const Sizes& sizes, u32 seed,
                            const std::string& version) {
  for (const char* m : vkx::inputs::kModules)
    write_bytes(dir / (std::string(m) + ".sprx"), encrypt(module_prx(m, sizes, seed, version)));
  for (const char* pic : {"flashATRAC.pic", "flashMP3.pic"})
    write_bytes(dir / pic, pic_file(pic, sizes, seed));
}

void make_files(const fs::path& dir, Modules kind, const Sizes& sizes, u32 seed) {
  // Returns before EBOOT.elf is written, so this folder holds no decrypted executable.
  if (kind == Modules::EncryptedOnly) {
    make_encrypted_modules(dir, sizes, seed);
    return;
  }
  const std::string version = kind == Modules::Fw489 ? kOtherSystemSoftware : "4.93";
  write_bytes(dir / "EBOOT.elf", eboot_elf(sizes, seed));
  for (const char* m : vkx::inputs::kModules)
    write_bytes(dir / (std::string(m) + ".prx"), module_prx(m, sizes, seed, version));
  for (const char* pic : {"flashATRAC.pic", "flashMP3.pic"})
    write_bytes(dir / pic, pic_file(pic, sizes, seed));
}

void write_keys(const fs::path& file, Keys kind, u32 seed) {
  write_string(file, keys_text(kind, seed));
}

World make_world(const fs::path& root, const Sizes& sizes, u32 seed) {
  // The initializers follow World's field order. All parts share one seed, so decrypting a .sprx
  // from flash gives exactly the .prx of the same module in files.
  World w{root, root / "disc", root / "files", root / "flash" / "sys" / "external",
          root / "keys.txt"};
  make_disc(w.disc, Disc::Tested, sizes, seed);
  make_files(w.files, Modules::Fw493, sizes, seed);
  make_encrypted_modules(w.flash, sizes, seed);
  write_keys(w.keys, Keys::Good, seed);
  return w;
}

namespace {

bool shows_folder_link(const fs::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  // The invalid value has all bits set, so without the first test a missing path would pass for a
  // folder link. The attributes are those of the link itself, not of its target.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The host's path of a Windows path under Wine; empty elsewhere.
std::string host_path(const fs::path& p) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because only Wine's kernel32 exports it; on Windows the lookup gives
  // null and the result is empty.
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unix_name) return {};
  char* name = unix_name(p.c_str());
  if (!name) return {};
  // The name is copied before its buffer goes back to the process heap.
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a host program under Wine (its exit code does not come back) and waits for its end.
void run_host(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = program;
  for (const std::string& a : args) {
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so a.size() is room enough; the
    // returned count then trims the string. A two-byte "é" ends as one unit.
    std::wstring wide(a.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    line += L" \"" + wide + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer. A failed
  // start returns quietly, and callers learn the outcome by looking at the link.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  // Waits at most ten seconds, so a hanging program cannot stall the test for good.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

FolderLink::FolderLink(const fs::path& link, const fs::path& target) : link_(link) {
  CreateSymbolicLinkW(link.c_str(), target.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The file system is asked instead of the call's return value, since success may be reported
  // with no link made.
  if (!shows_folder_link(link)) {
    const std::string from = host_path(target), at = host_path(link);
    if (!from.empty() && !at.empty()) run_host(L"Z:\\bin\\ln", {"-s", "-T", from, at});
    // The host program may still be starting when its Windows side has ended.
    for (int i = 0; i < 200 && !shows_folder_link(link); ++i) Sleep(10);
  }
  // Taken after the polling of about two seconds, so made() reflects what is really there,
  // whichever way created it.
  made_ = shows_folder_link(link);
}

FolderLink::~FolderLink() {
  // Also when made() said no: a link that showed up late must not outlive the test.
  if (RemoveDirectoryW(link_.c_str()) || !shows_folder_link(link_)) return;
  // Wine removes no host link itself.
  const std::string at = host_path(link_);
  if (at.empty()) return;
  // Without -r, rm unlinks the link and cannot descend into the target folder.
  run_host(L"Z:\\bin\\rm", {"-f", at});
  for (int i = 0; i < 200 && shows_folder_link(link_); ++i) Sleep(10);
}

TempDir::TempDir(const std::string& prefix) {
  static std::atomic<unsigned> count{0};  // unique within the process; the id across processes
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    path_ = base / (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(stamp) + "-" + std::to_string(count++));
    std::error_code ec;
    // create_directory() returns false for a folder that already exists, so an existing one is
    // never adopted; the next round tries a new count.
    if (fs::create_directory(path_, ec)) return;
    if (attempt > 100) throw std::runtime_error("cannot create " + utf8(path_));
  }
}

TempDir::~TempDir() {
  // The error code keeps a failed removal, such as of a file still open, from throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
  // 32767 characters is the documented limit for a variable. The old value has to be read before
  // the new one is set below.
  std::vector<wchar_t> buf(32767);
  const DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
  had_ = n > 0 && n < buf.size();
  if (had_) before_.assign(buf.data(), n);
  SetEnvironmentVariableW(name, value);
}

// A null value deletes the variable, which restores the state of one that did not exist.
ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), had_ ? before_.c_str() : nullptr); }

namespace {
constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void set_value(HKEY key, const std::wstring& value, DWORD type, const std::wstring& text) {
  // The registry wants the size in bytes with the terminating null: "Desktop" takes (7 + 1) * 2 =
  // 16.
  RegSetValueExW(key, value.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
}  // namespace

KnownFolderAt::KnownFolderAt(const wchar_t* value, const GUID& id, const fs::path& to) : value_(value), to_(to) {
  // Kept as raw bytes because the header only declares the GUID type and cannot hold one as a
  // member.
  std::memcpy(id_.data(), &id, sizeof id);
  HKEY key = nullptr;
  // On failure key_ stays null, which makes done() false and leaves the destructor nothing to
  // undo.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  key_ = key;
  wchar_t old[1024];
  // Registry strings may lack a terminating null. Holding back one wchar_t means that even a full
  // read of 2046 bytes leaves old[1023] free for it.
  DWORD size = sizeof old - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, value_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
      (type == REG_EXPAND_SZ || type == REG_SZ)) {
    old[size / sizeof(wchar_t)] = L'\0';
    old_type_ = type;
    old_ = old;
    had_ = true;
  }
  // Written after the old text and type are saved, so the destructor can restore both.
  set_value(key, value_, REG_EXPAND_SZ, to.wstring());
}

KnownFolderAt::~KnownFolderAt() {
  if (!key_) return;
  const HKEY key = static_cast<HKEY>(key_);
  if (had_)
    set_value(key, value_, old_type_, old_);
  else
    RegDeleteValueW(key, value_.c_str());
  RegCloseKey(key);
}

bool KnownFolderAt::done() const {
  if (!key_) return false;
  GUID id;
  std::memcpy(&id, id_.data(), sizeof id);
  wchar_t* raw = nullptr;
  fs::path p;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw) p = raw;
  // The buffer must be released even when the call failed; null is accepted.
  CoTaskMemFree(raw);
  // Compares the spelling of the paths, not the folders behind them, so `to` must be written the
  // way Windows returns it.
  return p == to_;
}

std::string read_shared(const fs::path& file) {
  std::string out;
  // Sharing write and delete access lets this open succeed beside a writer's handle. Any failure
  // to open gives the empty string, not only a missing file.
  const HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(f);
  return out;
}

// "a\n\nb\n" gives "a", "" and "b": blank lines count, but a final line end adds no extra entry.
// Empty text gives no lines, and a "\r" stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    v.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return v;
}

}  // namespace testbed
