/*
 * Builds a miniature of the port on disk for tests: tool archives to be served, a source tree that
 * refers to them, and launcher programs with a chosen version or an embedded zip. make_port ties
 * the first two together: the archives are made first, because their hashes go into the rows that
 * the tree's data/toolchain.txt lists. The launcher functions edit resources of an existing
 * program file, through one shared helper that replaces a resource in each language it is present
 * in. Content comes from fixed texts, the options and seeded generators. Nothing is kept between
 * calls; all results lie in the files written and the values returned.
 */
#include "port.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "crypto.h"
#include "file.h"
#include "zip.h"

namespace testbed {

namespace {

// Throws when the file cannot be opened; an empty file is no error and gives an empty vector.
std::vector<u8> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + vkx::utf8_of(p));
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha_hex(const std::vector<u8>& b) {
  const auto d = vkx::crypto::sha256(b.data(), b.size());
  return vkx::hex(d.data(), d.size());
}

// Incompressible filler: splitmix64 from a fixed seed.
std::vector<u8> filler(u64 size, u64 seed) {
  std::vector<u8> out(static_cast<std::size_t>(size));
  u64 state = seed;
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

// The index goes into the function's name, so that no two runtime sources define the same
// function.
std::string runtime_source(const std::string& name, std::size_t i) {
  return "// The port's runtime (a stand-in made by the testbed): " + name + "\n"
         "int runtime_" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
}

}  // namespace

fs::path standin_exe() { return from_build(VKMR_STANDIN_EXE); }
fs::path tar_exe() { return from_build(VKMR_TAR_EXE); }

// The column order is the one in the heading line that make_source_tree writes above the rows;
// "build" fills the use column.
std::string ToolArchive::row() const {
  return name + " " + sha256 + " " + into + " " + check + " " + path + " build " + url;
}

std::vector<ToolArchive> make_tool_archives(const fs::path& served, const PortOptions& o) {
  const std::vector<u8> exe = slurp(standin_exe());
  using zip::Entry;
  // An archive with its own top folder has "." as `into`; ninja's has none, so it names a folder
  // there instead. `check` and `path` include that folder either way: ninja.exe lies at the
  // archive's root but is listed as ninja/ninja.exe.
  struct Shape {
    std::string name, into, top, check, path, file;  // top: the archive's top folder, if any
    std::vector<Entry> entries;
  };
  const std::string llvm = "llvm-mingw-20260908-ucrt-x86_64", cmake = "cmake-4.4.3-windows-x86_64";
  std::vector<Shape> shapes = {
      {"llvm-mingw", ".", llvm, llvm + "/bin/clang.exe", llvm + "/bin", llvm + ".zip",
       {{llvm + "/", {}}, {llvm + "/bin/", {}}, {llvm + "/bin/clang++.exe", exe}, {llvm + "/bin/clang.exe", exe},
        {llvm + "/README.txt", text_bytes("A stand-in compiler distribution made by the testbed.\n")}}},
      {"cmake", ".", cmake, cmake + "/bin/cmake.exe", cmake + "/bin", cmake + ".zip",
       {{cmake + "/", {}}, {cmake + "/bin/", {}}, {cmake + "/bin/cmake.exe", exe},
        {cmake + "/share/", {}}, {cmake + "/share/README.txt", text_bytes("A stand-in CMake made by the testbed.\n")}}},
      {"ninja", "ninja", "", "ninja/ninja.exe", "ninja", "ninja-win.zip", {{"ninja.exe", exe}}},
  };
  std::error_code ec;
  fs::create_directories(served, ec);
  std::vector<ToolArchive> out;
  u64 seed = 1;
  for (Shape& s : shapes) {
    // The filler must be added before the zip is written, since the hash covers the finished
    // bytes. It is stored uncompressed, and the seed moves on with each archive, so that no two
    // get the same filler.
    if (o.padding) {
      const std::string top = s.top.empty() ? std::string() : s.top + "/";
      s.entries.push_back({top + "filler.bin", filler(o.padding, seed++), zip::Method::Stored});
    }
    const std::vector<u8> bytes = zip::write(s.entries);
    // The url is plain concatenation, so base_url has to bring its own trailing slash. The hash is
    // taken from the same bytes that are written to the served folder.
    ToolArchive t{s.name, s.into, s.check, s.path, s.file, o.base_url + s.file, sha_hex(bytes), served / s.file};
    write_bytes(t.archive, bytes);
    out.push_back(std::move(t));
  }
  return out;
}

std::string toolchain_rows(const std::vector<ToolArchive>& tools) {
  std::string text;
  for (const ToolArchive& t : tools) text += t.row() + "\n";
  return text;
}

void make_source_tree(const fs::path& dir, const std::string& toolchain) {
  make_source_tree(dir, toolchain, PortOptions{});
}

// The two vkmr_ line kinds in CMakeLists.txt name folders that are filled further down, so a
// changed folder name has to change in both places. `toolchain` is put unchanged below the heading
// and should hold whole lines, as toolchain_rows makes them.
void make_source_tree(const fs::path& dir, const std::string& toolchain, const PortOptions& o) {
  write_string(dir / "CMakeLists.txt",
               "# The port's sources: a stand-in made by the testbed. The testbed's cmake.exe reads\n"
               "# the vkmr_tool and vkmr_game lines: a target and the folder of its sources.\n"
               "cmake_minimum_required(VERSION 3.20)\n"
               "project(vkmr_port CXX)\n"
               "vkmr_tool(vkmr-prep src/tools/prep)\n"
               "vkmr_tool(vkmr-recomp src/tools/recomp)\n"
               "vkmr_tool(vkmr-spurecomp src/tools/spurecomp)\n"
               "vkmr_game(vkmr src/runtime)\n");
  write_string(dir / "data" / "toolchain.txt",
               "# name sha256 into check path use url\n"
               "# use: build (Set up fetches it) or dev (development scripts only)\n" +
                   toolchain);
  write_string(dir / "data" / "ppu_hooks.txt", "# stand-in: no hooks\n");
  write_string(dir / "data" / "ppu_patches.txt", "# stand-in: no patches\n");
  write_string(dir / "data" / "known_inputs.txt",
               table_text(known_table(o.sizes, o.seed), "The tested game's files, as the port's tools check them."));
  // With no records the manifest is not written at all, rather than written empty. Three records
  // give spu-1000 to spu-1002.
  if (o.spu_records) {
    std::string manifest = "# SPU programs of the game that are translated ahead of time\n";
    for (std::size_t i = 0; i < o.spu_records; ++i) manifest += "spu-" + std::to_string(1000 + i) + "\n";
    write_string(dir / "data" / "spu_manifest.txt", manifest);
  }
  static const char* const kRuntime[] = {"main", "cpu", "gpu", "audio", "fs", "input", "net", "video"};
  for (std::size_t i = 0; i < o.runtime_files; ++i) {
    // The first eight files take the names above; later ones are numbered by their index, so the
    // ninth is part8.cpp.
    const std::string name = i < std::size(kRuntime) ? kRuntime[i] : "part" + std::to_string(i);
    write_string(dir / "src" / "runtime" / (name + ".cpp"), runtime_source(name + ".cpp", i));
  }
  // Without runtime files nothing else would create this folder, which the vkmr_game line still
  // names.
  if (o.runtime_files == 0) fs::create_directories(dir / "src" / "runtime");
  for (const char* tool : {"prep", "recomp", "spurecomp"})
    write_string(dir / "src" / "tools" / tool / "main.cpp",
                 std::string("// The port's ") + tool + " tool (a stand-in made by the testbed).\n"
                 "int main() { return 0; }\n");
  if (!o.source_txt.empty()) write_string(dir / "SOURCE.txt", o.source_txt);
}

// The initializer runs make_tool_archives before the tree is written, so p.tools already holds the
// hashes that the rows need.
Port make_port(const fs::path& tree, const fs::path& served, const PortOptions& o) {
  Port p{tree, served, make_tool_archives(served, o)};
  make_source_tree(tree, toolchain_rows(p.tools), o);
  return p;
}

std::vector<u8> zip_tree(const fs::path& dir) { return zip::write(zip::folder_entries(dir)); }

namespace {

// `param` carries the address of the caller's vector; returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
  return TRUE;
}

// The languages of one resource of a program file.
std::vector<WORD> resource_languages(const fs::path& exe, LPCWSTR type, LPCWSTR name) {
  std::vector<WORD> languages;
  // Loaded as data only, so none of the program's code runs. It has to be freed before the file is
  // updated, as Windows will not rewrite a file that is still mapped.
  if (HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    EnumResourceLanguagesW(m, type, name, collect_language, LONG_PTR(&languages));
    FreeLibrary(m);
  }
  return languages;
}

// Replaces one resource in every language the file has it in (none: one neutral one).
bool replace_resource(const fs::path& exe, LPCWSTR type, LPCWSTR name, const std::vector<u8>& bytes) {
  std::vector<WORD> languages = resource_languages(exe, type, name);
  // FALSE keeps the file's other resources. The languages are collected beforehand, while no
  // update is open.
  HANDLE h = BeginUpdateResourceW(exe.c_str(), FALSE);
  if (!h) return false;
  if (languages.empty()) languages.push_back(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  bool ok = true;
  for (WORD lang : languages)
    ok = ok && UpdateResourceW(h, type, name, lang, const_cast<u8*>(bytes.data()), DWORD(bytes.size()));
  // After a failed update the changes are discarded, leaving the file as it was; the discard
  // itself may succeed, so `ok` is still needed in the result.
  return EndUpdateResourceW(h, !ok) && ok;
}

// One node of a version resource: its length, its value's length (in characters for text, in
// bytes otherwise), its type (1 text, 0 binary), its key, then the value and the children, each
// starting on a four-byte boundary.
std::vector<u8> version_node(const std::wstring& key, const std::vector<u8>& value, WORD value_length, bool text,
                             const std::vector<std::vector<u8>>& children = {}) {
  // Six bytes are held free for the three header words, which can only be filled in at the end,
  // when the total length is known. Padding comes before a child and never after the last one, so
  // it is not counted in the length. For the key "Translation" with a four-byte value: 6 + 24
  // bytes of key with its terminator make 30, padded to 32, and the value brings the length to 36.
  std::vector<u8> out(6, 0);
  const auto align = [&] { out.resize((out.size() + 3) & ~std::size_t(3), 0); };
  for (wchar_t c : key + L'\0') {
    out.push_back(u8(c & 0xFF));
    out.push_back(u8(c >> 8));
  }
  align();
  out.insert(out.end(), value.begin(), value.end());
  for (const std::vector<u8>& child : children) {
    align();
    out.insert(out.end(), child.begin(), child.end());
  }
  const WORD header[3] = {WORD(out.size()), value_length, WORD(text ? 1 : 0)};
  std::memcpy(out.data(), header, sizeof header);
  return out;
}

// The value's length counts characters including the terminator: "1.2.3" gives 6, though it takes
// 12 bytes.
std::vector<u8> version_string(const std::wstring& key, const std::wstring& value) {
  std::vector<u8> bytes;
  for (wchar_t c : value + L'\0') {
    bytes.push_back(u8(c & 0xFF));
    bytes.push_back(u8(c >> 8));
  }
  return version_node(key, bytes, WORD(value.size() + 1), true);
}

}  // namespace

void set_launcher_version(const fs::path& exe, const std::string& version) {
  // The first four numbers of the version, for the fixed part.
  WORD numbers[4] = {};
  std::size_t n = 0;
  // Each run of digits is one number, whatever stands between them, and missing ones stay 0.
  // "v1.4.2-rc3" gives 1, 4, 2, 3, so the high half of the fixed version becomes 0x00010004 and
  // the low half 0x00020003. Both branches move `i` on themselves, hence no step in the loop's
  // head.
  for (std::size_t i = 0; i < version.size() && n < 4;) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    unsigned long value = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) value = value * 10 + (version[i] - '0');
    numbers[n++] = WORD(value);
  }
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = fixed.dwProductVersionMS = MAKELONG(numbers[1], numbers[0]);
  fixed.dwFileVersionLS = fixed.dwProductVersionLS = MAKELONG(numbers[3], numbers[2]);
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = VFT_APP;
  std::vector<u8> fixed_bytes(sizeof fixed);
  std::memcpy(fixed_bytes.data(), &fixed, sizeof fixed);

  // The strings keep the version as given, suffixes included. Characters are widened one by one,
  // which is right for ASCII only.
  const std::wstring text(version.begin(), version.end());
  const std::vector<u8> strings = version_node(
      L"StringFileInfo", {}, 0, true,
      {version_node(L"040904b0", {}, 0, true,
                    {version_string(L"FileDescription", L"VORANTH: KESSMARE PC port launcher"),
                     version_string(L"FileVersion", text), version_string(L"OriginalFilename", L"VKMR-Launcher.exe"),
                     version_string(L"ProductName", L"VORANTH: KESSMARE PC port (unofficial)"),
                     version_string(L"ProductVersion", text)})});
  // These are the words 0x0409 and 0x04B0, low byte first. They must match the string table's key
  // 040904b0, since readers use this pair to find the table.
  const std::vector<u8> translation = {0x09, 0x04, 0xB0, 0x04};  // U.S. English, code page 1200
  const std::vector<u8> vars =
      version_node(L"VarFileInfo", {}, 0, true, {version_node(L"Translation", translation, 4, false)});
  const std::vector<u8> info =
      version_node(L"VS_VERSION_INFO", fixed_bytes, WORD(sizeof fixed), false, {strings, vars});
  if (!replace_resource(exe, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), info))
    throw std::runtime_error("cannot set the version of " + vkx::utf8_of(exe));
}

// An existing file at `to` is overwritten and `from` stays untouched. The folder's error code is
// not checked, because a missing folder makes the copy fail. The zip becomes raw-data resource 2;
// if that step throws, the plain copy remains at `to`.
void make_release_launcher(const fs::path& from, const std::vector<u8>& zip, const fs::path& to) {
  const std::string failed = "cannot make a release launcher at " + vkx::utf8_of(to);
  std::error_code ec;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) throw std::runtime_error(failed);
  if (!replace_resource(to, RT_RCDATA, MAKEINTRESOURCEW(2), zip)) throw std::runtime_error(failed);
}

// The port number appears both inside the address and as a field of its own, both from the same
// build setting, so they cannot disagree.
ReleaseBuild release_build() {
  const fs::path dir = from_build(VKMR_RELEASE_PORT_DIR);
  return {from_build(VKMR_RELEASE_LAUNCHER), dir / "tree", dir / "served", dir / "sources.zip",
          "https://localhost:" + std::to_string(VKMR_TESTBED_PORT) + "/", VKMR_TESTBED_PORT};
}

}  // namespace testbed
