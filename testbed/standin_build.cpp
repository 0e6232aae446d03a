// The build tools: cmake.exe (configure, --build), ninja.exe and the compilers clang.exe and
// clang++.exe. Their files are their own: CMakeCache.txt holds NAME:TYPE=VALUE lines as
// CMake's does; build.ninja is a stand-in's list of targets and sources, not Ninja's syntax.
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "faults.h"
#include "standin.h"

namespace standin {

namespace {

// configure joins this name to the build folder when it writes the file, but ninja opens it bare,
// so it resolves only after ninja has changed to the -C folder or was started there.
constexpr const char* kBuildFile = "build.ninja";

// Splits at '\n' and drops one '\r' before it, so both line-ending styles read alike.
// "a\r\n\r\nb\n" gives "a", "" and "b": inner blank lines are kept, which keeps compiler's line
// numbers right, and a final newline adds no extra line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::string forward(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// ---- The build file ------------------------------------------------------------------------

struct Source {
  std::string path;    // absolute
  std::string object;  // relative to the build folder
};
struct Target {
  std::string name, output;  // output relative to the build folder
  std::vector<Source> sources;
};
struct BuildFile {
  std::string cxx;  // the compiler's full path
  std::vector<Target> targets;
};

// The order of lines and fields is a contract with read_build_file. A target line must come before
// its source lines, because the reader attaches sources to targets it already knows. The source
// path stands last on its line so that it may contain spaces; the fields before it are split at
// single spaces.
std::string build_file_text(const BuildFile& b) {
  std::string text =
      "# Written by the testbed's stand-in cmake.exe, read by its ninja.exe.\n"
      "cxx " + b.cxx + "\n";
  for (const Target& t : b.targets) {
    text += "target " + t.name + " " + t.output + "\n";
    for (const Source& s : t.sources) text += "source " + t.name + " " + s.object + " " + s.path + "\n";
  }
  return text;
}

// Fails only when the file cannot be read; lines with another first word, such as the leading #
// line, are skipped. Targets are appended, so b should arrive empty.
bool read_build_file(const fs::path& file, BuildFile& b) {
  std::string text;
  if (!read_text(file, text)) return false;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("cxx ", 0) == 0) {
      b.cxx = line.substr(4);
    } else if (line.rfind("target ", 0) == 0) {
      // 7 is the length of "target ". In "target pack pack.exe" the next space is at 11, so the
      // name is the 4 characters from 7 and the output is the rest from 12.
      const auto sp = line.find(' ', 7);
      b.targets.push_back({line.substr(7, sp - 7), line.substr(sp + 1), {}});
    } else if (line.rfind("source ", 0) == 0) {
      // a and c are the spaces around the object. In "source pack o/a.obj C:/my src/a.cpp" they
      // are at 11 and 19: the object is the 7 characters from 12, and the path is the whole rest
      // from 20, its space included.
      const auto a = line.find(' ', 7), c = line.find(' ', a + 1);
      const std::string target = line.substr(7, a - 7);
      // A source line whose target has not been read yet matches nothing here and is dropped.
      for (Target& t : b.targets)
        if (t.name == target) t.sources.push_back({line.substr(c + 1), line.substr(a + 1, c - a - 1)});
    }
  }
  return true;
}

// Every .cpp file below `dir`, sorted (none when it is missing).
std::vector<fs::path> cpp_files(const fs::path& dir, bool recursive) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing folder ends here with an empty list and no error, so the caller simply gains no
  // sources.
  if (!fs::is_directory(dir, ec)) return out;
  auto take = [&](const fs::directory_entry& e) {
    if (e.is_regular_file() && e.path().extension() == L".cpp") out.push_back(e.path());
  };
  if (recursive)
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) take(e);
  else
    for (const auto& e : fs::directory_iterator(dir, ec)) take(e);
  // Directory iteration has no promised order; sorting gives the same tree the same build file and
  // the same order of build steps.
  std::sort(out.begin(), out.end());
  return out;
}

// base decides only how objects are named: each object path mirrors the source's place below base,
// so files of the same name in different subfolders get different objects.
void add_sources(Target& t, const fs::path& dir, const fs::path& base, bool recursive) {
  for (const fs::path& p : cpp_files(dir, recursive)) {
    std::error_code ec;
    fs::path rel = fs::relative(p, base, ec);
    // No relative path exists between two drives, for instance; the bare file name then stands in
    // for it.
    if (ec || rel.empty()) rel = p.filename();
    // With base C:/p and target pack, C:/p/tools/main.cpp gets the object
    // CMakeFiles/pack.dir/tools/main.cpp.obj. The suffix is added to the full file name, not put
    // in place of .cpp.
    t.sources.push_back({forward(utf8_of(p)), "CMakeFiles/" + t.name + ".dir/" + forward(utf8_of(rel)) + ".obj"});
  }
}

// ---- cmake -------------------------------------------------------------------------------

int configure(const fs::path& src, const fs::path& build, const std::string& generator,
              const std::vector<std::pair<std::string, std::string>>& defines) {
  // A result of 0 or more is the exit code to end with at once, before anything on disk is
  // touched; a negative one means carry on.
  if (const int code = testbed::faults::apply("cmake", {"configure"}); code >= 0) return code;
  std::error_code ec;
  if (!fs::is_regular_file(src / L"CMakeLists.txt", ec)) {
    shout("CMake Error: The source directory \"" + forward(utf8_of(src)) +
          "\" does not appear to contain CMakeLists.txt.");
    return 1;
  }
  fs::create_directories(build, ec);
  const fs::path cache_file = build / L"CMakeCache.txt";
  // Changes are made to this copy in memory and written in the last step, so an error return
  // before then leaves the cache file on disk as it was.
  Cache cache;
  // A cache that cannot be read counts as a first configure: the checks against earlier settings
  // are skipped and the compiler lines are printed.
  const bool fresh = !read_cache(cache_file, cache);
  if (!fresh) {
    const std::string made_in = cache.get("CMAKE_CACHEFILE_DIR"), home = cache.get("CMAKE_HOME_DIRECTORY");
    // Catches a build folder that was copied or moved together with its cache, such as one made in
    // C:/a/build and now used as C:/b/build. A cache without the entry passes.
    if (!made_in.empty() && same_form(path_of(made_in)) != same_form(build)) {
      shout("CMake Error: The current CMakeCache.txt directory " + forward(utf8_of(cache_file)) +
            " is different than the directory " + made_in +
            " where CMakeCache.txt was created. This may result in binaries being created in the wrong place. "
            "If you are not sure, reedit the CMakeCache.txt");
      return 1;
    }
    // Ties a build folder to one source folder; configuring another source into it is refused.
    if (!home.empty() && same_form(path_of(home)) != same_form(src)) {
      shout("CMake Error: The source \"" + forward(utf8_of(src / L"CMakeLists.txt")) +
            "\" does not match the source \"" + home +
            "/CMakeLists.txt\" used to generate cache.  Re-run cmake with a different source directory.");
      return 1;
    }
    const std::string old_generator = cache.get("CMAKE_GENERATOR");
    // Only a generator given with -G can conflict. Without one, the cached generator is taken over
    // below.
    if (!generator.empty() && !old_generator.empty() && generator != old_generator) {
      shout("CMake Error: Error: generator : " + generator);
      shout("Does not match the generator used previously: " + old_generator);
      return 1;
    }
  }
  // On a first configure without -G both are empty, which the message below shows as "(none)".
  const std::string gen = generator.empty() ? cache.get("CMAKE_GENERATOR") : generator;
  if (gen != "Ninja") {
    shout("CMake Error: Could not create named generator " + (gen.empty() ? "(none)" : gen));
    return 1;
  }
  // Applied after the checks, which therefore see the old cache, and before the lookups below, so
  // that a -D compiler or folder already counts in this run.
  for (const auto& [name, value] : defines) {
    // "VKMR_GEN_DIR:PATH" is stored under VKMR_GEN_DIR with type PATH; a name without a colon gets
    // the type UNINITIALIZED.
    const auto colon = name.find(':');
    if (colon == std::string::npos)
      cache.set(name, "UNINITIALIZED", value);
    else
      cache.set(name.substr(0, colon), name.substr(colon + 1), value);
  }
  // These three are set after the definitions, so a -D of the same name cannot replace them. The
  // next configure compares itself with them.
  cache.set("CMAKE_GENERATOR", "INTERNAL", "Ninja");
  cache.set("CMAKE_HOME_DIRECTORY", "INTERNAL", forward(utf8_of(fs::absolute(src, ec))));
  cache.set("CMAKE_CACHEFILE_DIR", "INTERNAL", forward(utf8_of(fs::absolute(build, ec))));

  // The compilers and the build program come from PATH.
  for (const char* var : {"CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER"}) {
    // After a successful configure this is the full path stored then, so the same compiler is kept
    // even if PATH has changed, as long as the file still exists.
    std::string given = cache.get(var);
    if (given.empty()) given = std::string(var) == "CMAKE_C_COMPILER" ? "clang" : "clang++";
    fs::path found = path_of(given).is_absolute() ? path_of(given) : find_on_path(given);
    if (found.empty() || !fs::is_regular_file(found, ec)) {
      shout("CMake Error at CMakeLists.txt:2 (project):");
      shout("  The " + std::string(var) + ":");
      shout("    " + given);
      shout("  is not a full path and was not found in the PATH.");
      return 1;
    }
    cache.set(var, "FILEPATH", forward(utf8_of(found)));
  }
  // Unlike the compilers, ninja is searched for at each configure, and the result replaces the
  // cached path that build_targets starts.
  const fs::path make = find_on_path("ninja");
  if (make.empty()) {
    shout("CMake Error: CMake was unable to find a build program corresponding to \"Ninja\".  "
          "CMAKE_MAKE_PROGRAM is not set.  You probably need to select a different build tool.");
    return 1;
  }
  cache.set("CMAKE_MAKE_PROGRAM", "FILEPATH", forward(utf8_of(make)));
  if (fresh) {
    say("-- The C compiler identification is Clang 21.1.0");
    say("-- The CXX compiler identification is Clang 21.1.0");
    say("-- Check for working CXX compiler: " + cache.get("CMAKE_CXX_COMPILER") + " - skipped");
  }

  // The targets: vkmr_tool(NAME DIR) and vkmr_game(NAME DIR) lines of CMakeLists.txt.
  std::string lists;
  read_text(src / L"CMakeLists.txt", lists);
  BuildFile b;
  b.cxx = cache.get("CMAKE_CXX_COMPILER");
  const fs::path gen_dir = path_of(cache.get("VKMR_GEN_DIR")), spu_dir = path_of(cache.get("VKMR_SPU_GEN_DIR"));
  for (const std::string& raw : lines_of(lists)) {
    // Cuts off a comment, so a commented-out target does not count. Without a '#', find gives npos
    // and substr keeps the whole line.
    const std::string line = raw.substr(0, raw.find('#'));
    for (const char* kind : {"vkmr_tool(", "vkmr_game("}) {
      // The parenthesis belongs to the pattern, so a definition such as function(vkmr_tool NAME
      // DIR) does not match. A call must stand on one line to be read.
      const auto at = line.find(kind);
      if (at == std::string::npos) continue;
      const auto open = at + std::string(kind).size(), close = line.find(')', open);
      // "vkmr_tool(pack tools/pack)" has open at 10 and inner "pack tools/pack": the target is
      // pack, its output pack.exe, its sources those below tools/pack of the source folder.
      const std::string inner = line.substr(open, close - open);
      const auto sp = inner.find(' ');
      Target t{inner.substr(0, sp), inner.substr(0, sp) + ".exe", {}};
      const fs::path dir = src / path_of(inner.substr(sp + 1));
      add_sources(t, dir, src, true);
      if (std::string(kind) == "vkmr_game(") {
        // The game exists only once the translated code does.
        if (gen_dir.empty() || !fs::is_regular_file(gen_dir / L"ppu_functab.cpp", ec)) continue;
        // Generated sources are taken from the top of their folders only, and their objects are
        // named relative to the build folder instead of the source folder.
        add_sources(t, gen_dir, build, false);
        add_sources(t, spu_dir, build, false);
      }
      b.targets.push_back(std::move(t));
    }
  }
  say("-- Configuring done (0.0s)");
  // The build file goes first: if that fails, the cache is not written either.
  if (!update_text(build / kBuildFile, build_file_text(b)) || !write_text(cache_file, cache_text(cache))) {
    shout("CMake Error: cannot write the build files in " + forward(utf8_of(build)));
    return 1;
  }
  say("-- Generating done (0.0s)");
  say("-- Build files have been written to: " + forward(utf8_of(build)));
  return 0;
}

// Needs an earlier configure, since the ninja to run comes from the cache and not from PATH. An
// empty target list is passed on as it is, and ninja then builds what the build file lists.
int build_targets(const fs::path& build, const std::vector<std::string>& targets) {
  if (const int code = testbed::faults::apply("cmake", {"build"}); code >= 0) return code;
  Cache cache;
  if (!read_cache(build / L"CMakeCache.txt", cache)) {
    shout("Error: could not load cache");
    return 1;
  }
  const fs::path make = path_of(cache.get("CMAKE_MAKE_PROGRAM"));
  Args args{"-C", utf8_of(build)};
  args.insert(args.end(), targets.begin(), targets.end());
  // A negative code means that ninja could not be started; otherwise its own exit code becomes
  // cmake's.
  const int code = run(make, args);
  if (code < 0) {
    shout("CMake Error: cannot run the build program " + forward(utf8_of(make)));
    return 1;
  }
  return code;
}

}  // namespace

// The whole command line is read before anything is done, so an unknown argument fails even beside
// --version. After that --version wins over --build, and --build over configuring.
int cmake(const Args& args) {
  fs::path src, build, build_only;
  std::string generator;
  std::vector<std::pair<std::string, std::string>> defines;
  std::vector<std::string> targets;
  bool version = false, building = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and moves i past it; at the end of the line it gives an empty
    // string, which counts as not given.
    auto next = [&]() { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--version") version = true;
    else if (a == "-S") src = path_of(next());
    else if (a == "-B") build = path_of(next());
    else if (a == "-G") generator = next();
    else if (a == "--build") building = true, build_only = path_of(next());
    else if (a == "--target" || a == "-t") {
      while (i + 1 < args.size() && args[i + 1][0] != '-') targets.push_back(args[++i]);
    } else if (a == "-j" || a == "--parallel") next();
    else if (a.rfind("-D", 0) == 0) {
      // Accepts both "-DNAME=VALUE" and "-D NAME=VALUE".
      const std::string d = a.size() > 2 ? a.substr(2) : next();
      // Splits at the first '=' only: "X:STRING=a=b" gives the name "X:STRING" and the value
      // "a=b". Without '=' the value is empty.
      const auto eq = d.find('=');
      defines.push_back({d.substr(0, eq), eq == std::string::npos ? std::string() : d.substr(eq + 1)});
    } else if (a.rfind("-S", 0) == 0) src = path_of(a.substr(2));
    else if (a.rfind("-B", 0) == 0) build = path_of(a.substr(2));
    else {
      shout("CMake Error: Unknown argument " + a);
      return 1;
    }
  }
  if (version) {
    say("cmake version 4.4.3 (the testbed's stand-in)");
    return 0;
  }
  if (building) return build_targets(build_only, targets);
  std::error_code ec;
  if (src.empty()) src = fs::current_path(ec);
  if (build.empty()) build = fs::current_path(ec);
  return configure(src, build, generator, defines);
}

// ---- ninja ---------------------------------------------------------------------------------

int ninja(const Args& args) {
  fs::path dir;
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--version") {
      say("1.13.1");
      return 0;
    }
    if (args[i] == "-C" && i + 1 < args.size()) dir = path_of(args[++i]);
    else if ((args[i] == "-j" || args[i] == "-k") && i + 1 < args.size()) ++i;
    else targets.push_back(args[i]);
  }
  if (const int code = testbed::faults::apply("ninja", targets); code >= 0) return code;
  if (!dir.empty()) {
    say("ninja: Entering directory `" + utf8_of(dir) + "'");
    // The change holds for the whole process. build.ninja, the objects and the outputs are named
    // relative to the build folder, so this must come before the first of them is opened.
    if (!SetCurrentDirectoryW(dir.c_str())) {
      shout("ninja: fatal: chdir to '" + utf8_of(dir) + "' - No such file or directory");
      return 1;
    }
  }
  BuildFile b;
  if (!read_build_file(kBuildFile, b)) {
    shout("ninja: error: loading 'build.ninja': The system cannot find the file specified.");
    return 1;
  }
  // Points into b.targets, which must not change from here on. A target named twice is chosen
  // once.
  std::vector<const Target*> chosen;
  if (targets.empty())
    for (const Target& t : b.targets) chosen.push_back(&t);
  for (const std::string& name : targets) {
    auto it = std::find_if(b.targets.begin(), b.targets.end(), [&](const Target& t) { return t.name == name; });
    if (it == b.targets.end()) {
      shout("ninja: error: unknown target '" + name + "'");
      return 1;
    }
    if (std::find(chosen.begin(), chosen.end(), &*it) == chosen.end()) chosen.push_back(&*it);
  }

  // What is out of date: an object older than its source, an executable older than an object.
  struct Step {
    std::string description, output;
    Args args;
  };
  // The plan is complete before the first step runs, so the total in "[1/3]" is known. A target's
  // compile steps come before its link step, which needs their objects.
  std::vector<Step> steps;
  for (const Target* t : chosen) {
    // A time of 0 stands for a file that does not exist.
    bool relink = mtime(path_of(t->output)) == 0;
    Args link{"-o", t->output};
    for (const Source& s : t->sources) {
      const u64 obj = mtime(path_of(s.object));
      // An object of time 50 and a source of time 60 mean a new compile; equal times count as up
      // to date. relink is set as well, because the times seen here are those from before the
      // build.
      if (obj == 0 || obj < mtime(path_of(s.path))) {
        steps.push_back({"Building CXX object " + s.object, s.object, {"-O2", "-c", s.path, "-o", s.object}});
        relink = true;
      } else if (obj > mtime(path_of(t->output))) {
        // The object is current but newer than the program, as after a build that compiled it and
        // then stopped before linking.
        relink = true;
      }
      // Linking takes the target's whole object list, not just the objects rebuilt now.
      link.push_back(s.object);
    }
    if (relink) steps.push_back({"Linking CXX executable " + t->output, t->output, link});
  }
  if (steps.empty()) {
    say("ninja: no work to do.");
    return 0;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    say("[" + std::to_string(i + 1) + "/" + std::to_string(steps.size()) + "] " + steps[i].description);
    std::string output;
    const int code = run(path_of(b.cxx), steps[i].args, &output);
    // The first failure ends the build. Objects finished before it stay on disk, so the next run
    // plans only what is still out of date.
    if (code != 0) {
      std::string cmd = forward(b.cxx);
      for (const std::string& a : steps[i].args) cmd += " " + a;
      say("FAILED: " + steps[i].output);
      say(cmd);
      if (code < 0) output += "ninja: fatal: CreateProcess: cannot start " + b.cxx + "\n";
      testbed::faults::out(output);
      say("ninja: build stopped: subcommand failed.");
      return 1;
    }
    // Shown after success too, so that text from a step that worked is not lost.
    testbed::faults::out(output);
  }
  return 0;
}

// ---- clang, clang++ ------------------------------------------------------------------------

int compiler(const std::string& name, const Args& args) {
  std::string output;
  std::vector<std::string> inputs;
  bool compile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--version") {
      say("clang version 21.1.0 (the testbed's stand-in)");
      say("Target: x86_64-w64-windows-gnu");
      return 0;
    }
    // Options other than these, such as -O2, are ignored; an argument without a leading '-' is an
    // input.
    if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
    else if (args[i] == "-c") compile = true;
    else if (args[i][0] != '-') inputs.push_back(args[i]);
  }
  // The fault is looked up by the output's file name without its folder, such as main.cpp.obj, so
  // a single step of a build can be made to fail.
  if (const int code = testbed::faults::apply(name, {utf8_of(path_of(output).filename())}); code >= 0)
    return code;
  if (output.empty() || inputs.empty()) {
    shout(name + ": error: no input files");
    return 1;
  }
  if (compile) {
    // An object names its source and the source's digest. A line "#error TEXT" fails.
    std::string text;
    // Only the first input is compiled.
    if (!read_text(path_of(inputs[0]), text)) {
      shout(name + ": error: no such file or directory: '" + inputs[0] + "'");
      return 1;
    }
    std::size_t line_no = 0;
    for (const std::string& line : lines_of(text)) {
      ++line_no;
      if (line.rfind("#error", 0) == 0) {
        shout(inputs[0] + ":" + std::to_string(line_no) + ":2: error: " + line.substr(1));
        shout("1 error generated.");
        return 1;
      }
    }
    // The content depends only on the source's path and text, so compiling an unchanged source
    // again gives the same bytes.
    const std::string object = "stand-in object\nsource " + inputs[0] + "\nsha256 " +
                               sha256_hex(text.data(), text.size()) + "\n";
    if (!write_text(path_of(output), object)) {
      shout(name + ": error: unable to open output file '" + output + "'");
      return 1;
    }
    return 0;
  }
  // Linking: every object must be there; the program is this very stand-in under its new name.
  for (const std::string& obj : inputs) {
    // Objects are checked for existence only; their content is not read.
    if (mtime(path_of(obj)) == 0) {
      shout("ld.lld: error: cannot open " + obj + ": No such file or directory");
      return 1;
    }
  }
  std::vector<u8> image;
  if (!read_bytes(self_exe(), image) || !write_bytes(path_of(output), image.data(), image.size())) {
    shout("ld.lld: error: failed to write output '" + output + "': permission denied");
    return 1;
  }
  return 0;
}

}  // namespace standin
