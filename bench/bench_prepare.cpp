// Prepare files end to end with the stand-in emulator on files of realistic size (the update
// file padded to a real one's size), against the sum of the stand-in's own run times for the
// same work: --help until it exits, --installfw until its game window opens (the install is
// done then; the stand-in answers its own question at once, so no player is waited for) and
// --decrypt of the same staged files until it exits, each started bare in a folder of its own.
// The difference is what the launcher adds: copying RPCS3's program files, staging and
// collecting the files, the log, and the watches' polling. Also the longest answer to WM_NULL
// of a window that takes a view at each of the worker's notifications while it runs (a second
// thread asks every 5 ms), beside the same window's answers while the stand-in runs alone, which
// is what the platform's scheduling gives. Alternating runs. Prints figures; asserts nothing.
//   bench_prepare.exe [runs] [update file MB]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/file_info.h"
#include "base/handles.h"
#include "faults.h"
#include "file.h"
#include "known_inputs.h"
#include "prepare/rpcs3.h"
#include "rpcs3.h"
#include "setup/process.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
namespace emu = testbed::rpcs3;
using namespace launcher;

namespace {

constexpr UINT kPrepMessage = WM_APP + 4;

// A message-only window of this thread: it answers WM_NULL through the default procedure.
struct MessageWindow {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ~MessageWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

// Asks the window WM_NULL every 5 ms from a thread of its own while it lives, keeping the
// longest answer. The window's thread must go on taking messages until finish() returns.
class Asker {
 public:
  explicit Asker(HWND hwnd)
      : thread_([this, hwnd] {
          while (!done_) {
            DWORD_PTR result = 0;
            const double t =
                bench::seconds([&] { SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result); });
            if (t > longest_) longest_ = t;
            Sleep(5);
          }
          stopped_ = true;
        }) {}
  ~Asker() { finish(); }
  // The longest answer, in seconds.
  double finish() {
    done_ = true;
    // Its last question may wait for this thread: answer it.
    while (!stopped_) pump(10);
    if (thread_.joinable()) thread_.join();
    return longest_;
  }
  // Dispatches this thread's messages, waiting up to `ms` for one.
  static void pump(DWORD ms) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  }

 private:
  std::atomic<bool> done_{false}, stopped_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

struct Ran {
  double seconds = 0;
  int messages = 0;
  double longest_answer = 0;  // WM_NULL, seconds
  Rpcs3Prep::View last;
};

// One run as the window follows it: a posted message per notification and a view per message
// on this thread, while another thread measures how long this thread takes to answer.
Ran run_prepare(Rpcs3Prep& prep, const Rpcs3Job& job, HWND hwnd) {
  Ran r;
  Asker asker(hwnd);
  r.seconds = bench::seconds([&] {
    prep.start(job, [hwnd] { PostMessageW(hwnd, kPrepMessage, 0, 0); });
    bool ended = false;
    MSG m;
    while (!ended && GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message != kPrepMessage) {
        DispatchMessageW(&m);
        continue;
      }
      ++r.messages;
      const Rpcs3Prep::View v = prep.view();
      if (v.finished && !prep.running()) {
        r.last = v;
        ended = true;
      }
    }
  });
  r.longest_answer = asker.finish();
  return r;
}

// Starts the stand-in in its folder and waits until `done` says so or it exits; then ends it.
double stand_in(const fs::path& exe, const std::vector<std::wstring>& args, bool until_game_window) {
  std::wstring cmd = command_line(exe.wstring(), args);
  // Its output (the --help text) goes nowhere, as the worker's Runner reads it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const FileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  const auto t0 = std::chrono::steady_clock::now();
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, exe.parent_path().c_str(), &si,
                      &pi))
    throw std::runtime_error("cannot start the stand-in");
  const Handle process(pi.hProcess), thread(pi.hThread);
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    if (until_game_window && emu::window_titled(pi.dwProcessId, L"FPS:")) break;
    Asker::pump(5);
  }
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 10000);
  return t;
}

std::string prepare_log(const Rpcs3Job& job) {
  try {
    const std::vector<u8> bytes = vkx::read_file(job.work.parent_path() / "prepare-files.log");
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return {};
  }
}

struct Alone {
  double help = 0, install = 0, decrypt = 0;
  double sum() const { return help + install + decrypt; }
};

// A folder for the stand-in's own runs, set up as the worker sets up its copy, with the files
// staged for decrypting; the arguments that decrypt them.
std::vector<std::wstring> set_up_alone(const fs::path& dir, const Rpcs3Job& job, const fs::path& player_flash) {
  remove_tree(dir);
  const fs::path exe = dir / "rpcs3.exe";
  fs::create_directories(dir / "GuiConfigs");
  fs::create_directories(dir / "log");
  fs::copy_file(job.rpcs3_exe, exe);
  testbed::write_string(dir / "GuiConfigs" / "CurrentSettings.ini", rpcs3_settings_text());
  const fs::path staging = dir / "files";
  fs::create_directories(staging);
  std::vector<std::wstring> decrypt = {L"--allow-any-location"};
  for (const char* m : vkx::inputs::kModules) {
    const std::wstring name = widen(m) + L".sprx";
    fs::copy_file(player_flash / name, staging / name);
    decrypt.push_back(L"--decrypt");
    decrypt.push_back((staging / name).wstring());
  }
  fs::copy_file(job.disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN", staging / "EBOOT.BIN");
  decrypt.push_back(L"--decrypt");
  decrypt.push_back((staging / "EBOOT.BIN").wstring());
  return decrypt;
}

// The stand-in's own runs for the same work in that folder.
Alone stand_in_alone(const fs::path& dir, const Rpcs3Job& job, const std::vector<std::wstring>& decrypt) {
  const fs::path exe = dir / "rpcs3.exe";
  Alone a;
  a.help = stand_in(exe, {L"--help"}, false);
  a.install = stand_in(exe, {L"--allow-any-location", L"--installfw", job.pup.wstring()}, true);
  a.decrypt = stand_in(exe, decrypt, false);
  if (!fs::exists(dir / "files" / "EBOOT.elf")) throw std::runtime_error("the stand-in alone did not decrypt");
  return a;
}

// The copies the worker makes of the files it decrypts, with CopyFileW alone: the encrypted
// files into a staging folder, and files of the decrypted ones' sizes out of it.
double bare_copies(const fs::path& dir, const fs::path& flash, const Rpcs3Job& job, const fs::path& out) {
  remove_tree(dir);
  fs::create_directories(dir / "staged");
  fs::create_directories(dir / "out");
  std::vector<std::pair<fs::path, fs::path>> copies;
  for (const fs::directory_entry& e : fs::directory_iterator(flash))
    copies.emplace_back(e.path(), dir / "staged" / e.path().filename());
  copies.emplace_back(job.disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN", dir / "staged" / "EBOOT.BIN");
  for (const fs::directory_entry& e : fs::directory_iterator(out))
    copies.emplace_back(e.path(), dir / "out" / e.path().filename());
  const double t = bench::seconds([&] {
    for (const auto& [from, to] : copies)
      if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) throw std::runtime_error("a bare copy failed");
  });
  remove_tree(dir);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const unsigned long pup_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    const testbed::Sizes sizes = testbed::Sizes::realistic();
    testbed::TempDir tmp("vkmr-bench-prepare");
    std::printf("making the player's files (realistic sizes), RPCS3 and a %lu MB update file...\n", pup_mb);
    const testbed::World world = testbed::make_world(tmp / "world", sizes);
    const emu::Folder player = emu::make_folder(tmp / "RPCS3", sizes);
    const fs::path pup = tmp / "PS3UPDAT.PUP";
    emu::make_pup(pup, sizes, testbed::kDefaultSeed, "4.93", static_cast<u64>(pup_mb) << 20);
    // The stand-in's own answer to its question, Yes at once: nobody is waited for.
    SetEnvironmentVariableW(testbed::faults::kFaultsVar, L"rpcs3.installfw=yes");

    Rpcs3Job job;
    job.rpcs3_exe = player.exe;
    job.pup = pup;
    job.disc = world.disc;
    job.work = tmp / "data" / "rpcs3-work";
    job.out = tmp / "data" / "decrypted";
    MessageWindow window;
    if (!window.hwnd) throw std::runtime_error("no window");

    // The encrypted modules as an install writes them, for the stand-in's bare decrypting.
    const fs::path flash = tmp / "flash";
    testbed::make_encrypted_modules(flash, sizes);

    Rpcs3Prep prep;
    std::vector<double> t_prep, t_alone, t_answer, t_answer_alone, t_copies;
    for (int i = 0; i < runs; ++i) {
      const Ran r = run_prepare(prep, job, window.hwnd);
      if (!r.last.ok) {
        // The run's log says why.
        std::fwrite(prepare_log(job).data(), 1, prepare_log(job).size(), stderr);
        throw std::runtime_error("Prepare files failed: " + r.last.error);
      }
      const std::vector<std::wstring> decrypt = set_up_alone(tmp / "alone", job, flash);
      Asker alone_asker(window.hwnd);
      const Alone a = stand_in_alone(tmp / "alone", job, decrypt);
      t_answer_alone.push_back(alone_asker.finish());
      t_prep.push_back(r.seconds);
      t_alone.push_back(a.sum());
      t_answer.push_back(r.longest_answer);
      t_copies.push_back(bare_copies(tmp / "copies", flash, job, job.out));
      std::printf("run %d: Prepare files %s (%d notifications), the stand-in alone %s (--help %s, --installfw %s, "
                  "--decrypt %s), overhead %s, of which the same copies alone take %s; longest WM_NULL answer %s (%s while the "
                  "stand-in runs alone)\n",
                  i + 1, bench::ms(r.seconds).c_str(), r.messages, bench::ms(a.sum()).c_str(), bench::ms(a.help).c_str(),
                  bench::ms(a.install).c_str(), bench::ms(a.decrypt).c_str(), bench::ms(r.seconds - a.sum()).c_str(),
                  bench::ms(t_copies.back()).c_str(), bench::ms(r.longest_answer).c_str(),
                  bench::ms(t_answer_alone.back()).c_str());
    }
    const double mp = bench::median(t_prep), ma = bench::median(t_alone);
    std::printf("median of %d: Prepare files %s, the stand-in alone %s, overhead %s, ratio %.2f; the copies of "
                "staging and collecting alone %s; longest WM_NULL answer %s (median of the runs), %s (worst run); while the "
                "stand-in runs alone %s (median), %s (worst)\n",
                runs, bench::ms(mp).c_str(), bench::ms(ma).c_str(), bench::ms(mp - ma).c_str(), mp / ma,
                bench::ms(bench::median(t_copies)).c_str(),
                bench::ms(bench::median(t_answer)).c_str(),
                bench::ms(*std::max_element(t_answer.begin(), t_answer.end())).c_str(),
                bench::ms(bench::median(t_answer_alone)).c_str(),
                bench::ms(*std::max_element(t_answer_alone.begin(), t_answer_alone.end())).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_prepare: %s\n", e.what());
    return 1;
  }
}
