// Whole Set up runs against the testbed: the stand-in build tools served by the local HTTPS
// server, the stand-in port's sources and the player's synthetic files, with the stand-ins'
// fault switches and their trace of every start. Each run is followed as the window follows
// it: a view taken at every notification until one says finished and no longer running.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "bytes.h"
#include "crypto.h"
#include "faults.h"
#include "file.h"
#include "https_server.h"
#include "port.h"
#include "privacy.h"
#include "setup/setup.h"
#include "setup/worker.h"
#include "small_drive.h"
#include "testbed.h"
#include "zip.h"

namespace fs = std::filesystem;
using namespace launcher;
using Clock = std::chrono::steady_clock;

namespace {

constexpr StepState W = StepState::Waiting, R = StepState::Running, D = StepState::Done, S = StepState::Skipped,
                    F = StepState::Failed;
using States = std::array<StepState, kStepCount>;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const char* name_of(StepState s) {
  switch (s) {
    case StepState::Waiting: return "Waiting";
    case StepState::Running: return "Running";
    case StepState::Done: return "Done";
    case StepState::Skipped: return "Skipped";
    case StepState::Failed: return "Failed";
  }
  return "?";
}

std::string text_of(const States& s) {
  std::string t;
  for (StepState x : s) t += std::string(t.empty() ? "" : " ") + name_of(x);
  return t;
}

States states_of(const SetupView& v) {
  States s{};
  for (std::size_t i = 0; i < kStepCount && i < v.steps.size(); ++i) s[i] = v.steps[i].state;
  return s;
}

using testbed::ScopedEnv;

using testbed::read_shared;

using testbed::lines_of;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// One stand-in start from the trace: "<pid> <name> <arguments>".
struct Started {
  DWORD pid = 0;
  std::string name, args;
  // The name with its first argument when that is a word or an option, not a path.
  std::string what() const {
    const std::string first = args.substr(0, args.find(' '));
    if (first.empty() || first.find_first_of(":\\/") != std::string::npos) return name;
    return name + " " + first;
  }
};

// The starts the trace text names.
std::vector<Started> parse_trace(const std::string& text) {
  std::vector<Started> v;
  for (const std::string& line : lines_of(text)) {
    const std::size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    const std::size_t b = line.find(' ', a + 1);
    Started s;
    s.pid = static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10));
    s.name = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) s.args = line.substr(b + 1);
    v.push_back(s);
  }
  return v;
}

std::vector<Started> read_trace(const fs::path& p) { return parse_trace(read_shared(p)); }

// The starts a Set up makes itself and the build tools' own programs, without the compilers
// Ninja runs (their number follows from the sources) and the grandchildren.
std::vector<std::string> tool_starts(const std::vector<Started>& trace) {
  std::vector<std::string> v;
  for (const Started& s : trace)
    if (s.name != "clang" && s.name != "clang++" && s.name != "hold") v.push_back(s.what());
  return v;
}

// The lines of a log that show the run's course, each cut to its kind: the header, "> " and
// the program with its first argument (when that is no path), "downloading " and the address,
// the SPU records line, "ERROR: " lines and the closing line.
std::vector<std::string> course_of(const std::vector<std::string>& log) {
  std::vector<std::string> v;
  for (const std::string& l : log) {
    if (l.rfind("==== setup ", 0) == 0) {
      v.push_back("==== setup");
    } else if (l.rfind("> ", 0) == 0) {
      Started s;
      const std::size_t a = l.find(' ', 2);
      s.name = l.substr(2, a == std::string::npos ? std::string::npos : a - 2);
      if (a != std::string::npos) s.args = l.substr(a + 1);
      v.push_back("> " + s.what());
    } else if (l.rfind("downloading ", 0) == 0 || l.rfind("SPU code the game recorded", 0) == 0 ||
               l.rfind("ERROR: ", 0) == 0 || l == "setup finished" || l == "setup cancelled" || l == "setup failed") {
      v.push_back(l);
    }
  }
  return v;
}

bool process_alive(DWORD pid) {
  Handle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// What one run showed the window.
struct Outcome {
  SetupView last;                  // the first view that said finished and no longer running
  std::vector<std::string> lines;  // the lines of every view, in order
  std::vector<States> states;      // each view's step states
  Clock::time_point ended_at;      // when that view was taken
  bool ended = false;  // such a view came before the deadline
};

// gtest's Test has a member of that name.
using SetupWorker = launcher::Setup;

// Called while a run goes on, after each view taken and every 50 ms without one, with the
// latest view taken (no steps before the first).
using OnView = std::function<void(SetupWorker&, const SetupView&)>;

// Starts a run of `setup` and follows it as the window does, up to `limit` seconds; then the
// run is cancelled and waited for.
Outcome follow_run(SetupWorker& setup, const SetupConfig& c, const OnView& on_view = {}, double limit = 180) {
  Outcome out;
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE e = event.get();
  setup.start(c, [e] { return SetEvent(e) != 0; });
  const auto start = Clock::now();
  SetupView latest;
  while (seconds_since(start) < limit) {
    if (WaitForSingleObject(e, 50) == WAIT_OBJECT_0) {
      latest = setup.view();
      out.lines.insert(out.lines.end(), latest.lines.begin(), latest.lines.end());
      out.states.push_back(states_of(latest));
      if (latest.finished && !latest.running) {
        out.ended_at = Clock::now();
        out.last = latest;
        out.ended = true;
        break;
      }
    }
    if (on_view) on_view(setup, latest);
  }
  if (!out.ended) setup.cancel();
  setup.wait();  // the last notification has returned: the event may go
  return out;
}

// Every view's states follow the steps' order: the steps before the current one ended, those
// after it wait, at most one runs; and no step goes back (Waiting, Running, then its end).
// Views are taken as notifications come, so a short state may be missed between two.
void expect_orderly(const Outcome& o) {
  auto rank = [](StepState s) { return s == W ? 0 : s == R ? 1 : 2; };
  for (const States& s : o.states) {
    bool waiting = false;
    int running = 0;
    for (std::size_t i = 0; i < kStepCount; ++i) {
      if (s[i] == R) ++running;
      if (waiting) {
        EXPECT_EQ(s[i], W) << "a step after a waiting one has begun: " << text_of(s);
      }
      if (s[i] == W || s[i] == R || s[i] == F) waiting = true;
    }
    EXPECT_LE(running, 1) << text_of(s);
  }
  for (std::size_t i = 1; i < o.states.size(); ++i)
    for (std::size_t k = 0; k < kStepCount; ++k) {
      const StepState a = o.states[i - 1][k], b = o.states[i][k];
      EXPECT_LE(rank(a), rank(b)) << "step " << k << " went back: " << text_of(o.states[i - 1]) << " then "
                                  << text_of(o.states[i]);
      if (rank(a) == 2) {
        EXPECT_EQ(a, b) << "step " << k << " changed its end";
      }
      // The tool step runs before it knows that every tool is there; the others are skipped
      // before they begin.
      if (a == R && k != kToolchain) {
        EXPECT_NE(b, S) << "step " << k << " ran and was then skipped";
      }
    }
}

// ---- The site of a Set up ----------------------------------------------------------------

testbed::PortOptions port_options() {
  testbed::PortOptions o;
  o.spu_records = 3;
  return o;
}

// A game data folder to set up, the player's files, a stand-in port whose tool archives the
// local server serves, the stand-ins' faults file and trace, and the one Setup of a window.
// The world lies in a folder named like the account, under the temporary folder inside the
// profile, so that the log has both to redact.
struct Site {
  testbed::TempDir tmp{"vkmr-setuprun"};
  https_test::ServedDir served;
  std::string base_url = narrow(served.url(""));
  testbed::World world;
  testbed::Port port;
  SetupConfig c;
  fs::path faults_file = tmp / "faults.txt";
  fs::path trace_file = tmp / "trace.txt";
  ScopedEnv faults_env{testbed::faults::kFaultsVar, L"@" + faults_file.wstring()};
  ScopedEnv trace_env{testbed::faults::kTraceVar, trace_file.wstring()};
  SetupWorker setup;

  explicit Site(testbed::PortOptions o = port_options()) {
    const std::string user = vkx::env_utf8("USERNAME");
    world = testbed::make_world(tmp / (user.size() >= 2 ? user : "player") / "world", testbed::Sizes::small());
    o.base_url = base_url;
    port = testbed::make_port(tmp / "src", served.path(), o);
    c = {port.tree, tmp / "data", world.disc, world.files};
  }

  void faults(const std::string& text) const { testbed::write_string(faults_file, text); }
  // The starts since the last call.
  std::vector<Started> trace() {
    const std::string all = read_shared(trace_file);
    trace_text = all.substr(std::min(trace_seen, all.size()));
    trace_seen = all.size();
    return parse_trace(trace_text);
  }
  std::string trace_text;      // what the latest trace() read
  std::size_t trace_seen = 0;  // the trace's bytes that trace() gave
  std::string log() const { return read_shared(c.data / "launcher.log"); }
  void toolchain(const std::string& rows) const { testbed::write_string(c.src / "data" / "toolchain.txt", rows); }

  Outcome run(const OnView& on_view = {}) {
    Outcome o = follow_run(setup, c, on_view);
    EXPECT_TRUE(o.ended) << "the run did not end in time";
    expect_orderly(o);
    return o;
  }
  // A run that must succeed; its step states at the end.
  States run_ok() {
    const Outcome o = run();
    EXPECT_TRUE(o.last.ok) << o.last.error;
    return states_of(o.last);
  }
};

// The log of the latest run: from its header line on.
std::vector<std::string> last_run(const std::string& log) {
  const std::vector<std::string> all = lines_of(log);
  std::size_t from = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind("==== setup ", 0) == 0) from = i;
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// ---- A first Set up ----------------------------------------------------------------------

TEST(SetupRun, FirstSetUpRunsEveryStepAndLeavesTheGameReady) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  ASSERT_FALSE(SetupWorker::ready(s.c));
  // The code translator says a line and then works a while: the line is in the log at once.
  // Every other step's tools take a moment, so that a notification of each step running is
  // taken before the step ends even on a busy machine.
  s.faults("vkmr-recomp=say:translating slowly\\n,sleep:2500\n"
           "tar=sleep:150\ncmake=sleep:150\nvkmr-prep=sleep:150\nvkmr-spurecomp=sleep:150\nvkmr=sleep:150\n");
  bool seen = false, tool_alive = false, step_running = false;
  const Outcome o = s.run([&](SetupWorker&, const SetupView& v) {
    if (seen || s.log().find("\ntranslating slowly\n") == std::string::npos) return;
    seen = true;
    for (const Started& t : read_trace(s.trace_file))
      if (t.name == "vkmr-recomp") tool_alive = process_alive(t.pid);
    step_running = !v.steps.empty() && v.steps[kRecompile].state == R;
  });
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_FALSE(o.last.cancelled);
  EXPECT_EQ(o.last.error, "");
  EXPECT_EQ(o.last.status, "Ready");
  EXPECT_DOUBLE_EQ(o.last.fraction, 1.0);
  EXPECT_EQ(text_of(states_of(o.last)), text_of({D, D, D, D, D, D, D}));
  EXPECT_TRUE(seen && tool_alive && step_running)
      << "the translator's line reached the log while it still ran: " << seen << tool_alive << step_running;
  // Every step that runs a tool was seen running, in order: the notifications came as it went.
  // The shader step runs no tool here (the sources hold no shader manifest), so it may begin
  // and end between two views.
  std::vector<unsigned> ran;
  for (const States& st : o.states)
    for (unsigned k = 0; k < kStepCount; ++k)
      if (st[k] == R && (ran.empty() || ran.back() != k)) ran.push_back(k);
  if (!ran.empty() && ran.back() == kShaders) ran.pop_back();
  EXPECT_EQ(ran, (std::vector<unsigned>{kToolchain, kTools, kImport, kRecompile, kSpu, kBuild}));

  // The stand-ins started in the steps' order; the three archives unpacked in the list's order.
  const std::vector<Started> trace = s.trace();
  EXPECT_EQ(tool_starts(trace),
            (std::vector<std::string>{"tar -xf", "tar -xf", "tar -xf", "cmake -S", "cmake --build", "ninja -C",
                                      "vkmr-prep import", "vkmr-recomp emit", "vkmr-prep spu-records",
                                      "vkmr-spurecomp", "cmake -S", "cmake --build", "ninja -C"}));
  std::vector<std::string> unpacked;
  for (const Started& t : trace)
    if (t.name == "tar") unpacked.push_back(t.args);
  ASSERT_EQ(unpacked.size(), 3u);
  const fs::path downloads = s.c.data / "downloads", tools = tools_dir(s.c);
  for (std::size_t i = 0; i < 3; ++i) {
    const testbed::ToolArchive& t = s.port.tools[i];
    // Unpacked beside the archive, then moved into place.
    EXPECT_EQ(unpacked[i], "-xf " + vkx::utf8_of(downloads / t.file) + " -C " + vkx::utf8_of(downloads / t.file) +
                               ".unpack");
    EXPECT_TRUE(fs::is_regular_file(tools / vkx::path_of_utf8(t.check))) << t.name;
    EXPECT_EQ(https_test::hits(s.served.address(t.file)), 1) << t.name;
  }
  EXPECT_TRUE(fs::is_regular_file(tools / "llvm-mingw-20260908-ucrt-x86_64" / "bin" / "clang++.exe"));
  EXPECT_TRUE(fs::is_regular_file(tools / "cmake-4.4.3-windows-x86_64" / "bin" / "cmake.exe"));
  EXPECT_TRUE(fs::is_regular_file(tools / "ninja" / "ninja.exe"));
  // Each archive went once it was unpacked; no part file is left.
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(downloads, ec)) left.push_back(vkx::utf8_of(e.path().filename()));
  EXPECT_TRUE(left.empty()) << left.front();

  // The records hold what they were made from.
  for (unsigned step : {kImport, kRecompile, kSpu}) {
    EXPECT_EQ(read_state(s.c, step), stamp(s.c, step)) << state_name(step);
    EXPECT_TRUE(step_current(s.c, step)) << state_name(step);
  }
  EXPECT_EQ(read_shared(s.c.data / "state" / "built.txt"), built_stamp(s.c));
  EXPECT_TRUE(fs::is_regular_file(SetupWorker::game_exe(s.c)));
  EXPECT_TRUE(SetupWorker::ready(s.c));

  // The log holds the run in its order, each line as the view gave it with personal data
  // replaced.
  const std::string log = s.log();
  const std::vector<std::string> log_lines = lines_of(log);
  ASSERT_FALSE(log_lines.empty());
  EXPECT_TRUE(std::regex_match(log_lines.front(), std::regex(R"(==== setup \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ====)")))
      << log_lines.front();
  std::vector<std::string> course = {"==== setup"};
  for (const testbed::ToolArchive& t : s.port.tools) {
    course.push_back("downloading " + t.url);
    course.push_back("> tar.exe -xf");
  }
  for (const char* step : {"> cmake.exe -S", "> cmake.exe --build", "> vkmr-prep.exe import", "> vkmr-recomp.exe emit",
                           "> vkmr-prep.exe spu-records", "> vkmr-spurecomp.exe", "> cmake.exe -S",
                           "> cmake.exe --build", "setup finished"})
    course.push_back(step);
  EXPECT_EQ(course_of(log_lines), course);
  std::string expected;
  for (const std::string& l : o.lines) expected += vkx::redact_personal(l) + "\n";
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(has_line(o.lines, "translating slowly"));
  EXPECT_TRUE(has_line(o.lines, "[6/6] Linking CXX executable vkmr-spurecomp.exe"));

  // What the log must not hold: the profile folder in any of its spellings and the account
  // name standing alone. The view's lines held them.
  const vkx::Patterns p = vkx::make_patterns(vkx::profile_forms(vkx::env_utf8("USERPROFILE")), vkx::env_utf8("USERNAME"));
  ASSERT_FALSE(p.profiles.empty()) << "no USERPROFILE";
  bool profile_in_view = false;
  for (const std::string& l : o.lines)
    for (const std::string& form : p.profiles) profile_in_view |= lower(l).find(form) != std::string::npos;
  EXPECT_TRUE(profile_in_view) << "the game data folder lies in the profile, so the command lines name it";
  for (const std::string& form : p.profiles) EXPECT_EQ(lower(log).find(form), std::string::npos) << form;
  EXPECT_NE(log.find("%USERPROFILE%\\"), std::string::npos);
  if (!p.user.empty() && p.user != "user") {
    EXPECT_NE(log.find("\\<user>\\world\\disc"), std::string::npos) << "the account name alone in a path";
    for (const std::string& l : log_lines) EXPECT_EQ(vkx::redact_with(l, p), l) << "left to redact: " << l;
  }
}

// ---- Runs after the first ----------------------------------------------------------------

// Gives the file a last-write time a minute later than it had, its bytes unchanged.
void touch(const fs::path& p) {
  FileHandle f(CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(f.valid()) << vkx::utf8_of(p);
  FILETIME t{};
  ASSERT_TRUE(GetFileTime(f.get(), nullptr, nullptr, &t));
  ULARGE_INTEGER u{};
  u.LowPart = t.dwLowDateTime;
  u.HighPart = t.dwHighDateTime;
  u.QuadPart += 60ull * 10000000ull;
  t.dwLowDateTime = u.LowPart;
  t.dwHighDateTime = u.HighPart;
  ASSERT_TRUE(SetFileTime(f.get(), nullptr, nullptr, &t));
}

TEST(SetupRun, LaterRunsRedoOnlyWhatTheirChangesTouch) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  ASSERT_EQ(text_of(s.run_ok()), text_of({D, D, D, D, D, D, D}));
  s.trace();

  // Nothing changed: the tools and the three records are current; the builds run and find
  // nothing to do.
  Outcome o = s.run();
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_EQ(text_of(states_of(o.last)), text_of({S, D, S, S, S, D, D}));
  EXPECT_EQ(std::count(o.lines.begin(), o.lines.end(), "ninja: no work to do."), 2);
  const std::vector<Started> again = s.trace();
  EXPECT_EQ(tool_starts(again),
            (std::vector<std::string>{"cmake -S", "cmake --build", "ninja -C", "cmake -S", "cmake --build", "ninja -C"}))
      << s.trace_text;
  EXPECT_TRUE(SetupWorker::ready(s.c));

  const struct Case {
    const char* what;
    std::function<void(Site&)> change;
    States states;
    std::vector<std::string> starts;  // the starts after the preparation tools' build
    const char* records_line;         // in the log, or null: none
  } cases[] = {
      {"a module touched, its bytes unchanged: imported again, the prepared files are the same",
       [](Site& site) { touch(site.world.files / "libsre.prx"); },
       {S, D, D, S, S, D, D},
       {"vkmr-prep import", "cmake -S", "cmake --build", "ninja -C"},
       nullptr},
      {"a module of other bytes: imported, both translated and built again",
       [](Site& site) {
         testbed::write_bytes(site.world.files / "libsre.prx",
                              testbed::module_prx("libsre", testbed::Sizes::small(), testbed::kDefaultSeed, "4.89"));
       },
       {S, D, D, D, D, D, D},
       {"vkmr-prep import", "vkmr-recomp emit", "vkmr-prep spu-records", "vkmr-spurecomp", "cmake -S",
        "cmake --build", "ninja -C"},
       nullptr},
      {"SPU code the game recorded: only the SPU step and the build",
       [](Site& site) {
         const fs::path dir = collected_dir(site.c);
         testbed::write_string(dir / "spu-2000.spurec", "spu record 2000\n");
         testbed::write_string(dir / "spu-2001.spurec", "spu record 2001\n");
         testbed::write_string(dir / "other.SPUREC", "not a record: the extension's case differs\n");
         testbed::write_string(dir / "notes.txt", "not a record\n");
         EXPECT_EQ(SetupWorker::new_spu_records(site.c), 2u);
       },
       {S, D, S, S, D, D, D},
       {"vkmr-prep spu-records", "vkmr-spurecomp", "cmake -S", "cmake --build", "ninja -C"},
       "SPU code the game recorded while played: 2 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(s);
    EXPECT_FALSE(SetupWorker::ready(s.c));
    o = s.run();
    EXPECT_TRUE(o.last.ok) << o.last.error;
    EXPECT_EQ(text_of(states_of(o.last)), text_of(c.states));
    std::vector<std::string> starts = tool_starts(s.trace());
    ASSERT_GE(starts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(starts.begin() + 3, starts.end()), c.starts);
    const std::vector<std::string> course = course_of(last_run(s.log()));
    const bool has_records_line =
        std::any_of(course.begin(), course.end(), [](const std::string& l) { return l.rfind("SPU code", 0) == 0; });
    EXPECT_EQ(has_records_line, c.records_line != nullptr);
    if (c.records_line) {
      EXPECT_TRUE(has_line(course, c.records_line));
    }
    EXPECT_TRUE(SetupWorker::ready(s.c));
    EXPECT_EQ(SetupWorker::new_spu_records(s.c), 0u);
  }
}

// The last-write time of a file, and giving it back.
FILETIME write_time_of(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  EXPECT_TRUE(GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) << vkx::utf8_of(p);
  return a.ftLastWriteTime;
}
void set_write_time(const fs::path& p, const FILETIME& t) {
  FileHandle f(CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(f.valid() && SetFileTime(f.get(), nullptr, nullptr, &t)) << vkx::utf8_of(p);
}

// A step that fails on changed inputs has begun to rewrite its outputs: when the inputs go back
// to those of the last complete run, the step is not taken as done, and runs again.
TEST(SetupRun, AStepThatFailedOnNewInputsRunsAgainOnTheEarlierOnes) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  ASSERT_EQ(text_of(s.run_ok()), text_of({D, D, D, D, D, D, D}));
  const fs::path module = s.world.files / "libsre.prx";
  const FILETIME module_time = write_time_of(module);
  const fs::path hooks = s.c.src / "data" / "ppu_hooks.txt", manifest = s.c.src / "data" / "spu_manifest.txt",
                 source = s.c.src / "SOURCE.txt";
  const std::string hooks_text = read_shared(hooks), manifest_text = read_shared(manifest);
  ASSERT_FALSE(manifest_text.empty());
  ASSERT_FALSE(fs::exists(source));
  const struct Case {
    const char* what;
    const char* faults;
    std::function<void()> change, restore;
    States failed, again;
  } cases[] = {
      {"a module touched, the import fails", "vkmr-prep.import=fail", [&] { touch(module); },
       [&] { set_write_time(module, module_time); }, {S, D, F, W, W, W, W}, {S, D, D, S, S, D, D}},
      {"other hooks, the code translation fails", "vkmr-recomp=fail",
       [&] { testbed::write_string(hooks, hooks_text + "# another hook\n"); },
       [&] { testbed::write_string(hooks, hooks_text); }, {S, D, S, F, W, W, W}, {S, D, S, D, S, D, D}},
      {"another SPU manifest, the SPU translation fails", "vkmr-spurecomp=fail",
       [&] { testbed::write_string(manifest, manifest_text + "spu-extra 0\n"); },
       [&] { testbed::write_string(manifest, manifest_text); }, {S, D, S, S, F, W, W}, {S, D, S, S, D, D, D}},
      {"sources of another origin, the build fails", "ninja.vkmr=fail",
       [&] { testbed::write_string(source, "another release\n"); }, [&] { fs::remove(source); },
       {S, D, S, S, S, F, W}, {S, D, S, S, S, D, D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    s.faults(c.faults);
    const Outcome o = s.run();
    EXPECT_FALSE(o.last.ok);
    EXPECT_EQ(text_of(states_of(o.last)), text_of(c.failed)) << o.last.error;
    s.faults("");
    c.restore();
    EXPECT_FALSE(SetupWorker::ready(s.c)) << "the half-done step counts as done for the earlier inputs";
    EXPECT_EQ(text_of(s.run_ok()), text_of(c.again));
    EXPECT_TRUE(SetupWorker::ready(s.c));
  }
}

// A record the game writes while the SPU step translates is not in what the step translated:
// the step's record leaves it out, so the next check counts it as new and the next run
// translates it.
TEST(SetupRun, ASpuRecordArrivingDuringTheSpuStepIsNewNextTime) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  s.faults("vkmr-spurecomp=sleep:1500\n");
  bool written = false;
  const Outcome o = s.run([&](SetupWorker&, const SetupView& v) {
    if (written || v.steps.empty() || v.steps[kSpu].state != R) return;
    for (const Started& t : read_trace(s.trace_file))
      if (t.name == "vkmr-spurecomp" && !written) {
        testbed::write_string(collected_dir(s.c) / "spu-late.spurec", "spu record late\n");
        written = true;
      }
  });
  ASSERT_TRUE(written) << "the translator was not seen running";
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_FALSE(fs::exists(s.c.data / "spu_cache" / "spu-late.spurec")) << "it came after the records were gathered";
  EXPECT_EQ(SetupWorker::new_spu_records(s.c), 1u);
  EXPECT_FALSE(SetupWorker::ready(s.c));
  EXPECT_FALSE(step_current(s.c, kSpu));

  s.faults("");
  EXPECT_EQ(text_of(s.run_ok()), text_of({S, D, S, S, D, D, D}));
  EXPECT_TRUE(has_line(course_of(last_run(s.log())), "SPU code the game recorded while played: 1 records"));
  EXPECT_TRUE(fs::exists(s.c.data / "spu_cache" / "spu-late.spurec"));
  EXPECT_EQ(SetupWorker::new_spu_records(s.c), 0u);
  EXPECT_TRUE(SetupWorker::ready(s.c));
}

// ---- Failures ----------------------------------------------------------------------------

// The run's failure as the view and the log tell it: the sentence, once, just before the
// closing line.
void expect_failed(const Site& s, const Outcome& o, const std::string& sentence) {
  EXPECT_FALSE(o.last.ok);
  EXPECT_FALSE(o.last.cancelled);
  EXPECT_TRUE(o.last.finished);
  EXPECT_EQ(o.last.error, sentence);
  const std::vector<std::string> course = course_of(last_run(s.log()));
  ASSERT_GE(course.size(), 2u);
  EXPECT_EQ(course[course.size() - 2], "ERROR: " + sentence);
  EXPECT_EQ(course.back(), "setup failed");
  EXPECT_EQ(std::count_if(course.begin(), course.end(), [](const std::string& l) { return l.rfind("ERROR: ", 0) == 0; }),
            1);
}

// The SHA-256 of every file below `dir` by its relative path (the test's own folder: no links).
std::map<std::string, std::string> hashes_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::vector<u8> b = vkx::read_file(it->path());
    const std::array<u8, 32> d = vkx::crypto::sha256(b.data(), b.size());
    out[vkx::utf8_of(fs::relative(it->path(), dir))] = vkx::hex(d.data(), d.size());
  }
  return out;
}

// The SPU step empties spu_cache\ before it gathers the records again. A spu_cache that is a
// link to another folder loses the link, never what it points to. Where the system will not
// remove the link (Wine removes no host symbolic link), it stays, and the step says so rather
// than write through it.
TEST(SetupRun, ASpuCacheLinkedElsewhereLosesTheLinkNotWhatItPointsTo) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  const fs::path elsewhere = s.tmp / "elsewhere";
  testbed::write_string(elsewhere / "notes.txt", "the player's notes\n");
  testbed::write_string(elsewhere / "old.spurec", "spu record old\n");
  testbed::write_string(elsewhere / "sub" / "photo.bin", std::string(3000, 'p'));
  const std::map<std::string, std::string> before = hashes_below(elsewhere);
  ASSERT_EQ(before.size(), 3u);
  const fs::path cache = s.c.data / "spu_cache";
  fs::create_directories(s.c.data);
  const testbed::FolderLink link(cache, elsewhere);
  if (!link.made()) GTEST_SKIP() << "this system makes no folder link";
  ASSERT_TRUE(is_folder_link(cache));

  const Outcome o = s.run();
  EXPECT_EQ(hashes_below(elsewhere), before) << "the linked folder changed";
  if (is_folder_link(cache)) {
    EXPECT_EQ(text_of(states_of(o.last)), text_of({D, D, D, D, F, W, W}));
    const std::string sentence = "Translating the SPU code failed: cannot remove the folder link " + vkx::utf8_of(cache);
    EXPECT_EQ(o.last.error, sentence);
    EXPECT_TRUE(has_line(course_of(last_run(s.log())), "ERROR: " + vkx::redact_personal(sentence)));
    std::printf("the system left the folder link in place\n");
    return;
  }
  EXPECT_TRUE(o.last.ok) << o.last.error;
  // spu_cache is a folder of its own now, holding the records the step gathered.
  std::vector<std::string> records;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache, ec)) records.push_back(vkx::utf8_of(e.path().filename()));
  EXPECT_EQ(records.size(), 3u) << "the three records of the SPU manifest";
  EXPECT_TRUE(SetupWorker::ready(s.c));
}

// Each step failing in turn on one game data folder: its sentence and the tool's last error
// line, or the tool's name and exit code when it printed none; the steps before it stay
// ended, those after it wait.
TEST(SetupRun, EachStepsFailureNamesTheStepAndTheToolsLastErrorLine) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  ASSERT_EQ(text_of(s.run_ok()), text_of({D, D, D, D, D, D, D}));
  auto forget = [](Site& site, const char* record) {
    std::error_code ec;
    fs::remove(site.c.data / "state" / record, ec);
  };
  const struct Case {
    const char* faults;
    std::function<void(Site&)> prepare;
    States states;
    std::string error;
  } cases[] = {
      {"tar=fail:the archive is damaged",
       [](Site& site) { fs::remove_all(tools_dir(site.c) / "ninja"); },
       {F, W, W, W, W, W, W},
       "Unpacking ninja failed: error: the archive is damaged"},
      // The archive stayed: unpacked now without downloading it again.
      {"cmake.configure=fail:no compiler works", {}, {D, F, W, W, W, W, W},
       "Building the preparation tools failed: error: no compiler works"},
      {"vkmr-prep.import=fail:the disc cannot be read", [&](Site& site) { forget(site, "import.txt"); },
       {S, D, F, W, W, W, W}, "Importing the game files failed: error: the disc cannot be read"},
      // The tool built nothing, and the preparation tool is gone.
      {"ninja.vkmr-prep=exit:0", [](Site& site) { fs::remove(build_dir(site.c) / "vkmr-prep.exe"); },
       {S, D, F, W, W, W, W}, "Importing the game files failed: cannot start vkmr-prep.exe (error 2)"},
      {"vkmr-recomp=exit:2", [&](Site& site) { forget(site, "recompile.txt"); }, {S, D, D, F, W, W, W},
       "Translating the game code failed: vkmr-recomp.exe ended with code 2"},
      {"vkmr-spurecomp=fail", [&](Site& site) { forget(site, "spu.txt"); }, {S, D, S, D, F, W, W},
       "Translating the SPU code failed: error: vkmr-spurecomp failed as the testbed asked"},
      {"ninja.vkmr=say:[1/2] Linking CXX executable vkmr.exe\\n,fail:cannot link vkmr.exe", {},
       {S, D, S, S, D, F, W}, "Building the game failed: error: cannot link vkmr.exe"},
      {"vkmr=fail:the shader cache is full",
       [](Site& site) { testbed::write_string(site.c.src / "data" / "shader_manifest.txt", "shader 1\n"); },
       {S, D, S, S, S, D, F}, "Compiling the shaders failed: error: the shader cache is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    s.faults(c.faults);
    if (c.prepare) c.prepare(s);
    const Outcome o = s.run();
    EXPECT_EQ(text_of(states_of(o.last)), text_of(c.states));
    expect_failed(s, o, c.error);
  }
  s.faults("");
  fs::remove(s.c.src / "data" / "shader_manifest.txt");
  EXPECT_EQ(text_of(s.run_ok()), text_of({S, D, S, S, S, D, D}));
  EXPECT_EQ(https_test::hits(s.served.address("ninja-win.zip")), 2) << "the archive left by the failed unpacking was used";
  EXPECT_TRUE(SetupWorker::ready(s.c));
}

// The tool list as the port's sources give it, and the archives as the server and the
// downloads folder hold them.
TEST(SetupRun, ToolListAndArchiveProblemsStopTheToolStep) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  const testbed::ToolArchive& ninja = s.port.tools[2];
  auto row = [&](const std::string& sha, const std::string& url) {
    return ninja.name + " " + sha + " " + ninja.into + " " + ninja.check + " " + ninja.path + " build " + url + "\n";
  };
  std::string upper = ninja.sha256;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<u8> junk = s.served.add("junk.zip", 5000);
  const std::array<u8, 32> junk_sha = vkx::crypto::sha256(junk.data(), junk.size());
  const std::string junk_row =
      "junk " + vkx::hex(junk_sha.data(), junk_sha.size()) + " junk junk junk build " + s.base_url + "junk.zip\n";
  // A damaged archive: tar.exe unpacks the entries it can and fails.
  const std::vector<u8> broken_zip = testbed::zip::write(
      {{"broken-1.0/", {}}, {"broken-1.0/bin/tool.exe", {'M', 'Z'}}, {"../outside.txt", {'x'}}});
  testbed::write_bytes(s.served.path() / "broken.zip", broken_zip);
  const std::array<u8, 32> broken_sha = vkx::crypto::sha256(broken_zip.data(), broken_zip.size());
  const std::string broken_row = "broken " + vkx::hex(broken_sha.data(), broken_sha.size()) +
                                 " . broken-1.0 broken-1.0/bin build " + s.base_url + "broken.zip\n";
  const std::string url_404 = narrow(s.served.url(ninja.file, "404"));
  const std::string comment_and_short =
      "# " + row(ninja.sha256, ninja.url) + "short " + ninja.sha256 + " . short short build\n";
  const std::string dev = "dev " + ninja.sha256 + " . devtools devtools dev " + ninja.url + "\n";

  const struct Case {
    const char* what;
    const char* toolchain;  // null: no data\toolchain.txt
    std::string rows;
    States states;
    std::string error;
  } cases[] = {
      {"no tool list", nullptr, "", {F, W, W, W, W, W, W}, "data\\toolchain.txt is missing from the port's folder."},
      {"only a comment and a short row", "", comment_and_short, {F, W, W, W, W, W, W},
       "data\\toolchain.txt in the port's folder lists no tools."},
      {"an address the server does not know", "", row(ninja.sha256, url_404), {F, W, W, W, W, W, W},
       "Download of ninja failed: download failed: the server answered 404 for " + url_404},
      {"another pinned digest", "", row(std::string(64, '0'), ninja.url), {F, W, W, W, W, W, W},
       "The downloaded ninja archive does not match its pinned SHA-256 (data\\toolchain.txt)."},
      {"the digest in upper case", "", row(upper, ninja.url), {F, W, W, W, W, W, W},
       "The downloaded ninja archive does not match its pinned SHA-256 (data\\toolchain.txt)."},
      {"an archive that is no zip", "", junk_row, {F, W, W, W, W, W, W},
       "Unpacking junk failed: tar.exe ended with code 1: tar.exe: Error opening archive: Unrecognized archive format"},
      {"an archive that unpacks in part", "", broken_row, {F, W, W, W, W, W, W},
       "Unpacking broken failed: tar.exe ended with code 1: tar.exe: ../outside.txt: Path contains '..'"},
      // No build row: nothing fetched, nothing on PATH, and CMake is looked for by its name.
      {"a development tool only", "", comment_and_short + dev, {S, F, W, W, W, W, W},
       "Building the preparation tools failed: cannot start cmake.exe (error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(tools_dir(s.c), ec);
    fs::remove_all(s.c.data / "downloads", ec);
    fs::remove(s.c.src / "data" / "toolchain.txt", ec);
    if (c.toolchain) s.toolchain(c.rows);
    const Outcome o = s.run();
    EXPECT_EQ(text_of(states_of(o.last)), text_of(c.states));
    expect_failed(s, o, c.error);
    // Nothing half-downloaded, and nothing kept that does not match.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.c.data / "downloads", ec)) left.push_back(vkx::utf8_of(e.path().filename()));
    if (c.error.rfind("Unpacking", 0) == 0) {
      // The archive stays for the next attempt; nothing of it under tools\, so that the tool
      // does not count as installed.
      EXPECT_EQ(left.size(), 1u);
      EXPECT_TRUE(left.size() == 1 && left[0] == (c.rows == junk_row ? "junk.zip" : "broken.zip"));
      EXPECT_FALSE(fs::exists(tools_dir(s.c) / "junk", ec));
      EXPECT_FALSE(fs::exists(tools_dir(s.c) / "broken-1.0", ec));
    } else {
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
  EXPECT_EQ(https_test::hits(s.served.address(ninja.file)), 2) << "fetched for the two digest cases only";
}

// Rows that are comments, too short or for development come before the build rows and change
// nothing: only the build rows are fetched and put on PATH. An archive already downloaded with
// its pinned digest is unpacked without asking the server.
TEST(SetupRun, OnlyBuildRowsAreFetchedAndPutOnPath) {
  REQUIRE_HTTPS_SERVER();
  Site s(testbed::PortOptions{});  // no SPU manifest either
  const std::vector<testbed::ToolArchive>& t = s.port.tools;
  const std::string url_404 = narrow(s.served.url(t[0].file, "404"));
  std::string rows = "# cmake " + t[1].sha256 + " . devtools devtools build " + s.base_url + "comment.zip\n";
  rows += "short " + t[2].sha256 + " . devtools devtools " + s.base_url + "short.zip\n";
  rows += "dev " + t[2].sha256 + " . devtools devtools dev " + s.base_url + "dev.zip\n";
  rows += t[0].name + " " + t[0].sha256 + " " + t[0].into + " " + t[0].check + " " + t[0].path + " build " + url_404 + "\n";
  rows += t[1].row() + "\n" + t[2].row() + "\n";
  s.toolchain(rows);
  // A ninja.exe in the development row's folder: CMake would take it if that folder were on PATH.
  testbed::write_string(tools_dir(s.c) / "devtools" / "ninja.exe", "not a program\n");
  fs::create_directories(s.c.data / "downloads");
  fs::copy_file(t[0].archive, s.c.data / "downloads" / t[0].file);
  // What a launcher ended while it unpacked would have left.
  const fs::path staging = s.c.data / "downloads" / (t[0].file + ".unpack");
  testbed::write_string(staging / t[0].check / "half.txt", "half unpacked\n");

  const Outcome o = s.run();
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_EQ(text_of(states_of(o.last)), text_of({D, D, D, D, D, D, D}));
  for (const char* file : {"comment.zip", "short.zip", "dev.zip"}) EXPECT_EQ(https_test::hits(s.served.address(file)), 0) << file;
  EXPECT_EQ(https_test::hits(s.served.address(t[0].file, "404")), 0) << "the archive in downloads was used";
  EXPECT_EQ(https_test::hits(s.served.address(t[1].file)), 1);
  EXPECT_FALSE(fs::exists(s.c.data / "downloads" / t[0].file)) << "unpacked, then removed";
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(tools_dir(s.c) / t[0].check / "half.txt"));
  // Without an SPU manifest and without recorded SPU code the SPU step translates nothing.
  const std::vector<std::string> starts = tool_starts(s.trace());
  EXPECT_EQ(std::count_if(starts.begin(), starts.end(),
                          [](const std::string& w) { return w == "vkmr-spurecomp" || w == "vkmr-prep spu-records"; }),
            0);
  EXPECT_TRUE(outputs_present(s.c, kSpu));
  EXPECT_TRUE(SetupWorker::ready(s.c));
  const std::vector<std::string> course = course_of(lines_of(s.log()));
  EXPECT_FALSE(has_line(course, "downloading " + url_404));
  EXPECT_TRUE(has_line(course, "downloading " + t[1].url));

  std::string make_program;
  for (const std::string& l : lines_of(read_shared(build_dir(s.c) / "CMakeCache.txt")))
    if (l.rfind("CMAKE_MAKE_PROGRAM", 0) == 0) make_program = lower(l);
  std::string ninja_dir = lower(vkx::utf8_of(tools_dir(s.c) / "ninja"));
  std::replace(ninja_dir.begin(), ninja_dir.end(), '\\', '/');
  std::string found = make_program;
  std::replace(found.begin(), found.end(), '\\', '/');
  EXPECT_NE(found.find(ninja_dir + "/ninja.exe"), std::string::npos) << make_program;
}

// ---- Cancel ------------------------------------------------------------------------------

// A cancel while a build tool works with a grandchild holding its output: the whole tree ends
// at once, the run stops with the step Failed, and the next run continues where it stopped.
TEST(SetupRun, CancelDuringABuildEndsTheToolTreeAndTheNextRunContinues) {
  REQUIRE_HTTPS_SERVER();
  const struct Case {
    const char* faults;
    unsigned step;
    std::string error;   // a cancel of the preparation tools' build still names the step
    States next;         // the states of the run after it
  } cases[] = {
      {"ninja.vkmr=grandchild:30000,sleep:30000", kBuild, "", {S, D, S, S, S, D, D}},
      {"ninja.vkmr-prep=grandchild:30000,sleep:30000", kTools, "Building the preparation tools failed: ",
       {S, D, D, D, D, D, D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Site s;
    s.faults(c.faults);
    std::vector<Handle> tree;  // the build tool, the program it started and the grandchild
    std::vector<std::string> names;
    int alive = 0;
    std::atomic<int> stray{0};
    Clock::time_point cancelled_at;
    const Outcome o = s.run([&](SetupWorker& setup, const SetupView&) {
      if (!tree.empty()) return;
      const std::vector<Started> trace = read_trace(s.trace_file);
      if (trace.empty() || trace.back().name != "hold") return;
      for (std::size_t i = trace.size() >= 3 ? trace.size() - 3 : 0; i < trace.size(); ++i) {
        tree.emplace_back(OpenProcess(SYNCHRONIZE, FALSE, trace[i].pid));
        names.push_back(trace[i].what());
        alive += tree.back() && WaitForSingleObject(tree.back().get(), 0) == WAIT_TIMEOUT;
      }
      // A second start while the run goes on changes nothing.
      setup.start(SetupConfig{}, [&stray] {
        ++stray;
        return true;
      });
      cancelled_at = Clock::now();
      setup.cancel();
    });
    EXPECT_EQ(stray, 0) << "the second start's notification was used";
    ASSERT_EQ(names, (std::vector<std::string>{"cmake --build", "ninja -C", "hold --testbed-hold"}));
    EXPECT_EQ(alive, 3) << "the three ran when the cancel came";
    for (std::size_t i = 0; i < tree.size(); ++i) {
      ASSERT_TRUE(tree[i]) << names[i];
      const double left = 1.0 - seconds_since(cancelled_at);
      EXPECT_EQ(WaitForSingleObject(tree[i].get(), left > 0 ? DWORD(left * 1000) : 0), WAIT_OBJECT_0)
          << names[i] << " still runs a second after the cancel";
    }
    std::printf("the run ended %.0f ms after the cancel\n",
                std::chrono::duration<double, std::milli>(o.ended_at - cancelled_at).count());
    EXPECT_TRUE(o.last.cancelled);
    EXPECT_FALSE(o.last.ok);
    EXPECT_EQ(o.last.status, "Cancelled");
    EXPECT_EQ(o.last.error, c.error);
    States expected{};
    for (unsigned k = 0; k < kStepCount; ++k) expected[k] = k < c.step ? D : k == c.step ? F : W;
    EXPECT_EQ(text_of(states_of(o.last)), text_of(expected));
    const std::vector<std::string> course = course_of(last_run(s.log()));
    EXPECT_EQ(course.back(), "setup cancelled");
    EXPECT_EQ(std::count_if(course.begin(), course.end(), [](const std::string& l) { return l.rfind("ERROR: ", 0) == 0; }),
              c.error.empty() ? 0 : 1);
    if (!c.error.empty()) {
      EXPECT_EQ(course[course.size() - 2], "ERROR: " + c.error);
    }

    s.faults("");
    EXPECT_EQ(text_of(s.run_ok()), text_of(c.next));
    EXPECT_TRUE(SetupWorker::ready(s.c));
  }
}

// A cancel while the download waits to try again: the wait ends at once, without a failure
// sentence and without a part file.
TEST(SetupRun, CancelDuringADownloadsRetryWaitEndsTheRunAtOnce) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  const testbed::ToolArchive& t = s.port.tools[0];
  const std::string url = narrow(s.served.url(t.file, "503"));
  s.toolchain(t.name + " " + t.sha256 + " " + t.into + " " + t.check + " " + t.path + " build " + url + "\n");
  Clock::time_point answered, cancelled_at;
  bool cancelled = false;
  const Outcome o = s.run([&](SetupWorker& setup, const SetupView&) {
    if (cancelled) return;
    if (answered == Clock::time_point()) {
      if (https_test::hits(s.served.address(t.file, "503")) >= 1) answered = Clock::now();
      return;
    }
    if (seconds_since(answered) < 0.5) return;  // well inside the 3-second wait
    cancelled = true;
    cancelled_at = Clock::now();
    setup.cancel();
  });
  ASSERT_TRUE(cancelled);
  const double took = std::chrono::duration<double>(o.ended_at - cancelled_at).count();
  std::printf("the run ended %.0f ms after a cancel in the retry wait\n", took * 1000);
  EXPECT_LT(took, 1.0) << "the wait was cut short";
  EXPECT_EQ(https_test::hits(s.served.address(t.file, "503")), 1);
  EXPECT_TRUE(o.last.cancelled);
  EXPECT_EQ(o.last.status, "Cancelled");
  EXPECT_EQ(o.last.error, "");
  EXPECT_EQ(text_of(states_of(o.last)), text_of({F, W, W, W, W, W, W}));
  EXPECT_EQ(course_of(lines_of(s.log())),
            (std::vector<std::string>{"==== setup", "downloading " + url, "setup cancelled"}));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(s.c.data / "downloads", ec) || !fs::exists(s.c.data / "downloads", ec));
}

// ---- Notifications -----------------------------------------------------------------------

// A message-only window of the calling thread, destroyed with the owner.
struct MessageWindow {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ~MessageWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
  MessageWindow() = default;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
};

// The posts a run's notifications made to the window, counted on the worker.
struct Posts {
  std::atomic<int> made{0}, failed{0};
  std::atomic<bool> last_after_end{false};  // the latest post came after running turned false
  void clear() {
    made = failed = 0;
    last_after_end = false;
  }
};

// The 200,000 lines of the flooding tool, "line 1" to "line 200000", each once and in order.
void expect_every_line_once(const std::vector<std::string>& lines) {
  const auto first = std::find(lines.begin(), lines.end(), "line 1");
  ASSERT_NE(first, lines.end());
  const std::size_t at = static_cast<std::size_t>(first - lines.begin());
  ASSERT_GE(lines.size() - at, 200000u);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < 200000; ++i) wrong += lines[at + i] != "line " + std::to_string(i + 1);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "line 200000"), 1);
}

// A tool that prints 200,000 lines as fast as it can, against a window that posts one message
// per notification. Windows caps a thread's queue of posted messages (10,000 by default): were
// every line posted, the queue would fill, other posts to the window would fail and the run's
// last notification could be the one lost. While a notification waits to be taken, no further
// one is posted, and the lines of one read of the output are notified together; the view
// carries every line since the previous one.
TEST(SetupRun, AFloodOfLinesPostsFewNotificationsAndTheEndAlwaysArrives) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  s.faults("vkmr-recomp=lines:200000\n");
  MessageWindow window;
  ASSERT_TRUE(window.hwnd);
  constexpr UINT kSetupMessage = WM_APP + 1;
  Posts posts;
  SetupWorker& setup = s.setup;
  const HWND hwnd = window.hwnd;
  auto notify = [&posts, &setup, hwnd] {
    const bool ended = !setup.running();
    const bool ok = PostMessageW(hwnd, kSetupMessage, 0, 0) != 0;
    ++posts.made;
    if (!ok) ++posts.failed;
    posts.last_after_end = ended;
    return ok;
  };
  // Takes the waiting messages, a view for each, as the window does.
  std::vector<std::string> lines;
  int messages = 0;
  auto drain = [&] {
    MSG m;
    bool ended = false;
    while (PeekMessageW(&m, hwnd, kSetupMessage, kSetupMessage, PM_REMOVE)) {
      ++messages;
      const SetupView v = setup.view();
      lines.insert(lines.end(), v.lines.begin(), v.lines.end());
      ended = ended || (v.finished && !v.running);
    }
    return ended;
  };

  // A window that keeps up: each message is answered with a view, no line is lost or doubled.
  setup.start(s.c, notify);
  bool ended = false;
  for (const auto start = Clock::now(); !ended && seconds_since(start) < 180;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
    ended = drain();
  }
  setup.wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(setup.view().ok) << setup.view().error;
  expect_every_line_once(lines);
  EXPECT_EQ(lines.back(), "setup finished");
  EXPECT_EQ(posts.failed, 0);
  EXPECT_EQ(messages, posts.made) << "each post was taken";
  EXPECT_TRUE(posts.last_after_end);
  // The lines of each read of the tool's output (4096 bytes at most) come in one notification,
  // however fast the window takes them; a few more for the steps and the other tools.
  std::size_t flood_bytes = 0;
  for (int i = 1; i <= 200000; ++i) flood_bytes += std::to_string(i).size() + 6;  // "line N\n"
  EXPECT_LE(static_cast<std::size_t>(posts.made), flood_bytes / 4096 + 300);
  std::printf("a draining window: %d notifications for %zu lines\n", posts.made.load(), lines.size());

  // A window that takes nothing while the tool prints: one post at the start, one at the end.
  std::error_code ec;
  fs::remove(s.c.data / "state" / "recompile.txt", ec);
  posts.clear();
  lines.clear();
  messages = 0;
  setup.start(s.c, notify);
  for (const auto start = Clock::now(); setup.running() && seconds_since(start) < 180;)
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, 0);  // waits without taking a message
  setup.wait();
  EXPECT_LE(posts.made, 2) << "posted while one waited";
  EXPECT_EQ(posts.failed, 0);
  EXPECT_TRUE(posts.last_after_end) << "the last post came after the run ended";
  ASSERT_TRUE(drain()) << "the end arrived";
  EXPECT_EQ(messages, posts.made);
  expect_every_line_once(lines);
  EXPECT_EQ(lines.back(), "setup finished");
}

// The window shows no log lines and takes its views without them: such a view drops the lines
// since the previous view and carries everything else as a view with lines does. The lines a
// view with lines gives come back byte for byte, of any length, and each is in the log once.
TEST(SetupRun, AViewWithoutLinesDropsTheLinesAndNothingElse) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  const std::string odd("odd \x01\x00\x7f\xc3\xbc end", 13);
  const std::string longest(20000, 'y');  // its length takes three bytes to note
  const std::string nul_first("\x00 first", 7);  // noted apart from the lines around it
  s.faults("vkmr-recomp=say:odd \\x01\\x00\\x7f\\xc3\\xbc end\\n" + longest + "\\n\\x00 first\\n" + std::string(200, 'z') +
           "\\n\n");
  s.setup.start(s.c, [] { return true; });
  s.setup.wait();
  const SetupView dropped = s.setup.view(false);
  const SetupView after = s.setup.view();
  EXPECT_TRUE(dropped.ok) << dropped.error;
  EXPECT_TRUE(dropped.lines.empty());
  EXPECT_TRUE(after.lines.empty()) << "the view without lines took them";
  EXPECT_EQ(text_of(states_of(dropped)), text_of(states_of(after)));
  EXPECT_EQ(dropped.status, after.status);
  EXPECT_EQ(dropped.fraction, after.fraction);
  EXPECT_EQ(dropped.error, after.error);
  EXPECT_EQ(dropped.finished, after.finished);
  EXPECT_EQ(dropped.running, after.running);

  // Again with the code to translate again: every line of the run, in the log's order.
  std::error_code ec;
  fs::remove(s.c.data / "state" / "recompile.txt", ec);
  s.setup.start(s.c, [] { return true; });
  s.setup.wait();
  const SetupView v = s.setup.view();
  EXPECT_TRUE(v.ok) << v.error;
  const std::vector<std::string> logged = last_run(s.log());
  ASSERT_EQ(v.lines.size(), logged.size());
  for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(vkx::redact_personal(v.lines[i]), logged[i]) << i;
  EXPECT_EQ(std::count(v.lines.begin(), v.lines.end(), odd), 1);
  EXPECT_EQ(std::count(v.lines.begin(), v.lines.end(), longest), 1);
  EXPECT_EQ(std::count(v.lines.begin(), v.lines.end(), nul_first), 1);
  EXPECT_EQ(std::count(v.lines.begin(), v.lines.end(), std::string(200, 'z')), 1);
  EXPECT_TRUE(s.setup.view().lines.empty());
}

// ---- The checks before the steps, the download's status, the end of a Setup -------------

TEST(SetupRun, TooLittleFreeSpaceStopsBeforeAnyStep) {
  const char* drive = std::getenv("VKMR_SMALL_DRIVE");
  if (!drive) {
    const char* why = std::getenv("VKMR_SMALL_DRIVE_SKIP");
    GTEST_SKIP() << "no small drive: " << (why ? why : "run the unit tests through tests/unit/run-unit-tests");
  }
  Site s;
  s.c.data = fs::path(widen(drive)) / L"\\" / ("setup-" + std::to_string(GetCurrentProcessId()));
  const Outcome o = s.run();
  std::error_code ec;
  const double free = static_cast<double>(free_space(s.c.data).value_or(0)) / 1073741824.0;
  fs::remove_all(s.c.data, ec);
  EXPECT_EQ(text_of(states_of(o.last)), text_of({F, W, W, W, W, W, W}));
  EXPECT_EQ(o.last.error, vkx::strprintf("Not enough disk space in %s: %.1f GB needed, %.1f GB free.",
                                         vkx::utf8_of(s.c.data).c_str(), 4080218931.0 / 1073741824.0, free));
  EXPECT_TRUE(s.trace().empty()) << "nothing ran";
}

// A drive with no byte free is full, not a drive that gives no answer: the run stops before
// any step, saying so.
TEST(SetupRun, AFullDriveStopsBeforeAnyStep) {
  std::string why;
  const fs::path drive = small_drive::root(why);
  if (drive.empty()) GTEST_SKIP() << why;
  Site s;
  s.c.data = drive / ("setup-full-" + std::to_string(GetCurrentProcessId()));
  struct Gone {
    fs::path p;
    ~Gone() { remove_tree(p); }
  } gone{s.c.data};
  Outcome o;
  {
    const small_drive::Filler filler(drive / ("filler-" + std::to_string(GetCurrentProcessId())));
    ASSERT_EQ(free_space(s.c.data), std::optional<u64>(0));
    o = s.run();
  }
  EXPECT_EQ(text_of(states_of(o.last)), text_of({F, W, W, W, W, W, W}));
  EXPECT_EQ(o.last.error, vkx::strprintf("Not enough disk space in %s: %.1f GB needed, 0.0 GB free.",
                                         vkx::utf8_of(s.c.data).c_str(), 4080218931.0 / 1073741824.0));
  EXPECT_TRUE(s.trace().empty()) << "nothing ran";
  if (https_test::port() != 0) {
    EXPECT_EQ(https_test::hits(s.served.address(s.port.tools[0].file)), 0) << "nothing was downloaded";
  }
}

// The download's status as the window shows it: byte counts only while the server gave the
// size, and the bar moves with them.
TEST(SetupRun, DownloadStatusShowsByteCountsOnlyWithASize) {
  REQUIRE_HTTPS_SERVER();
  testbed::PortOptions o;
  o.padding = 600 * 1024;  // half a megabyte and more: a few pieces, slowly
  for (const char* fault : {"slow", "nolength"}) {
    SCOPED_TRACE(fault);
    Site s(o);
    const testbed::ToolArchive& t = s.port.tools[2];
    const std::string url = narrow(s.served.url(t.file, fault));
    s.toolchain(t.name + " " + t.sha256 + " " + t.into + " " + t.check + " " + t.path + " build " + url + "\n");
    std::vector<std::pair<std::string, double>> seen;  // status and fraction of each view
    const Outcome out = s.run([&](SetupWorker&, const SetupView& v) {
      if (!v.steps.empty() && (seen.empty() || seen.back().first != v.status || seen.back().second != v.fraction))
        seen.emplace_back(v.status, v.fraction);
    });
    EXPECT_EQ(out.last.steps[kToolchain].state, D);
    bool counted = false, moved = false;
    for (const auto& [status, fraction] : seen) {
      if (status.rfind("Downloading", 0) != 0) continue;
      const bool counts = std::regex_match(status, std::regex("Downloading ninja: \\d+ / 1 MB"));
      counted |= counts;
      moved |= fraction > 0;
      if (!counts) {
        EXPECT_EQ(status, "Downloading ninja");
      }
      EXPECT_LE(fraction, 0.12);
    }
    EXPECT_EQ(counted, std::string(fault) == "slow");
    EXPECT_EQ(moved, std::string(fault) == "slow");
  }
}

// Destroying the Setup while it runs (the launcher's end) cancels and waits: the tool goes, the
// log closes with the cancel.
TEST(SetupRun, DestroyingARunningSetupEndsItsTools) {
  REQUIRE_HTTPS_SERVER();
  Site s;
  s.faults("ninja.vkmr-prep=sleep:30000");
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE e = event.get();
  auto setup = std::make_unique<SetupWorker>();
  setup->start(s.c, [e] { return SetEvent(e) != 0; });
  Handle ninja;
  for (const auto start = Clock::now(); !ninja && seconds_since(start) < 60;) {
    WaitForSingleObject(e, 50);
    setup->view();
    for (const Started& t : read_trace(s.trace_file))
      if (t.name == "ninja") ninja = Handle(OpenProcess(SYNCHRONIZE, FALSE, t.pid));
  }
  ASSERT_TRUE(ninja) << "ninja did not start";
  const auto t = Clock::now();
  setup.reset();
  const double took = seconds_since(t);
  std::printf("the Setup's end took %.0f ms\n", took * 1000);
  EXPECT_LT(took, 5.0) << "the destructor waited for the tool";
  EXPECT_EQ(WaitForSingleObject(ninja.get(), 0), WAIT_OBJECT_0);
  const std::vector<std::string> course = course_of(lines_of(s.log()));
  ASSERT_FALSE(course.empty());
  EXPECT_EQ(course.back(), "setup cancelled");
}

}  // namespace
