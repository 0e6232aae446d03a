// The Set up worker: the run, its seven steps, the log and the view.
#include "setup/worker.h"

#include <windows.h>
#include <cpuid.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error_text.h"
#include "base/text.h"
#include "setup/download.h"
#include "setup/toolchain.h"
#include "bytes.h"
#include "file.h"
#include "known_inputs.h"
#include "privacy.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The path in the system's form, and with forward slashes for CMake.
std::wstring native(const fs::path& p) { return fs::path(p).make_preferred().wstring(); }
std::wstring forward(const fs::path& p) {
  std::wstring s = p.wstring();
  std::replace(s.begin(), s.end(), L'\\', L'/');
  return s;
}

// The room for the lines a view without lines keeps for the next ones while the run goes
// on; beyond it the room goes (after the window could not take views for a while).
constexpr std::size_t kViewRoomKept = 4 << 20;

const std::string kOutOfMemory = "Set up ran out of memory: close other programs and click Set up again.";

// The bytes that begin a word failure_line looks for, in either case.
constexpr std::array<bool, 256> kFailureWordStart = [] {
  std::array<bool, 256> starts{};
  for (const char c : std::string_view("fecudn")) {
    starts[static_cast<unsigned char>(c)] = true;
    starts[static_cast<unsigned char>(c - 'a' + 'A')] = true;
  }
  return starts;
}();

// One line appended in the form of Setup::view_lines_.
void add_view_line(std::string& view, std::string_view line) {
  if ((line.empty() || line[0] != '\0') && line.find('\n') == std::string_view::npos) {
    view.append(line) += '\n';
    return;
  }
  std::size_t n = line.size();
  char head[11];
  std::size_t k = 0;
  head[k++] = '\0';
  for (; n >= 0x80; n >>= 7) head[k++] = static_cast<char>((n & 0x7f) | 0x80);
  head[k++] = static_cast<char>(n);
  view.append(head, k).append(line);
}

std::vector<std::string> unpack_lines(const std::string& view) {
  std::vector<std::string> lines;
  const char* p = view.data();
  const char* const end = p + view.size();
  while (p < end) {
    if (*p != '\0') {
      const char* const line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!line_end) break;  // every plain line ends with its "\n"
      lines.emplace_back(p, line_end);
      p = line_end + 1;
      continue;
    }
    ++p;
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = static_cast<unsigned char>(*p++);
      n |= static_cast<std::size_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    lines.emplace_back(p, n);
    p += n;
  }
  return lines;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_s(&tm, &now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// ---- Plain pieces ------------------------------------------------------------------------

double overall_fraction(unsigned step, double f) {
  double before = 0;
  for (unsigned i = 0; i < step && i < kStepCount; ++i) before += kSteps[i].weight;
  const double own = step < kStepCount ? kSteps[step].weight * std::clamp(f, 0.0, 1.0) : 0;
  return (before + own) / 100.0;
}

bool progress_line(const std::string& line, unsigned& n, unsigned& m) {
  if (line.size() <= 3 || line[0] != '[') return false;
  unsigned a = 0, b = 0;
  if (std::sscanf(line.c_str(), "[%u/%u]", &a, &b) != 2 || b == 0) return false;
  n = a;
  m = b;
  return true;
}

bool error_line(const std::string& line) {
  // By hand, byte by byte: this runs for every output line, and the library's searches each
  // call out for a few bytes.
  const char* p = line.data();
  const std::size_t n = line.size();
  auto holds_at = [p, n](std::size_t at, const char* word) {
    for (std::size_t k = 0; word[k]; ++k)
      if (at + k >= n || p[at + k] != word[k]) return false;
    return true;
  };
  if (holds_at(0, "error") || holds_at(0, "FAILED")) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == ':' && holds_at(i, ": error:")) return true;
  return false;
}

bool failure_line(const std::string& line, const std::string& program) {
  const char* p = line.data();
  const std::size_t n = line.size();
  if (n >= 3 && p[0] == '-' && p[1] == '-' && p[2] == ' ') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto holds_at = [&](std::size_t at, const char* word) {
    for (std::size_t k = 0; word[k]; ++k)
      if (at + k >= n || lower(p[at + k]) != word[k]) return false;
    return true;
  };
  // One walk, by the first letter of each word, as this runs for every output line: a summary
  // ends it at once whatever came before, a word of failure is remembered. Most bytes begin
  // none of the words, and the table passes them by without the switch.
  bool word = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!kFailureWordStart[static_cast<unsigned char>(p[i])]) continue;
    switch (lower(p[i])) {
      case 'f':
        if (holds_at(i, "from previous errors")) return false;
        word = word || holds_at(i, "fail") || holds_at(i, "fatal");
        break;
      case 'e':
        word = word || holds_at(i, "error");
        break;
      case 'c':
        word = word || holds_at(i, "cannot") || holds_at(i, "can't");
        break;
      case 'u':
        word = word || holds_at(i, "unable");
        break;
      case 'd':
        word = word || holds_at(i, "denied");
        break;
      case 'n':
        word = word || holds_at(i, "not found") || holds_at(i, "no such");
        break;
      default:
        break;
    }
  }
  if (word) return true;
  // "tar.exe: ..." or "tar: ...": the tool reports a problem of its own.
  const std::string_view full(program);
  const std::string_view bare = full.size() > 4 && full.ends_with(".exe") ? full.substr(0, full.size() - 4) : full;
  for (const std::string_view name : {full, bare})
    if (!name.empty() && n > name.size() + 1 && p[name.size()] == ':' && p[name.size() + 1] == ' ' &&
        std::string_view(p, name.size()) == name)
      return true;
  return false;
}

std::string exit_text(const std::string& program, unsigned long code, const std::string& failed_line) {
  std::string text = program + " ended with code " + std::to_string(code);
  std::size_t from = 0;
  while (from < failed_line.size() && (failed_line[from] == ' ' || failed_line[from] == '\t')) ++from;
  if (from == failed_line.size()) return text;
  std::string quoted = failed_line.substr(from);
  if (quoted.size() > kQuotedLine) {
    std::size_t cut = kQuotedLine;
    while (cut > 0 && (static_cast<unsigned char>(quoted[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    quoted = quoted.substr(0, cut) + "...";
  }
  return text + ": " + quoted;
}

std::string command_text(const fs::path& exe, const std::vector<std::wstring>& args) {
  std::string text = narrow(exe.filename().wstring());
  for (const std::wstring& a : args) text.append(" ").append(narrow(a));
  return text;
}

bool cpu_supported(const CpuFacts& f) {
  if (f.max_leaf < 7) return false;
  const unsigned c = f.leaf1_ecx, b = f.leaf7_ebx;
  const bool sse42 = c & kCpuSse42, popcnt = c & kCpuPopcnt, fma = c & kCpuFma, avx = c & kCpuAvx;
  const bool bmi1 = b & kCpuBmi1, avx2 = b & kCpuAvx2, bmi2 = b & kCpuBmi2;
  // The processor's AVX is of use only when the system saves its registers on a task switch:
  // XCR0 tells, and may be read only when OSXSAVE says the system set it up.
  const bool os_avx = (c & kCpuOsxsave) && (f.xcr0 & kXcr0SseAvx) == kXcr0SseAvx;
  return sse42 && popcnt && fma && avx && os_avx && bmi1 && avx2 && bmi2;
}

CpuFacts cpu_facts() {
  CpuFacts f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  f.max_leaf = __get_cpuid_max(0, nullptr);
  if (f.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) f.leaf1_ecx = c;
  if (f.max_leaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) f.leaf7_ebx = b;
  if (f.leaf1_ecx & kCpuOsxsave) {  // without it XGETBV is an invalid instruction
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    f.xcr0 = (u64(hi) << 32) | lo;
  }
  return f;
}

bool cpu_supported() { return cpu_supported(cpu_facts()); }

std::vector<std::wstring> configure_args(const SetupConfig& c) {
  return {L"-S",
          forward(c.src),
          L"-B",
          forward(build_dir(c)),
          L"-G",
          L"Ninja",
          L"-DCMAKE_BUILD_TYPE=Release",
          L"-DCMAKE_C_COMPILER=clang",
          L"-DCMAKE_CXX_COMPILER=clang++",
          L"-DVKMR_GEN_DIR=" + forward(gen_dir(c) / L"ppu"),
          L"-DVKMR_SPU_GEN_DIR=" + forward(gen_dir(c) / L"spu")};
}

std::vector<std::wstring> build_args(const SetupConfig& c, const std::vector<std::wstring>& targets) {
  std::vector<std::wstring> args = {L"--build", forward(build_dir(c)), L"--target"};
  args.insert(args.end(), targets.begin(), targets.end());
  return args;
}

std::vector<std::wstring> import_args(const SetupConfig& c, const Found& found) {
  const fs::path modules = found.modules_dir;
  return {L"import",
          L"--disc",
          native(c.disc),
          L"--eboot",
          native(found.eboot_elf),
          L"--modules-dir",
          native(modules),
          L"--flash-file",
          native(modules / widen(vkx::inputs::kFlashAtrac.name)),
          L"--flash-mp3",
          native(modules / widen(vkx::inputs::kFlashMp3.name)),
          L"--out",
          native(prepared(c)),
          L"--flash-out",
          native(flash(c))};
}

fs::path unpack_folder(const SetupConfig& c, const Tool& tool) {
  return tool.into == "." ? tools_dir(c) : tools_dir(c) / vkx::path_of_utf8(tool.into);
}

fs::path staging_folder(const fs::path& archive) { return fs::path(archive.native() + L".unpack"); }

// Where unpacking holds a tool's check file back until the rest of the archive is in place.
static fs::path held_check(const fs::path& archive) { return fs::path(archive.native() + L".check"); }

std::string move_entries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(to, ec) && !is_folder_link(to)) {
    fs::create_directories(to.parent_path(), ec);
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    return "cannot move " + vkx::utf8_of(from) + " to " + vkx::utf8_of(to);
  }
  if (!is_dir(to) || is_folder_link(to)) return "cannot move " + vkx::utf8_of(from) + " into " + vkx::utf8_of(to);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return "cannot read " + vkx::utf8_of(from);
  for (const fs::path& e : entries) {
    const fs::path target = to / e.filename();
    if (is_dir(e) && !is_folder_link(e) && is_dir(target) && !is_folder_link(target)) {
      if (std::string why = move_entries(e, target); !why.empty()) return why;
      continue;
    }
    if ((fs::exists(target, ec) || is_folder_link(target)) && !remove_tree(target))
      return "cannot replace " + vkx::utf8_of(target);
    if (!MoveFileExW(e.c_str(), target.c_str(), 0))
      return "cannot move " + vkx::utf8_of(e) + " to " + vkx::utf8_of(target);
  }
  return {};
}

std::vector<std::wstring> recompile_args(const SetupConfig& c) {
  const fs::path p = prepared(c);
  std::vector<std::wstring> args = {L"emit", native(p / L"eboot.elf"), native(gen_dir(c) / L"ppu")};
  for (const char* m : vkx::inputs::kModules) {
    args.push_back(L"--module");
    args.push_back(native(p / L"lle" / (widen(m) + L".elf")));
  }
  args.push_back(L"--hooks");
  args.push_back(native(c.src / L"data" / L"ppu_hooks.txt"));
  args.push_back(L"--patches");
  args.push_back(native(c.src / L"data" / L"ppu_patches.txt"));
  return args;
}

// ---- The worker's state ------------------------------------------------------------------

Setup::Setup() {
  for (const StepInfo& s : kSteps) view_.steps.push_back({s.name, StepState::Waiting});
}

Setup::~Setup() {
  cancel();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mu_);
  log_ = FileHandle();
}

void Setup::start(const SetupConfig& c, Notify notify) {
  if (running_) return;
  if (worker_.joinable()) worker_.join();
  notify_ = std::move(notify);
  cancel_ = false;
  notified_ = false;
  runner_.reset();
  {
    std::lock_guard lock(mu_);
    for (StepView& s : view_.steps) s.state = StepState::Waiting;
    view_.fraction = 0;
    view_.status.clear();
    std::string().swap(view_lines_);
    view_.error.clear();
    view_.finished = view_.ok = view_.cancelled = view_.logged = false;
  }
  running_ = true;
  worker_ = std::thread(&Setup::run, this, c);
}

void Setup::wait() {
  if (worker_.joinable()) worker_.join();
}

void Setup::cancel() {
  cancel_ = true;
  runner_.cancel();
}

SetupView Setup::view(bool with_lines) {
  notified_ = false;  // before the copy: a change after it notifies again
  std::string lines;
  SetupView copy;
  {
    std::lock_guard lock(mu_);
    copy = view_;
    copy.running = running_;
    if (!with_lines) {
      view_lines_.clear();
      // The room stays for the lines to come, unless it grew large or the run has ended.
      if (view_lines_.capacity() > kViewRoomKept || !copy.running) std::string().swap(view_lines_);
    } else {
      lines.swap(view_lines_);
    }
  }
  copy.lines = unpack_lines(lines);  // outside the lock
  return copy;
}

void Setup::notify() {
  if (notified_.exchange(true)) return;
  if (!notify_ || !notify_()) notified_ = false;
}

void Setup::LineBatch::add(const std::string& line) {
  text.append(line) += '\n';
  if (!line.empty() && line[0] == '\0') plain = false;
}

void Setup::log(const std::string& line) {
  std::string view;
  add_view_line(view, line);
  add_to_log(vkx::redact_personal(line) + '\n', view);
}

void Setup::log_batch(LineBatch& batch) {
  // Redacted outside the lock (the patterns never change), all the lines in one walk: a tool's
  // line holds no line end of its own.
  batch.redacted.clear();
  vkx::redact_text(batch.text, batch.redacted);
  if (batch.plain) {
    add_to_log(batch.redacted, batch.text);  // the text is the lines in the view's form
  } else {
    std::string view;
    for (std::size_t at = 0; at < batch.text.size();) {
      const std::size_t line_end = batch.text.find('\n', at);
      add_view_line(view, std::string_view(batch.text).substr(at, line_end - at));
      at = line_end + 1;
    }
    add_to_log(batch.redacted, view);
  }
  batch.text.clear();
  batch.plain = true;
}

void Setup::add_to_log(const std::string& redacted, const std::string& view) {
  std::lock_guard lock(mu_);
  view_lines_ += view;
  if (!log_.valid()) return;
  DWORD written = 0;
  // Unbuffered: the lines are in the file once WriteFile returns. A log that missed a line
  // (a full disk) is not offered to the player as the place to read about the run.
  if (!WriteFile(log_.get(), redacted.data(), static_cast<DWORD>(redacted.size()), &written, nullptr) ||
      written != redacted.size())
    view_.logged = false;
}

void Setup::set_step(unsigned step, StepState state) {
  std::lock_guard lock(mu_);
  view_.steps[step].state = state;
  if (state != StepState::Running) return;
  step_ = step;
  view_.status = view_.steps[step].name;
  view_.fraction = overall_fraction(step, 0);
}

void Setup::set_fraction(double f) {
  std::lock_guard lock(mu_);
  view_.fraction = overall_fraction(step_, f);
}

void Setup::set_status(const std::string& text) {
  std::lock_guard lock(mu_);
  view_.status = text;
}

bool Setup::fail(const std::string& why) {
  // Never throws, also when memory ran out (an exception leaving the worker ends the launcher):
  // the log then goes without the line, and the view takes a text that needs no memory.
  try {
    log("ERROR: " + why);
  } catch (...) {
  }
  std::lock_guard lock(mu_);
  view_.steps[step_].state = StepState::Failed;
  try {
    view_.error = why;
  } catch (...) {
    view_.error = "Set up failed.";  // within the text's own room
  }
  view_.finished = true;
  view_.cancelled = cancel_;
  return false;
}

void Setup::finish_step(unsigned step, StepState state) {
  set_step(step, state);
  notify();
}

// ---- The run -----------------------------------------------------------------------------

void Setup::run(SetupConfig c) {
  bool ok = false;
  try {
    SetEnvironmentVariableW(L"VKMR_ALLOW_UNVERIFIED", L"1");
    std::error_code ec;
    fs::create_directories(c.data, ec);
    {
      std::lock_guard lock(mu_);
      log_ = FileHandle(CreateFileW((c.data / L"launcher.log").c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      view_.logged = log_.valid();
    }
    log("==== setup " + local_time_text() + " ====");
    path_prefix_ = tool_path_prefix(c);
    ok = steps(c);
  } catch (const std::bad_alloc&) {
    ok = fail(kOutOfMemory);  // made at start-up: passing it allocates nothing
  } catch (const std::exception& e) {
    ok = fail(error_text(e));  // nothing here throws by design; should it, the run fails with a reason
  }
  {
    std::lock_guard lock(mu_);
    view_.finished = true;
    view_.ok = ok;
    view_.cancelled = cancel_;
    if (ok) {
      view_.fraction = 1;
      view_.status = "Ready";
    } else if (cancel_) {
      view_.status = "Cancelled";
      view_.steps[step_].state = StepState::Failed;
    }
  }
  try {
    log(ok ? "setup finished" : cancel_ ? "setup cancelled" : "setup failed");
  } catch (...) {
  }
  {
    std::lock_guard lock(mu_);
    log_ = FileHandle();
  }
  running_ = false;
  // The last act: a notification that always goes out, whatever is pending.
  notified_ = false;
  notify();
}

bool Setup::steps(const SetupConfig& c) {
  step_ = kToolchain;
  if (!cpu_supported())
    return fail("This CPU lacks AVX2/FMA3/BMI2 (x86-64-v3). The port needs an Intel Haswell (2013) or "
                "AMD Excavator/Zen CPU or newer.");
  // A drive that gives no answer does not stop the run; a full one does.
  const u64 needed = space_needed(c);
  if (const std::optional<u64> free = free_space(c.data); free && *free < needed)
    return fail(vkx::strprintf("Not enough disk space in %s: %.1f GB needed, %.1f GB free.",
                               vkx::utf8_of(c.data).c_str(), needed / 1073741824.0, *free / 1073741824.0));
  if (!tool_step(c) || !tools_step(c)) return false;
  for (unsigned step : {kImport, kRecompile, kSpu})
    if (!record_step(c, step)) return false;
  return build_step(c) && shader_step(c);
}

bool Setup::exec(const fs::path& exe, const std::vector<std::wstring>& args, const SetupConfig& c) {
  const std::string line = command_text(exe, args);
  log("> " + line);
  last_error_.clear();
  std::string failed_line;  // the last output line that said what failed
  const std::string program = line.substr(0, line.find(' '));
  // The lines of what the Runner hands over at once (one read of the tool's output, or the
  // reads made while the lines before were logged) are logged, shown and notified together,
  // before it waits for more: a tool that floods its output costs one write of the log and at
  // most one notification per read, and no line waits while the tool is quiet.
  LineBatch lines;
  double fraction = -1;  // from the latest "[n/m]" line of those, if any
  const RunResult r = runner_.run(
      exe, args, c.data, path_prefix_,
      [&](const std::string& out) {
        unsigned n = 0, m = 0;
        if (progress_line(out, n, m)) fraction = double(n) / m;
        if (error_line(out))
          last_error_ = out;
        else if (failure_line(out, program))
          failed_line = out;
        lines.add(out);
      },
      [&] {
        if (lines.text.empty()) return;
        log_batch(lines);
        if (fraction >= 0) set_fraction(fraction);
        fraction = -1;
        notify();
      });
  if (r.cancelled || cancel_) return false;
  if (!r.started) {
    last_error_ = r.error;
    return false;
  }
  if (r.exit_code != 0) {
    if (last_error_.empty()) last_error_ = exit_text(program, r.exit_code, failed_line);
    return false;
  }
  return true;
}

bool Setup::tool_step(const SetupConfig& c) {
  set_step(kToolchain, StepState::Running);
  notify();
  const ToolList list = load_toolchain(c.src);  // every row checked before anything is fetched
  if (!list.error.empty()) return fail(list.error);
  const std::vector<Tool>& tools = list.tools;
  const std::size_t n = std::count_if(tools.begin(), tools.end(), [](const Tool& t) { return t.use == "build"; });
  bool fetched = false;
  std::size_t i = 0;
  for (const Tool& t : tools) {
    if (t.use != "build") continue;
    ++i;
    if (tool_installed(c, t)) continue;
    fetched = true;
    const fs::path archive = archive_path(c, t);
    FetchReport report;
    report.log = [this](const std::string& line) { log(line); };
    report.status = [this](const std::string& text) {
      set_status(text);
      notify();
    };
    report.progress = [&](double share) { set_fraction((double(i - 1) + share) / double(n)); };
    const Fetched fetched_now = fetch_archive(t, archive, report, cancel_);
    if (fetched_now.cancelled) return false;
    if (!fetched_now.error.empty()) return fail(fetched_now.error);
    set_status("Unpacking " + t.name);
    notify();
    if (!unpack(c, t, archive)) return fail("Unpacking " + t.name + " failed: " + last_error_);
    std::error_code ec;
    fs::remove(archive, ec);
  }
  finish_step(kToolchain, fetched ? StepState::Done : StepState::Skipped);
  return true;
}

bool Setup::unpack(const SetupConfig& c, const Tool& tool, const fs::path& archive) {
  // A tool counts as installed once its check file is there, so that file must never appear
  // before the rest of the archive is in place (a check folder appears in one rename of the
  // staging folder or of the archive's top folder): tar.exe unpacks beside the archive, what it
  // made moves into tools\ afterwards (a new top folder in one rename), and the check file,
  // held back beside the archive, moves last. A failed, cancelled or killed unpacking leaves at
  // most the staging folder and the held-back file, which the next attempt clears.
  const fs::path staging = staging_folder(archive), held = held_check(archive);
  const fs::path into = unpack_folder(c, tool), check = tools_dir(c) / vkx::path_of_utf8(tool.check);
  remove_tree(staging);
  DeleteFileW(held.c_str());
  std::error_code ec;
  fs::create_directories(staging, ec);
  bool ok = exec(system_tar(), {L"-xf", native(archive), L"-C", native(staging)}, c);
  if (ok) {
    // The check file's place in the archive, when the row puts it inside the unpack folder.
    const fs::path in_archive = check.lexically_relative(into);
    const fs::path staged = staging / in_archive;
    if (!in_archive.empty() && *in_archive.begin() != L".." && is_file(staged) &&
        !MoveFileExW(staged.c_str(), held.c_str(), 0))
      last_error_ = "cannot move " + vkx::utf8_of(staged) + " to " + vkx::utf8_of(held);
    else
      last_error_ = move_entries(staging, into);
    if (last_error_.empty() && is_file(held)) {
      fs::create_directories(check.parent_path(), ec);
      if (!MoveFileExW(held.c_str(), check.c_str(), MOVEFILE_REPLACE_EXISTING))
        last_error_ = "cannot move " + vkx::utf8_of(held) + " to " + vkx::utf8_of(check);
    }
    if (last_error_.empty() && !tool_installed(c, tool)) last_error_ = "the archive holds no " + tool.check;
    ok = last_error_.empty();
  }
  remove_tree(staging);
  DeleteFileW(held.c_str());
  return ok;
}

bool Setup::tools_step(const SetupConfig& c) {
  set_step(kTools, StepState::Running);
  notify();
  const fs::path cmake = cmake_exe(c);
  if (!exec(cmake, configure_args(c), c) ||
      !exec(cmake, build_args(c, {L"vkmr-prep", L"vkmr-recomp", L"vkmr-spurecomp"}), c))
    return fail("Building the preparation tools failed: " + last_error_);
  finish_step(kTools, StepState::Done);
  return true;
}

bool Setup::record_step(const SetupConfig& c, unsigned step) {
  if (step_current(c, step)) {
    finish_step(step, StepState::Skipped);
    return true;
  }
  set_step(step, StepState::Running);
  notify();
  const std::string sentence = step == kImport      ? "Importing the game files failed"
                               : step == kRecompile ? "Translating the game code failed"
                                                    : "Translating the SPU code failed";
  // The outputs are about to change: no record may vouch for them until the work succeeded,
  // or a run that fails here and a return to the earlier inputs would take them as current.
  if (!remove_record(c, step))
    return fail(sentence + ": cannot remove " + vkx::shown_utf8(record_file(c, step)));
  const std::string before = stamp(c, step);
  // The SPU record names the collected records as they were before the work: one the game
  // writes meanwhile is not translated now, and the next check sees it as new.
  const std::vector<std::string> collected = step == kSpu ? collected_names(c) : std::vector<std::string>();
  bool ok = false;
  switch (step) {
    case kImport: ok = exec(build_dir(c) / L"vkmr-prep.exe", import_args(c, find_files(c.disc, c.files)), c); break;
    case kRecompile: ok = exec(build_dir(c) / L"vkmr-recomp.exe", recompile_args(c), c); break;
    default: ok = spu_work(c, collected); break;
  }
  if (!ok) return cancel_ ? false : fail(sentence + ": " + last_error_);
  // A record that cannot be written only makes the step run again next time.
  write_record(c, step, step == kImport ? before : step == kSpu ? spu_stamp(c, collected) : stamp(c, step));
  finish_step(step, StepState::Done);
  return true;
}

bool Setup::spu_work(const SetupConfig& c, const std::vector<std::string>& collected) {
  const fs::path spu_gen = gen_dir(c) / L"spu";
  const fs::path cache = c.data / L"spu_cache";
  std::error_code ec;
  fs::create_directories(spu_gen, ec);
  // Never into a folder link: a spu_cache linked elsewhere loses the link, not what it points to.
  // Whatever stays would be translated with the new records, or written through the link.
  if (!remove_tree(cache)) {
    last_error_ = (is_folder_link(cache) ? "cannot remove the folder link " : "cannot empty ") + vkx::shown_utf8(cache);
    return false;
  }
  const fs::path manifest = c.src / L"data" / L"spu_manifest.txt";
  const bool has_manifest = is_file(manifest);
  if (has_manifest &&
      !exec(build_dir(c) / L"vkmr-prep.exe",
            {L"spu-records", L"--manifest", native(manifest), L"--out", native(cache), native(prepared(c))}, c))
    return false;
  fs::create_directories(cache, ec);
  std::size_t count = 0;
  for (const std::string& name : collected) {
    const fs::path target = cache / vkx::path_of_utf8(name);
    if (!fs::exists(target, ec)) CopyFileW((collected_dir(c) / vkx::path_of_utf8(name)).c_str(), target.c_str(), TRUE);
    ++count;
  }
  if (count != 0) log("SPU code the game recorded while played: " + std::to_string(count) + " records");
  if (!has_manifest && count == 0) return true;  // the game runs its SPU code in its interpreter
  return exec(build_dir(c) / L"vkmr-spurecomp.exe", {native(spu_gen), native(cache)}, c);
}

bool Setup::build_step(const SetupConfig& c) {
  set_step(kBuild, StepState::Running);
  notify();
  // The build rewrites the game: built.txt vouches for it again only once it succeeded.
  if (!remove_record(c, kBuild))
    return fail("Building the game failed: cannot remove " + vkx::shown_utf8(record_file(c, kBuild)));
  const fs::path cmake = cmake_exe(c);
  if (!exec(cmake, configure_args(c), c) || !exec(cmake, build_args(c, {L"vkmr"}), c))
    return cancel_ ? false : fail("Building the game failed: " + last_error_);
  if (!write_record(c, kBuild, built_stamp(c)))
    return fail("Building the game failed: cannot write " + vkx::shown_utf8(record_file(c, kBuild)));
  finish_step(kBuild, StepState::Done);
  return true;
}

bool Setup::shader_step(const SetupConfig& c) {
  set_step(kShaders, StepState::Running);
  notify();
  const fs::path manifest = c.src / L"data" / L"shader_manifest.txt";
  if (is_file(manifest) &&
      !exec(game_exe(c),
            {L"--data", native(c.data), L"--disc", native(c.disc), L"--flash", native(flash(c)), L"--warm-shaders",
             L"--shader-manifest", native(manifest), L"--keep-runs", L"10"},
            c))
    return cancel_ ? false : fail("Compiling the shaders failed: " + last_error_);
  finish_step(kShaders, StepState::Done);
  return true;
}

}  // namespace launcher
