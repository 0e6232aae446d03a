// A Set up whose steps are all current (the second run after a complete one, on the player's
// files of realistic size), against its tools' own run times: the same command lines (configure
// and build of the preparation tools, configure and build of the game) run bare by a Runner
// with the same PATH and folder. The difference is what the launcher adds: the worker thread,
// the checks, the log, the records and the notifications. Alternating runs; also the time of
// the record checks alone. Prints figures; asserts nothing.
//   bench_setup.exe [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "port.h"
#include "setup/process.h"
#include "setup/setup.h"
#include "setup/toolchain.h"
#include "setup/worker.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

struct Ran {
  double seconds = 0;
  SetupView last;
};

// One run followed as the window follows it: a view at every notification until the end.
Ran run_setup(Setup& setup, const SetupConfig& c) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE e = event.get();
  Ran r;
  r.seconds = bench::seconds([&] {
    setup.start(c, [e] { return SetEvent(e) != 0; });
    for (;;) {
      WaitForSingleObject(e, INFINITE);
      r.last = setup.view();
      if (r.last.finished && !r.last.running) break;
    }
  });
  setup.wait();
  return r;
}

std::string states_text(const SetupView& v) {
  static const char* const names[] = {"Waiting", "Running", "Done", "Skipped", "Failed"};
  std::string t;
  for (const StepView& s : v.steps) t += std::string(t.empty() ? "" : " ") + names[static_cast<int>(s.state)];
  return t;
}

// The tools of an all-current run, bare: each command line's time.
std::vector<double> tools_alone(const SetupConfig& c) {
  Runner runner;
  const std::wstring prefix = tool_path_prefix(c);
  const fs::path cmake = cmake_exe(c);
  const std::vector<std::vector<std::wstring>> commands = {
      configure_args(c), build_args(c, {L"vkmr-prep", L"vkmr-recomp", L"vkmr-spurecomp"}), configure_args(c),
      build_args(c, {L"vkmr"})};
  std::vector<double> times;
  for (const auto& args : commands) {
    RunResult res;
    times.push_back(bench::seconds([&] { res = runner.run(cmake, args, c.data, prefix, [](const std::string&) {}); }));
    if (!res.started || res.exit_code != 0) throw std::runtime_error("a bare tool run failed");
  }
  return times;
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testbed::TempDir tmp("vkmr-bench-setup");
    std::printf("making the player's files (realistic sizes) and the port...\n");
    const testbed::World world = testbed::make_world(tmp / "world", testbed::Sizes::realistic());
    testbed::PortOptions o;
    o.sizes = testbed::Sizes::realistic();
    o.spu_records = 3;
    o.base_url = "https://localhost:9/";  // never asked: the archives wait in downloads\ already
    const testbed::Port port = testbed::make_port(tmp / "src", tmp / "served", o);
    const SetupConfig c{port.tree, tmp / "data", world.disc, world.files};
    fs::create_directories(c.data / "downloads");
    for (const testbed::ToolArchive& t : port.tools) fs::copy_file(t.archive, c.data / "downloads" / t.file);

    Setup setup;
    const Ran first = run_setup(setup, c);
    if (!first.last.ok) throw std::runtime_error("the first Set up failed: " + first.last.error);
    std::printf("first Set up: %s\n", bench::ms(first.seconds).c_str());

    std::vector<double> t_setup, t_tools, t_checks;
    for (int i = 0; i < runs; ++i) {
      const Ran r = run_setup(setup, c);
      if (!r.last.ok) throw std::runtime_error("an all-current Set up failed: " + r.last.error);
      t_setup.push_back(r.seconds);
      const std::vector<double> tools = tools_alone(c);
      t_tools.push_back(sum(tools));
      // What the worker itself computes to skip the three record steps and write built.txt.
      t_checks.push_back(bench::seconds([&] {
        for (unsigned step : {kImport, kRecompile, kSpu})
          if (!step_current(c, step)) throw std::runtime_error("a record step is not current");
        (void)built_stamp(c);
      }));
      std::printf("run %d: Set up %s (%s), its tools alone %s (%s + %s + %s + %s), overhead %s; record checks %s\n",
                  i + 1, bench::ms(r.seconds).c_str(), states_text(r.last).c_str(), bench::ms(t_tools.back()).c_str(),
                  bench::ms(tools[0]).c_str(), bench::ms(tools[1]).c_str(), bench::ms(tools[2]).c_str(),
                  bench::ms(tools[3]).c_str(), bench::ms(r.seconds - t_tools.back()).c_str(),
                  bench::ms(t_checks.back()).c_str());
    }
    std::vector<double> overhead;
    for (int i = 0; i < runs; ++i) overhead.push_back(t_setup[i] - t_tools[i]);
    std::printf("median of %d: all-current Set up %s, its tools alone %s, overhead %s (goal: under 300 ms); "
                "the record checks alone %s\n",
                runs, bench::ms(bench::median(t_setup)).c_str(), bench::ms(bench::median(t_tools)).c_str(),
                bench::ms(bench::median(overhead)).c_str(), bench::ms(bench::median(t_checks)).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_setup: %s\n", e.what());
    return 1;
  }
}
