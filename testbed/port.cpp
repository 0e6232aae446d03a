#include "port.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "crypto.h"
#include "file.h"
#include "zip.h"

namespace testbed {

namespace {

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

std::string runtime_source(const std::string& name, std::size_t i) {
  return "// The port's runtime (a stand-in made by the testbed): " + name + "\n"
         "int runtime_" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
}

}  // namespace

fs::path standin_exe() { return from_build(VKMR_STANDIN_EXE); }
fs::path tar_exe() { return from_build(VKMR_TAR_EXE); }

std::string ToolArchive::row() const {
  return name + " " + sha256 + " " + into + " " + check + " " + path + " build " + url;
}

std::vector<ToolArchive> make_tool_archives(const fs::path& served, const PortOptions& o) {
  const std::vector<u8> exe = slurp(standin_exe());
  using zip::Entry;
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
    if (o.padding) {
      const std::string top = s.top.empty() ? std::string() : s.top + "/";
      s.entries.push_back({top + "filler.bin", filler(o.padding, seed++), zip::Method::Stored});
    }
    const std::vector<u8> bytes = zip::write(s.entries);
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
  if (o.spu_records) {
    std::string manifest = "# SPU programs of the game that are translated ahead of time\n";
    for (std::size_t i = 0; i < o.spu_records; ++i) manifest += "spu-" + std::to_string(1000 + i) + "\n";
    write_string(dir / "data" / "spu_manifest.txt", manifest);
  }
  static const char* const kRuntime[] = {"main", "cpu", "gpu", "audio", "fs", "input", "net", "video"};
  for (std::size_t i = 0; i < o.runtime_files; ++i) {
    const std::string name = i < std::size(kRuntime) ? kRuntime[i] : "part" + std::to_string(i);
    write_string(dir / "src" / "runtime" / (name + ".cpp"), runtime_source(name + ".cpp", i));
  }
  if (o.runtime_files == 0) fs::create_directories(dir / "src" / "runtime");
  for (const char* tool : {"prep", "recomp", "spurecomp"})
    write_string(dir / "src" / "tools" / tool / "main.cpp",
                 std::string("// The port's ") + tool + " tool (a stand-in made by the testbed).\n"
                 "int main() { return 0; }\n");
  if (!o.source_txt.empty()) write_string(dir / "SOURCE.txt", o.source_txt);
}

Port make_port(const fs::path& tree, const fs::path& served, const PortOptions& o) {
  Port p{tree, served, make_tool_archives(served, o)};
  make_source_tree(tree, toolchain_rows(p.tools), o);
  return p;
}

std::vector<u8> zip_tree(const fs::path& dir) { return zip::write(zip::folder_entries(dir)); }

namespace {

BOOL CALLBACK collect_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
  return TRUE;
}

}  // namespace

void make_release_launcher(const fs::path& from, const std::vector<u8>& zip, const fs::path& to) {
  const std::string failed = "cannot make a release launcher at " + vkx::utf8_of(to);
  std::error_code ec;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) throw std::runtime_error(failed);
  // The languages the sources resource has now each get the new bytes; without any, one
  // neutral one is added.
  std::vector<WORD> languages;
  if (HMODULE m = LoadLibraryExW(to.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    EnumResourceLanguagesW(m, RT_RCDATA, MAKEINTRESOURCEW(2), collect_language, LONG_PTR(&languages));
    FreeLibrary(m);
  }
  HANDLE h = BeginUpdateResourceW(to.c_str(), FALSE);
  if (!h) throw std::runtime_error(failed);
  if (languages.empty()) languages.push_back(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  bool ok = true;
  for (WORD lang : languages)
    ok = ok && UpdateResourceW(h, RT_RCDATA, MAKEINTRESOURCEW(2), lang, const_cast<u8*>(zip.data()), DWORD(zip.size()));
  if (!EndUpdateResourceW(h, !ok) || !ok) throw std::runtime_error(failed);
}

ReleaseBuild release_build() {
  const fs::path dir = from_build(VKMR_RELEASE_PORT_DIR);
  return {from_build(VKMR_RELEASE_LAUNCHER), dir / "tree", dir / "served", dir / "sources.zip",
          "https://localhost:" + std::to_string(VKMR_TESTBED_PORT) + "/", VKMR_TESTBED_PORT};
}

}  // namespace testbed
