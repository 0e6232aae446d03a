// Start-up decisions as plain functions: the single-instance key, the source tree search
// and the launcher.ini keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "startup/startup.h"

namespace fs = std::filesystem;

namespace {

TEST(StartUpKey, Fnv1aOverLowerCasedUnits) {
  // FNV-1a 64 of the empty text is the offset basis; of "a" and "foobar" the published values
  // (16-bit units below 256 hash like bytes).
  EXPECT_EQ(launcher::instance_hash(L""), 0xcbf29ce484222325ull);
  EXPECT_EQ(launcher::instance_hash(L"a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(launcher::instance_hash(L"FooBar"), 0x85944171f73967e8ull);
  EXPECT_EQ(launcher::instance_hash(L"C:\\Games\\VKMR-Launcher.exe"),
            launcher::instance_hash(L"c:\\games\\vkmr-launcher.EXE"));
  EXPECT_NE(launcher::instance_hash(L"C:\\Games\\VKMR-Launcher.exe"),
            launcher::instance_hash(L"C:\\Games2\\VKMR-Launcher.exe"));
  EXPECT_EQ(launcher::instance_mutex_name(L"a"), L"Local\\VKMR-Port-Launcher-12638187200555641996");
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("vkmr-startup-" + std::to_string(GetCurrentProcessId()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

TEST(StartUpSources, NearestTreeWithinFiveFolders) {
  Scratch s;
  fs::path tree = s.dir / "tree";
  touch(tree / "CMakeLists.txt");
  touch(tree / "data" / "toolchain.txt");
  fs::create_directories(tree / "src" / "runtime");

  EXPECT_EQ(launcher::find_sources(tree / "VKMR-Launcher.exe"), tree);
  EXPECT_EQ(launcher::find_sources(tree / "1" / "2" / "3" / "4" / "VKMR-Launcher.exe"), tree);
  EXPECT_EQ(launcher::find_sources(tree / "1" / "2" / "3" / "4" / "5" / "VKMR-Launcher.exe"), fs::path());

  // A nearer folder that holds only part of a tree does not count.
  touch(tree / "1" / "CMakeLists.txt");
  touch(tree / "1" / "data" / "toolchain.txt");
  EXPECT_EQ(launcher::find_sources(tree / "1" / "VKMR-Launcher.exe"), tree);
  fs::create_directories(tree / "1" / "src" / "runtime");
  EXPECT_EQ(launcher::find_sources(tree / "1" / "2" / "VKMR-Launcher.exe"), tree / "1");
}

TEST(StartUpSources, WritableProbeLeavesNothingBehind) {
  Scratch s;
  fs::path folder = s.dir / "new" / "folder";
  EXPECT_TRUE(launcher::writable(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(StartUpIni, ReadsAndWritesThePathKeys) {
  auto ini = vkx::Ini::parse("[PATHS]\nDisc = D:\\Disc\nuser = U:\\x\nextra = 1\n[options]\nsim60 = 1\n");
  launcher::SavedPaths p = launcher::read_paths(ini);
  EXPECT_EQ(p.disc, fs::path("D:\\Disc"));
  EXPECT_EQ(p.user, fs::path("U:\\x"));
  EXPECT_TRUE(p.install.empty());
  EXPECT_TRUE(p.sim60);
  for (const char* off : {"0", "yes", "true", " 1x", ""})
    EXPECT_FALSE(launcher::read_paths(vkx::Ini::parse(std::string("[options]\nsim60 = ") + off + "\n")).sim60)
        << off;

  p.user = "ignored";  // never written
  p.files = fs::path(L"E:\\Spiele\\Entschl\u00fcsselt");
  p.sim60 = false;
  launcher::write_paths(ini, p);
  EXPECT_EQ(ini.text(),
            "[PATHS]\r\nDisc = D:\\Disc\r\nuser = U:\\x\r\nextra = 1\r\n"
            "files = E:\\Spiele\\Entschl\xc3\xbcsselt\r\ninstall = \r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n"
            "[options]\r\nsim60 = 0\r\n");

  vkx::Ini fresh;
  launcher::write_paths(fresh, {});
  EXPECT_EQ(fresh.text(),
            "# VORANTH: KESSMARE launcher: the locations chosen in the launcher\r\n\r\n"
            "[paths]\r\ndisc = \r\nfiles = \r\ninstall = \r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n"
            "\r\n[options]\r\nsim60 = 0\r\n");
}

}  // namespace
