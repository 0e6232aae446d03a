// The port's programs as the build makes them: vkmr-prep.exe (import, spu-records),
// vkmr-recomp.exe (emit), vkmr-spurecomp.exe and the game vkmr.exe. Each writes only the
// outputs whose content changed, so unchanged outputs keep their times and the build after
// them recompiles only what changed.
#include <algorithm>
#include <set>
#include <system_error>

#include "faults.h"
#include "known_inputs.h"
#include "sfo.h"
#include "standin.h"

namespace standin {

namespace {

// Options "--name value" after the sub-command; the rest in order.
struct Options {
  std::map<std::string, std::vector<std::string>> named;
  std::vector<std::string> plain;
  // The last value wins when an option is repeated. A missing option and an empty value look the
  // same to the caller.
  std::string one(const std::string& name) const {
    auto it = named.find(name);
    return it == named.end() || it->second.empty() ? std::string() : it->second.back();
  }
};

// A word starting with "--" takes the next word as its value, whatever that looks like, so "--a
// --b" stores "--b" under "a". With no word after it, it lands in `plain`.
Options options(const Args& args, std::size_t from) {
  Options o;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0 && i + 1 < args.size())
      o.named[args[i].substr(2)].push_back(args[i + 1]), ++i;
    else
      o.plain.push_back(args[i]);
  }
  return o;
}

// Returns false so that helpers can end with it directly; functions with exit codes write
// "fail(...), 2", where the comma drops the false and returns the 2.
bool fail(const std::string& why) {
  shout("error: " + why);
  return false;
}

// Reads a file for an input; prints the error line when it cannot.
bool input(const fs::path& p, std::vector<u8>& out) {
  return read_bytes(p, out) || fail("cannot open " + utf8_of(p));
}

// Adds one to `changed` only when the file's content differed. The callers use the sum for their
// closing message.
bool output(const fs::path& p, const std::vector<u8>& bytes, int& changed) {
  bool c = false;
  if (!update_bytes(p, bytes, &c)) return fail("cannot write " + utf8_of(p));
  changed += c;
  return true;
}
bool output(const fs::path& p, const std::string& text, int& changed) {
  return output(p, std::vector<u8>(text.begin(), text.end()), changed);
}

std::string digest(const std::vector<u8>& b) { return sha256_hex(b.data(), b.size()); }

// Removes the regular files in `dir` whose names are not in `keep`.
void remove_stale(const fs::path& dir, const std::set<std::wstring>& keep) {
  std::error_code ec;
  // The names are collected first and deleted after the walk, because it is unspecified whether a
  // running directory iterator notices removals. Files that cannot be removed are left without a
  // message.
  std::vector<fs::path> stale;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && !keep.count(e.path().filename().wstring())) stale.push_back(e.path());
  for (const fs::path& p : stale) fs::remove(p, ec);
}

void progress(std::size_t n, std::size_t m, const std::string& what) {
  say("[" + std::to_string(n) + "/" + std::to_string(m) + "] " + what);
}

// The text depends only on the name and the digest, so equal input gives an equal file that
// output() leaves alone, while changed input changes the digest line.
std::string functions_of(const std::string& name, const std::string& sha) {
  return "// Translated by the testbed's stand-in: " + name + "\n// sha256 " + sha +
         "\nint " + name + "() { return 0; }\n";
}

// ---- vkmr-prep import ----------------------------------------------------------------------

int import(const Options& o) {
  for (const char* need : {"disc", "eboot", "modules-dir", "flash-file", "flash-mp3", "out", "flash-out"})
    if (o.one(need).empty()) return fail(std::string("vkmr-prep import: --") + need + " is missing"), 2;
  std::map<std::string, std::string> table;
  std::string why;
  if (!known_digests(table, why)) return fail(why), 1;

  const fs::path disc = path_of(o.one("disc")), out = path_of(o.one("out"));
  const fs::path flash_out = path_of(o.one("flash-out")) / L"sys" / L"external";
  std::vector<u8> sfo_bytes;
  if (!input(disc / L"PS3_GAME" / L"PARAM.SFO", sfo_bytes)) return 1;
  std::string title, version;
  try {
    const vkx::sfo::Map sfo = vkx::sfo::parse(sfo_bytes);
    title = vkx::sfo::get_string(sfo, "TITLE_ID");
    version = vkx::sfo::get_string(sfo, "VERSION");
  } catch (const std::exception& e) {
    return fail(utf8_of(disc / L"PS3_GAME" / L"PARAM.SFO") + ": " + e.what()), 1;
  }

  struct Job {
    std::string name;  // as the table knows it
    fs::path from, to;
  };
  // The order of this list matters: the loop below takes job 0 as the EBOOT and the jobs straight
  // after it as the modules, in the order of kModules. New jobs belong at the end.
  std::vector<Job> jobs{{"EBOOT.elf", path_of(o.one("eboot")), out / L"eboot.elf"}};
  const fs::path modules = path_of(o.one("modules-dir"));
  for (const char* m : vkx::inputs::kModules)
    jobs.push_back({std::string(m) + ".prx", modules / path_of(std::string(m) + ".prx"),
                    out / L"lle" / path_of(std::string(m) + ".elf")});
  jobs.push_back({"flashATRAC.pic", path_of(o.one("flash-file")), flash_out / L"flashATRAC.pic"});
  jobs.push_back({"flashMP3.pic", path_of(o.one("flash-mp3")), flash_out / L"flashMP3.pic"});

  int changed = 0;
  std::string eboot_sha, lle_manifest;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    progress(i + 1, jobs.size(), "importing " + jobs[i].name);
    std::vector<u8> bytes;
    if (!input(jobs[i].from, bytes)) return 1;
    const std::string sha = digest(bytes);
    // Verification comes before the copy, so a refused file never reaches the output folder. Files
    // copied by earlier rounds stay there.
    if (!verified(table, jobs[i].name, sha)) return 1;
    if (!output(jobs[i].to, bytes, changed)) return 1;
    // Job i holds module i - 1, since the EBOOT comes first. The two flash files lie past the
    // modules and enter neither manifest.
    if (i == 0) eboot_sha = sha;
    else if (i <= vkx::inputs::kModules.size())
      lle_manifest += std::string(vkx::inputs::kModules[i - 1]) + " " + sha + "\n";
  }
  // The manifests come last, so a run that stopped at a bad file has not updated them.
  if (!output(out / L"lle" / L"manifest.txt", lle_manifest, changed) ||
      !output(out / L"manifest.txt", "title " + title + "\nversion " + version + "\neboot " + eboot_sha + "\n",
              changed))
    return 1;
  say("imported " + std::to_string(jobs.size()) + " files, " + std::to_string(changed) + " changed");
  return 0;
}

// ---- vkmr-prep spu-records -------------------------------------------------------------------

int spu_records(const Options& o) {
  if (o.one("manifest").empty() || o.one("out").empty() || o.plain.size() != 1)
    return fail("usage: vkmr-prep spu-records --manifest FILE --out DIR PREPARED"), 2;
  std::string manifest;
  std::vector<u8> prepared;
  if (!read_text(path_of(o.one("manifest")), manifest)) return fail("cannot open " + o.one("manifest")), 1;
  if (!input(path_of(o.plain[0]) / L"manifest.txt", prepared)) return 1;
  const fs::path out = path_of(o.one("out"));
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < manifest.size()) {
    std::size_t end = manifest.find('\n', at);
    if (end == std::string::npos) end = manifest.size();
    std::string line = manifest.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The name is the line's first word; with no space, find gives npos and substr takes the whole
    // line. Empty lines and those starting with "#" are skipped.
    if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find(' ')));
  }
  int changed = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    progress(i + 1, names.size(), "SPU record " + names[i]);
    if (!output(out / path_of(names[i] + ".spurec"),
                "spu record " + names[i] + "\nprepared " + digest(prepared) + "\n", changed))
      return 1;
  }
  say("wrote " + std::to_string(names.size()) + " SPU records");
  return 0;
}

}  // namespace

int prep(const Args& args) {
  // Answered before the fault switches are applied, so they cannot affect the version query.
  if (!args.empty() && args[0] == "--version") return say("vkmr-prep (the testbed's stand-in)"), 0;
  // A result of 0 or more is an exit code to return at once; a negative one means carry on. The
  // sub-command is passed along too, or an empty string when there is none.
  if (const int code = testbed::faults::apply("vkmr-prep", {args.empty() ? "" : args[0]}); code >= 0) return code;
  if (!args.empty() && args[0] == "import") return import(options(args, 1));
  if (!args.empty() && args[0] == "spu-records") return spu_records(options(args, 1));
  fail("usage: vkmr-prep import ... | vkmr-prep spu-records ...");
  return 2;
}

// ---- vkmr-recomp emit --------------------------------------------------------------------

int recomp(const Args& args) {
  if (const int code = testbed::faults::apply("vkmr-recomp"); code >= 0) return code;
  if (args.size() < 3 || args[0] != "emit") return fail("usage: vkmr-recomp emit EBOOT OUTDIR [--module ELF]... --hooks FILE --patches FILE"), 2;
  // Parsing starts at 3 because "emit", EBOOT and OUTDIR are taken by position.
  const Options o = options(args, 3);
  const fs::path out = path_of(args[2]);
  std::vector<u8> eboot, hooks, patches;
  if (!input(path_of(args[1]), eboot)) return 1;
  if (o.one("hooks").empty() || o.one("patches").empty()) return fail("vkmr-recomp: --hooks and --patches are needed"), 2;
  if (!input(path_of(o.one("hooks")), hooks) || !input(path_of(o.one("patches")), patches)) return 1;
  std::map<std::string, std::string> table;
  std::string why;
  if (!known_digests(table, why)) return fail(why), 1;
  if (!verified(table, "EBOOT.elf", digest(eboot))) return 1;

  // The game's code in up to 64 pieces of at least 4 KiB, one generated file each, so a
  // change in one part of the input changes one file.
  const std::size_t pieces = std::clamp<std::size_t>((eboot.size() + 4095) / 4096, 1, 64);
  // Also rounded up, so the pieces cover the whole file: 10000 bytes in 3 pieces makes 3334 each.
  const std::size_t piece = (eboot.size() + pieces - 1) / pieces;
  // `o` is const, so the lookup needs at(), which throws for an absent key; hence the count first.
  // Both branches yield a temporary that the reference keeps alive.
  const auto& modules = o.named.count("module") ? o.named.at("module") : std::vector<std::string>{};
  const std::size_t total = pieces + modules.size() + 1;
  std::set<std::wstring> made;
  int changed = 0;
  // The digests of hooks and patches appear only in the table, so a change to either rewrites
  // ppu_functab.cpp and none of the pieces.
  std::string table_text = "// Function table, made by the testbed's stand-in translator.\n// hooks " +
                           digest(hooks) + "\n// patches " + digest(patches) + "\n";
  std::size_t n = 0;
  for (std::size_t k = 0; k < pieces; ++k) {
    // The limit trims the last piece: with 10000 bytes, piece 2 starts at 6668 and would end at
    // 10002, so it stops at 10000.
    const std::size_t from = std::min(eboot.size(), k * piece), to = std::min(eboot.size(), from + piece);
    const std::string name = "ppu_eboot_" + std::to_string(k);
    progress(++n, total, "translating EBOOT part " + std::to_string(k + 1) + " of " + std::to_string(pieces));
    if (!output(out / path_of(name + ".cpp"), functions_of(name, sha256_hex(eboot.data() + from, to - from)), changed))
      return 1;
    made.insert(path_of(name + ".cpp").wstring());
    table_text += "int " + name + "();\n";
  }
  for (const std::string& m : modules) {
    std::vector<u8> bytes;
    if (!input(path_of(m), bytes)) return 1;
    // The module's file name without its extension becomes part of the function name as well as of
    // the output name.
    const std::string name = "ppu_" + utf8_of(path_of(m).stem());
    progress(++n, total, "translating " + utf8_of(path_of(m).filename()));
    if (!output(out / path_of(name + ".cpp"), functions_of(name, digest(bytes)), changed)) return 1;
    made.insert(path_of(name + ".cpp").wstring());
    table_text += "int " + name + "();\n";
  }
  progress(++n, total, "writing the function table");
  if (!output(out / L"ppu_functab.cpp", table_text, changed)) return 1;
  made.insert(L"ppu_functab.cpp");
  // Runs only after every output was written, so a failed run deletes nothing. If the EBOOT
  // shrinks from 3 pieces to 2, ppu_eboot_2.cpp goes. Any other regular file in OUTDIR goes too,
  // so the folder must belong to this step alone.
  remove_stale(out, made);
  say("translated " + std::to_string(total) + " files, " + std::to_string(changed) + " changed");
  return 0;
}

// ---- vkmr-spurecomp ------------------------------------------------------------------------

int spurecomp(const Args& args) {
  if (const int code = testbed::faults::apply("vkmr-spurecomp"); code >= 0) return code;
  if (args.size() != 2) return fail("usage: vkmr-spurecomp OUTDIR RECORDS"), 2;
  const fs::path out = path_of(args[0]), records = path_of(args[1]);
  std::error_code ec;
  if (!fs::is_directory(records, ec)) return fail("cannot open " + args[1]), 1;
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(records, ec))
    if (e.is_regular_file() && e.path().extension() == L".spurec") found.push_back(e.path());
  // Directory order is unspecified; sorting keeps the table's text the same from run to run, so it
  // is not rewritten without cause.
  std::sort(found.begin(), found.end());
  fs::create_directories(out, ec);
  std::set<std::wstring> made;
  int changed = 0;
  std::string table_text = "// SPU function table, made by the testbed's stand-in translator.\n";
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::vector<u8> bytes;
    if (!input(found[i], bytes)) return 1;
    // The name comes from a hash of the record's file name, which gives a valid C++ identifier
    // whatever characters that name has. It does not depend on the content, so an edited record
    // rewrites the same file.
    const std::string name = "spu_" + sha256_hex(utf8_of(found[i].stem()).data(), utf8_of(found[i].stem()).size()).substr(0, 16);
    progress(i + 1, found.size() + 1, "translating " + utf8_of(found[i].filename()));
    if (!output(out / path_of(name + ".cpp"), functions_of(name, digest(bytes)), changed)) return 1;
    made.insert(path_of(name + ".cpp").wstring());
    table_text += "int " + name + "();\n";
  }
  progress(found.size() + 1, found.size() + 1, "writing the SPU function table");
  if (!output(out / L"spu_functab.cpp", table_text, changed)) return 1;
  made.insert(L"spu_functab.cpp");
  // As in recomp, this clears out sources whose records are gone, and it waits until all writes
  // have succeeded.
  remove_stale(out, made);
  say("translated " + std::to_string(found.size()) + " SPU records, " + std::to_string(changed) + " changed");
  return 0;
}

// ---- vkmr ------------------------------------------------------------------------------------

int game(const Args& args) {
  if (const int code = testbed::faults::apply("vkmr"); code >= 0) return code;
  if (std::find(args.begin(), args.end(), "--warm-shaders") != args.end()) {
    // Only the presence of the option is checked; its value is not read and no file is opened.
    if (std::find(args.begin(), args.end(), "--shader-manifest") == args.end()) return fail("--shader-manifest is missing"), 2;
    progress(1, 1, "compiling shaders");
    say("shaders ready");
    return 0;
  }
  return play();
}

}  // namespace standin
