// The bounded search for RPCS3 and the update file: a place of more entries than the search
// looks at (a folder of folders of empty files), walked by the search against a bare listing of
// the same folders with FindFirstFileExW in the same run, how far past a short deadline the
// search ends, and both searches through this machine's usual places. Prints figures; asserts
// nothing.
//   bench_search.exe [runs] [folders] [files per folder]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/handles.h"
#include "prepare/finder.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Entries of the folders below root and of root itself, listed as the walk lists them.
std::size_t bare_listing(const fs::path& root) {
  std::size_t entries = 0;
  std::vector<fs::path> dirs = {root};
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    WIN32_FIND_DATAW e;
    launcher::FindHandle find(FindFirstFileExW((dirs[i] / L"*").c_str(), FindExInfoBasic, &e, FindExSearchNameMatch,
                                               nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) continue;
    do {
      const std::wstring_view name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      ++entries;
      if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && i == 0) dirs.push_back(dirs[i] / name);
    } while (FindNextFileW(find.get(), &e));
  }
  return entries;
}

void make_tree(const fs::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    const fs::path dir = root / (L"folder" + std::to_wstring(d));
    fs::create_directories(dir);
    for (int f = 0; f < files; ++f) {
      const fs::path p = dir / (L"file" + std::to_wstring(f) + L".bin");
      launcher::FileHandle h(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      if (!h.valid()) throw std::runtime_error("cannot create a file of the tree");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int folders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
    testbed::TempDir tmp("vkmr-bench-search");
    const fs::path root = tmp.path() / "place";
    const double t_make = bench::seconds([&] { make_tree(root, folders, files); });
    std::printf("tree: %d folders of %d empty files, made in %s\n", folders, files, bench::ms(t_make).c_str());

    const std::vector<launcher::Place> place = {{root, 3}};
    std::size_t visited = 0, listed = 0;
    auto search = [&] {
      launcher::Search s{L"ps3updat.pup", {}, 0, std::chrono::steady_clock::now() + launcher::kSearchTime, false};
      launcher::walk(s, root, 3);
      visited = s.visited;
    };
    auto listing = [&] { listed = bare_listing(root); };
    search();
    listing();
    std::printf("entries: the search looked at %zu (limit %zu), the bare listing %zu\n", visited,
                launcher::kSearchEntries, listed);

    std::vector<double> t_search, t_list, t_files, t_late;
    for (int i = 0; i < runs; ++i) {
      t_search.push_back(bench::seconds(search));
      t_list.push_back(bench::seconds(listing));
      t_files.push_back(bench::seconds([&] { launcher::search_files(place, L"PS3UPDAT.PUP", false); }));
      // A deadline of 20 ms inside the large folder: how long the search really takes.
      t_late.push_back(bench::seconds([&] {
        launcher::search_files(place, L"PS3UPDAT.PUP", false, launcher::kSearchEntries, 20ms);
      }));
      std::printf("run %d: search %s, bare listing %s, search_files %s, with a 20 ms deadline %s\n", i + 1,
                  bench::ms(t_search.back()).c_str(), bench::ms(t_list.back()).c_str(),
                  bench::ms(t_files.back()).c_str(), bench::ms(t_late.back()).c_str());
    }
    const double ms_ = bench::median(t_search), ml = bench::median(t_list);
    std::printf("median of %d: search %s (%.2f us an entry), bare listing %s (%.2f us an entry), ratio %.2f; "
                "search_files %s; a 20 ms deadline ends after %s\n",
                runs, bench::ms(ms_).c_str(), ms_ / visited * 1e6, bench::ms(ml).c_str(), ml / listed * 1e6,
                (ms_ / visited) / (ml / listed), bench::ms(bench::median(t_files)).c_str(),
                bench::ms(bench::median(t_late)).c_str());

    // The usual places of this machine, as the window searches them.
    std::size_t usual = 0;
    const double t_usual = bench::seconds([&] {
      launcher::Search s{L"ps3updat.pup", {}, 0, std::chrono::steady_clock::now() + launcher::kSearchTime, false};
      for (const launcher::Place& p : launcher::search_places()) launcher::walk(s, p.dir, p.levels);
      usual = s.visited;
    });
    std::size_t pups = 0;
    std::vector<double> t_rpcs3, t_pups;
    for (int i = 0; i < runs; ++i) {
      t_rpcs3.push_back(bench::seconds([] { launcher::find_rpcs3(); }));
      t_pups.push_back(bench::seconds([&] { pups = launcher::find_pups().size(); }));
    }
    std::printf("usual places: %zu entries in %s; median of %d: find_rpcs3 %s, find_pups %s (%zu found)\n", usual,
                bench::ms(t_usual).c_str(), runs, bench::ms(bench::median(t_rpcs3)).c_str(),
                bench::ms(bench::median(t_pups)).c_str(), pups);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search: %s\n", e.what());
    return 1;
  }
}
