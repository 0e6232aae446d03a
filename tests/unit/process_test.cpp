// Running tools: the command line, the environment, line cutting, and the Runner on the testbed's
// scriptable line-tool.exe (printing lines, stopping without a line end, leaving a grandchild
// behind that holds the output, running long, printing many lines fast).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "setup/process.h"
#include "setup/setup.h"
#include "setup/worker.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace std::string_literals;

namespace {
// Allocations this thread refuses, as when memory has run out: that many more, or every one
// while negative. For the test of a run whose memory runs out; 0 everywhere else.
thread_local int t_refused_allocations = 0;
}  // namespace

// The unit tests' allocation: the standard one, unless the thread is to refuse it. (The other
// forms of new and every delete of the standard library come down to this and to free.)
void* operator new(std::size_t size) {
  if (t_refused_allocations != 0) {
    if (t_refused_allocations > 0) --t_refused_allocations;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

namespace {

fs::path line_tool() { return testbed::from_build(VKMR_LINE_TOOL_EXE); }

// Lines a run delivered, collected under a lock so another thread can watch them arrive.
struct Lines {
  std::mutex m;
  std::vector<std::string> lines;
  LineSink sink() {
    return [this](const std::string& l) {
      std::lock_guard<std::mutex> lock(m);
      lines.push_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(m);
    return lines;
  }
  // The number after "<word> " in the first line that starts so; 0 when there is none yet.
  DWORD number_after(const std::string& word) {
    for (const std::string& l : get())
      if (l.rfind(word + " ", 0) == 0) return static_cast<DWORD>(std::stoul(l.substr(word.size() + 1)));
    return 0;
  }
};

RunResult run_tool(Runner& r, const std::vector<std::wstring>& args, Lines& out,
                   const std::wstring& prefix = {}, const fs::path& cwd = {}) {
  return r.run(line_tool(), args, cwd, prefix, out.sink());
}

// Polls until `ready` holds or 10 s have passed.
template <typename F>
bool wait_for(F ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(10);
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::vector<std::string> split_all(const std::vector<std::string>& chunks) {
  LineSplitter s;
  std::vector<std::string> out;
  const LineSink sink = [&](const std::string& l) { out.push_back(l); };
  for (const std::string& c : chunks) s.feed(c.data(), c.size(), sink);
  s.finish(sink);
  return out;
}

// The environment variable as it is, or nothing.
struct SavedVar {
  std::wstring name;
  bool had = false;
  std::wstring value;
  explicit SavedVar(const wchar_t* n) : name(n) {
    wchar_t buf[32768];
    const DWORD got = GetEnvironmentVariableW(n, buf, 32768);
    had = got > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    value.assign(buf, got < 32768 ? got : 0);
  }
  void restore() const { SetEnvironmentVariableW(name.c_str(), had ? value.c_str() : nullptr); }
};

}  // namespace

// ---- quote_arg ---------------------------------------------------------------------------------

TEST(QuoteArg, Table) {
  struct Row {
    std::wstring arg, quoted;
  } rows[] = {
      {L"-DCMAKE_BUILD_TYPE=Release", L"-DCMAKE_BUILD_TYPE=Release"},
      {L"C:\\Program Files\\x", L"\"C:\\Program Files\\x\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"", L"\"\""},
      {L"tab\there", L"\"tab\there\""},
      {L"back\\slash\\", L"back\\slash\\"},  // no blank, no quote: as it is
      {L"x\\\\\"y", L"\"x\\\\\\\\\\\"y\""},  // two backslashes before a quote become five
  };
  for (const Row& r : rows) EXPECT_EQ(quote_arg(r.arg), r.quoted) << narrow(r.arg);
}

// Windows' own splitter gives every argument back, whatever it holds.
TEST(QuoteArg, SplitBackByWindows) {
  const std::vector<std::wstring> args = {L"plain", L"", L"two words", L"end\\", L"end space\\",
                                          L"q\"uote", L"\\\"", L"\\\\\"\\\\", L"\"", L"\t", L"ünï cødé"};
  const std::wstring line = command_line(L"C:\\tools\\some tool.exe", args);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
  EXPECT_STREQ(argv[0], L"C:\\tools\\some tool.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(argv[i + 1], args[i]) << i;
  LocalFree(argv);
}

// ---- The environment block ---------------------------------------------------------------------

TEST(EnvironmentWithPrefix, Cases) {
  struct Row {
    const char* what;
    std::wstring block, prefix, expect;
  } rows[] = {
      {"an empty prefix copies the block", L"=C:=C:\\x\0A=1\0Path=C:\\w\0\0"s, L"",
       L"=C:=C:\\x\0A=1\0Path=C:\\w\0\0"s},
      {"PATH gets the prefix in front", L"A=1\0PATH=C:\\w\0B=2\0\0"s, L"D:\\t\\bin;D:\\n",
       L"A=1\0PATH=D:\\t\\bin;D:\\n;C:\\w\0B=2\0\0"s},
      {"other letter case: matched, written upper case", L"Path=C:\\w\0\0"s, L"D:\\t",
       L"PATH=D:\\t;C:\\w\0\0"s},
      {"every PATH entry", L"path=1\0X=2\0PATH=3\0\0"s, L"P", L"PATH=P;1\0X=2\0PATH=P;3\0\0"s},
      {"no PATH: one added last", L"A=1\0PATHEXT=.EXE\0\0"s, L"D:\\t",
       L"A=1\0PATHEXT=.EXE\0PATH=D:\\t\0\0"s},
      {"an empty PATH value", L"PATH=\0\0"s, L"D:\\t", L"PATH=D:\\t;\0\0"s},
      {"no entries at all", L"\0"s, L"D:\\t", L"PATH=D:\\t\0\0"s},
      {"no entries, no prefix", L"\0"s, L"", L"\0\0"s},
  };
  for (const Row& r : rows) EXPECT_EQ(environment_with_prefix(r.block, r.prefix), r.expect) << r.what;
}

// ---- Cutting lines -----------------------------------------------------------------------------

TEST(LineSplitter, LineEnds) {
  struct Row {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } rows[] = {
      {{"a\r\nb\n\rc\rd\ne"}, {"a", "b", "c", "d", "e"}},
      {{"a\r", "\nb"}, {"a", "b"}},                      // "\r\n" split between chunks
      {{"\n\n\r\r\n"}, {}},                              // blank lines are never delivered
      {{"50%\r", "75%\r", "100%\n"}, {"50%", "75%", "100%"}},  // a line redrawn with "\r"
      {{"no end"}, {"no end"}},                          // the rest comes at the end
      {{"par", "t", "ial\nrest"}, {"partial", "rest"}},
      {{"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},          // UTF-8 bytes pass unchanged
      {{std::string("nul\0byte\n", 9)}, {std::string("nul\0byte", 8)}},
      {{}, {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(split_all(r.chunks), r.lines);
    // The same bytes one at a time.
    std::string all;
    for (const std::string& c : r.chunks) all += c;
    std::vector<std::string> bytes;
    for (char c : all) bytes.emplace_back(1, c);
    EXPECT_EQ(split_all(bytes), r.lines);
  }
}

TEST(LineSplitter, AnOverlongLineKeepsItsFirst64KiB) {
  const std::size_t keep = LineSplitter::kLineKept;
  const std::string big(keep + 5000, 'a');
  struct Row {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } rows[] = {
      {"in one chunk", {big + "\nnext\n"}, {std::string(keep, 'a'), "next"}},
      {"pending across chunks", {"b", big, "c\rnext"}, {"b" + std::string(keep - 1, 'a'), "next"}},
      {"exactly the limit", {std::string(keep, 'd') + "\n"}, {std::string(keep, 'd')}},
      {"cut at the end", {big}, {std::string(keep, 'a')}},
  };
  for (const Row& r : rows) EXPECT_EQ(split_all(r.chunks), r.lines) << r.what;
  // A line that never ends, fed 4 KiB at a time, never holds more than the limit.
  LineSplitter s;
  std::size_t delivered = 0;
  const LineSink sink = [&](const std::string& l) { delivered = l.size(); };
  const std::string chunk(4096, 'z');
  for (int i = 0; i < 25000; ++i) s.feed(chunk.data(), chunk.size(), sink);  // 100 MB
  s.finish(sink);
  EXPECT_EQ(delivered, keep);
}

TEST(LineSplitter, LastLineOnlyAtFinish) {
  LineSplitter s;
  std::vector<std::string> out;
  const LineSink sink = [&](const std::string& l) { out.push_back(l); };
  s.feed("one\ntw", 6, sink);
  EXPECT_EQ(out, std::vector<std::string>{"one"});
  s.finish(sink);
  EXPECT_EQ(out, (std::vector<std::string>{"one", "tw"}));
  s.finish(sink);  // nothing pending any more
  EXPECT_EQ(out.size(), 2u);
}

// The last lines of a file, read from at most its last bytes: the line the read cuts is left
// out, a file without a line end gives its whole text, a missing file nothing.
TEST(TailLines, LastLinesOfTheLastBytes) {
  testbed::TempDir tmp("vkmr-tail");
  const fs::path log = tmp / "log.txt";
  testbed::write_string(log, "first\r\nsecond\nthird\nfourth");
  struct Row {
    std::uint64_t bytes;
    std::size_t count;
    std::vector<std::string> lines;
  } rows[] = {
      {1000, 10, {"first", "second", "third", "fourth"}},
      {1000, 2, {"third", "fourth"}},
      {16, 10, {"third", "fourth"}},  // the read begins inside "second"
      {3, 10, {}},
  };
  for (const Row& r : rows) EXPECT_EQ(tail_lines(log, r.bytes, r.count), r.lines) << r.bytes << " " << r.count;
  testbed::write_string(tmp / "one.txt", "no line end");
  EXPECT_EQ(tail_lines(tmp / "one.txt", 100, 5), std::vector<std::string>{"no line end"});
  EXPECT_TRUE(tail_lines(tmp / "missing.txt", 100, 5).empty());
}

// ---- Runner ------------------------------------------------------------------------------------

TEST(Runner, DeliversLinesOfBothStreamsInOrder) {
  Runner r;
  Lines out;
  const RunResult res = run_tool(r, {L"print", L"a\\r\\nb\\n\\rc\\rd\\n\\n", L"error", L"err one\\n",
                                     L"print", L"\\xc3\\xbc last without end"},
                                 out);
  EXPECT_TRUE(res.started);
  EXPECT_FALSE(res.cancelled);
  EXPECT_EQ(res.exit_code, 0u);
  EXPECT_EQ(res.error, "");
  EXPECT_EQ(out.get(), (std::vector<std::string>{"a", "b", "c", "d", "err one", "\xc3\xbc last without end"}));
}

// on_read follows the lines of each read, before the next read waits: a line is never held
// back while the tool is quiet; the last one, without an end, comes before the final call.
TEST(Runner, OnReadFollowsEachReadsLines) {
  Runner r;
  std::vector<std::string> events;
  const RunResult res = r.run(
      line_tool(), {L"print", L"a\\n", L"sleep", L"300", L"print", L"b\\nc"}, {}, {},
      [&](const std::string& l) { events.push_back("line " + l); }, [&] { events.push_back("read"); });
  EXPECT_EQ(res.exit_code, 0u);
  EXPECT_EQ(events, (std::vector<std::string>{"line a", "read", "line b", "read", "line c", "read"}));
}

TEST(Runner, ArgumentsArriveAsGiven) {
  Runner r;
  Lines out;
  const std::vector<std::wstring> args = {L"", L"two words", L"end\\", L"q\"uote", L"a\\\"b", L"ünï"};
  std::vector<std::wstring> cmd = {L"args"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  ASSERT_TRUE(run_tool(r, cmd, out).started);
  std::vector<std::string> expect;
  for (const std::wstring& a : args) expect.push_back(std::string("[").append(narrow(a)).append("]"));
  EXPECT_EQ(out.get(), expect);
}

TEST(Runner, ExitCodeWorkingFolderAndInput) {
  testbed::TempDir dir("vkmr-runner");
  Runner r;
  Lines out;
  const RunResult res = run_tool(r, {L"cwd", L"stdin", L"exit", L"3221225477"}, out, {}, dir.path());
  EXPECT_TRUE(res.started);
  EXPECT_EQ(res.exit_code, 3221225477u);  // as unsigned as Windows gives it
  ASSERT_EQ(out.get().size(), 2u);
  EXPECT_EQ(fs::path(widen(out.get()[0])), dir.path());
  EXPECT_EQ(out.get()[1], "stdin 0");  // standard input is NUL: at its end at once
}

// A line that never ends keeps its first 64 KiB, however much the tool writes: the rest is
// dropped up to the line's end, and the lines after it arrive whole.
TEST(Runner, LongLineWithoutEnd) {
  Runner r;
  Lines out;
  ASSERT_TRUE(run_tool(r, {L"print", L"first\\n", L"long", L"100000"}, out).started);
  ASSERT_EQ(out.get().size(), 2u);
  EXPECT_EQ(out.get()[1], std::string(LineSplitter::kLineKept, 'x'));

  Lines more;
  ASSERT_EQ(run_tool(r, {L"long", L"40000000", L"print", L"\\nnext\\n", L"long", L"70000"}, more).exit_code, 0u);
  const std::vector<std::string> lines = more.get();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), LineSplitter::kLineKept);
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(lines[2], std::string(LineSplitter::kLineKept, 'x'));
}

TEST(Runner, ManyLinesFast) {
  Runner r;
  Lines out;
  ASSERT_EQ(run_tool(r, {L"lines", L"200000"}, out).exit_code, 0u);
  const std::vector<std::string> lines = out.get();
  ASSERT_EQ(lines.size(), 200000u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] != "line " + std::to_string(i + 1)) FAIL() << "line " << i << ": " << lines[i];
}

// A caller that takes its time over a line does not hold the tool up: the output goes on being
// read meanwhile (up to 64 KiB), so a tool that writes 40 KB at once and ends can end while the
// caller is still at its first line. The lines that came meanwhile follow in order, the reads
// that came together handed over together.
TEST(Runner, ASlowCallerDoesNotHoldUpTheTool) {
  Runner r;
  std::vector<std::string> lines;
  int reads = 0;
  bool ended_meanwhile = false;
  const RunResult res = r.run(
      line_tool(), {L"pid", L"lines", L"4000"}, {}, {},
      [&](const std::string& l) {
        if (lines.empty() && l.rfind("pid ", 0) == 0) {
          launcher::Handle tool(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(l.substr(4)))));
          ended_meanwhile = tool && WaitForSingleObject(tool.get(), 20000) == WAIT_OBJECT_0;
        }
        lines.push_back(l);
      },
      [&] { ++reads; });
  EXPECT_TRUE(ended_meanwhile) << "the tool waited for the caller's first line";
  EXPECT_EQ(res.exit_code, 0u);
  ASSERT_EQ(lines.size(), 4001u);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i] != "line " + std::to_string(i)) FAIL() << "line " << i << ": " << lines[i];
  // The pid line's read, then the 40 KB that came while the caller waited, and the end.
  EXPECT_LE(reads, 4) << "reads that came together are handed over together";
}

// A line callback that throws ends the handing over: the rest of the output is read and
// dropped until the tool ends, and the exception comes out of run. The Runner serves the next
// run as before.
TEST(Runner, ACallbackThatThrowsEndsTheRun) {
  Runner r;
  int calls = 0;
  EXPECT_THROW(r.run(line_tool(), {L"print", L"first\\n", L"lines", L"100000", L"exit", L"7"}, {}, {},
                     [&](const std::string&) {
                       ++calls;
                       throw std::runtime_error("no room");
                     }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  Lines out;
  const RunResult res = run_tool(r, {L"print", L"again\\n"}, out);
  EXPECT_EQ(res.exit_code, 0u);
  EXPECT_EQ(out.get(), std::vector<std::string>{"again"});
}

// What a failed start says: the error Windows gives for the same start.
TEST(Runner, CannotStart) {
  testbed::TempDir dir("vkmr-runner");
  struct Row {
    fs::path exe, cwd;
  } rows[] = {
      {dir / "missing.exe", {}},
      {line_tool(), dir / "no such folder"},
  };
  for (const Row& row : rows) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = quote_arg(row.exe.wstring());
    ASSERT_FALSE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                row.cwd.empty() ? nullptr : row.cwd.c_str(), &si, &pi));
    const DWORD err = GetLastError();

    Runner r;
    Lines out;
    const RunResult res = r.run(row.exe, {}, row.cwd, L"", out.sink());
    EXPECT_FALSE(res.started);
    EXPECT_FALSE(res.cancelled);
    EXPECT_EQ(res.error, "cannot start " + narrow(row.exe.filename().wstring()) + " (error " +
                             std::to_string(err) + ")");
    EXPECT_TRUE(out.get().empty());
  }
}

TEST(Runner, PathPrefix) {
  const SavedVar path(L"PATH");
  ASSERT_TRUE(path.had);
  struct Restore {
    const SavedVar& v;
    ~Restore() { v.restore(); }
  } restore{path};
  Runner r;
  const std::wstring prefix = L"C:\\vkmr tools\\bin;C:\\vkmr tools\\ninja";
  auto path_lines = [&](const std::wstring& p) {
    Lines out;
    EXPECT_EQ(run_tool(r, {L"path"}, out, p).exit_code, 0u);
    return out.get();
  };
  const std::string old = narrow(path.value);

  EXPECT_EQ(path_lines(L""), std::vector<std::string>{"PATH=" + old});
  EXPECT_EQ(path_lines(prefix), std::vector<std::string>{"PATH=" + narrow(prefix) + ";" + old});

  // Named "Path": left as it is without a prefix, matched and renamed with one.
  SetEnvironmentVariableW(L"PATH", nullptr);
  SetEnvironmentVariableW(L"Path", path.value.c_str());
  EXPECT_EQ(path_lines(L""), std::vector<std::string>{"Path=" + old});
  EXPECT_EQ(path_lines(prefix), std::vector<std::string>{"PATH=" + narrow(prefix) + ";" + old});

  // No PATH at all: the prefix alone.
  SetEnvironmentVariableW(L"Path", nullptr);
  EXPECT_EQ(path_lines(prefix), std::vector<std::string>{"PATH=" + narrow(prefix)});
}

// A grandchild that inherited the output keeps the run reading until it ends.
TEST(Runner, WaitsForGrandchildHoldingTheOutput) {
  Runner r;
  Lines out;
  const RunResult res = run_tool(r, {L"child", L"1500", L"print", L"tool done\\n"}, out);
  EXPECT_TRUE(res.started);
  EXPECT_EQ(res.exit_code, 0u);
  const std::vector<std::string> lines = out.get();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("grandchild ", 0), 0u);
  EXPECT_EQ(lines[1], "tool done");
  EXPECT_EQ(lines[2], "grandchild done");  // written 1.5 s after the tool ended
}

// Cancel ends the tool and the grandchild holding its output, from another thread.
TEST(Runner, CancelEndsTheWholeTree) {
  Runner r;
  Lines out;
  RunResult res;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    res = run_tool(r, {L"pid", L"child", L"60000", L"sleep", L"60000"}, out);
    returned = true;
  });
  ASSERT_TRUE(wait_for([&] { return out.number_after("grandchild") != 0; })) << "no grandchild started";
  launcher::Handle tool(OpenProcess(SYNCHRONIZE, FALSE, out.number_after("pid")));
  launcher::Handle grandchild(OpenProcess(SYNCHRONIZE, FALSE, out.number_after("grandchild")));
  ASSERT_TRUE(tool && grandchild);
  EXPECT_FALSE(returned);

  const auto t = std::chrono::steady_clock::now();
  r.cancel();
  worker.join();
  const double run_end = seconds_since(t);
  // Both were to sleep a minute: ending within seconds means the cancel ended them.
  EXPECT_EQ(WaitForSingleObject(tool.get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(grandchild.get(), 5000), WAIT_OBJECT_0);
  EXPECT_LT(run_end, 5.0);
  std::printf("cancel to the run's return: %.3f s\n", run_end);
  EXPECT_TRUE(res.started);
  EXPECT_TRUE(res.cancelled);
  EXPECT_EQ(res.exit_code, 1u);
  EXPECT_TRUE(r.cancelled());
}

TEST(Runner, RunAfterCancelStartsNothingUntilReset) {
  Runner r;
  r.cancel();
  r.cancel();  // any number of times
  Lines out;
  RunResult res = run_tool(r, {L"print", L"hello\\n"}, out);
  EXPECT_FALSE(res.started);
  EXPECT_TRUE(res.cancelled);
  EXPECT_EQ(res.error, "");
  EXPECT_TRUE(out.get().empty());

  r.reset();
  EXPECT_FALSE(r.cancelled());
  res = run_tool(r, {L"print", L"hello\\n", L"exit", L"4"}, out);
  EXPECT_TRUE(res.started);
  EXPECT_FALSE(res.cancelled);
  EXPECT_EQ(res.exit_code, 4u);
  EXPECT_EQ(out.get(), std::vector<std::string>{"hello"});

  // The same job serves the next runs: a cancel still ends what they start.
  Lines more;
  std::thread worker([&] { res = run_tool(r, {L"pid", L"sleep", L"60000"}, more); });
  ASSERT_TRUE(wait_for([&] { return more.number_after("pid") != 0; }));
  r.cancel();
  worker.join();
  EXPECT_TRUE(res.cancelled);
  EXPECT_EQ(res.exit_code, 1u);
}

// A run that lasts past its limit ends with everything its tool started, and says so; the
// Runner then serves the next run.
TEST(Runner, ALimitEndsTheWholeTree) {
  Runner r;
  Lines out;
  const RunResult res =
      r.run(line_tool(), {L"pid", L"child", L"60000", L"sleep", L"60000"}, {}, {}, out.sink(), {},
            std::chrono::milliseconds(1500));
  EXPECT_TRUE(res.started);
  EXPECT_TRUE(res.timed_out);
  EXPECT_FALSE(res.cancelled);
  EXPECT_EQ(res.exit_code, 1u);
  launcher::Handle grandchild(OpenProcess(SYNCHRONIZE, FALSE, out.number_after("grandchild")));
  ASSERT_TRUE(grandchild);
  EXPECT_EQ(WaitForSingleObject(grandchild.get(), 5000), WAIT_OBJECT_0);

  Lines again;
  const RunResult next = r.run(line_tool(), {L"print", L"again\\n"}, {}, {}, again.sink(), {},
                               std::chrono::milliseconds(20000));
  EXPECT_FALSE(next.timed_out);
  EXPECT_EQ(next.exit_code, 0u);
  EXPECT_EQ(again.get(), std::vector<std::string>{"again"});
}

// end_job ends every process of a job, also one a child started, and they are gone when it
// returns.
TEST(Job, EndJobEndsEveryProcessAndWaitsForThem) {
  const launcher::Handle job = make_job();
  ASSERT_TRUE(job);
  EXPECT_TRUE(end_job(job.get(), std::chrono::milliseconds(0))) << "an empty job";
  testbed::TempDir dir("vkmr-job");
  const fs::path out = dir / "out.txt";
  const launcher::FileHandle file(CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                                              nullptr));
  ASSERT_TRUE(file.valid());
  ChildStart start;
  start.command_line = command_line(line_tool().wstring(), {L"child", L"60000", L"sleep", L"60000"});
  start.flags = CREATE_NO_WINDOW;
  start.std_input = start.std_output = start.std_error = file.get();
  start.job = job.get();
  const Child child = start_child(start);
  ASSERT_TRUE(child.process) << child.error;
  DWORD grandchild = 0;
  ASSERT_TRUE(wait_for([&] {
    const std::string text = testbed::read_shared(out);
    if (text.rfind("grandchild ", 0) == 0) grandchild = static_cast<DWORD>(std::stoul(text.substr(11)));
    return grandchild != 0;
  }));
  const launcher::Handle other(OpenProcess(SYNCHRONIZE, FALSE, grandchild));
  ASSERT_TRUE(other);
  EXPECT_TRUE(end_job(job.get(), std::chrono::milliseconds(5000)));
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(other.get(), 0), WAIT_OBJECT_0);
}

// A child gets its pipe and NUL and nothing else the launcher has open, inheritable or not: a
// file the window holds open while a tool runs is not open in the tool, and once the window
// closes it the file can be replaced while the tool runs on. So for the Runner's tools and for
// a start without standard handles (the game, RPCS3).
TEST(Runner, AChildHoldsNoneOfTheLaunchersHandles) {
  testbed::TempDir dir("vkmr-inherit");
  struct Way {
    const char* what;
    std::function<void(Lines&, std::atomic<DWORD>&)> run;  // runs the tool's "pid sleep" to its end
  };
  Runner r;
  const Way ways[] = {
      {"the Runner",
       [&](Lines& out, std::atomic<DWORD>&) { run_tool(r, {L"pid", L"sleep", L"2000"}, out); }},
      {"start_child",
       [&](Lines&, std::atomic<DWORD>& pid) {
         ChildStart start;
         start.application = line_tool().wstring();
         start.command_line = command_line(line_tool().wstring(), {L"sleep", L"2000"});
         start.flags = CREATE_NO_WINDOW;
         Child c = start_child(start);
         pid = c.pid;
         if (c.process) WaitForSingleObject(c.process.get(), 20000);
       }},
  };
  int n = 0;
  for (const Way& way : ways) {
    const fs::path file = dir / ("settings" + std::to_string(++n) + ".ini");
    testbed::write_string(file, "old");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    launcher::FileHandle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    if (n == 1) {
      Lines out;
      run_tool(r, {L"holds", std::to_wstring(reinterpret_cast<ULONG_PTR>(held.get()))}, out);
      EXPECT_EQ(out.get(), std::vector<std::string>{"holds nothing"}) << way.what;
    }
    Lines out;
    std::atomic<DWORD> pid{0};
    std::thread tool([&] { way.run(out, pid); });
    ASSERT_TRUE(wait_for([&] { return out.number_after("pid") != 0 || pid != 0; })) << way.what;
    held = launcher::FileHandle();
    testbed::write_string(dir / "settings.ini.tmp", "new");
    const BOOL replaced = MoveFileExW((dir / "settings.ini.tmp").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    const DWORD why = GetLastError();
    launcher::Handle still(OpenProcess(SYNCHRONIZE, FALSE, pid != 0 ? pid.load() : out.number_after("pid")));
    const bool running = still && WaitForSingleObject(still.get(), 0) == WAIT_TIMEOUT;
    tool.join();
    EXPECT_TRUE(running) << way.what << ": the tool was to run while the file was replaced";
    EXPECT_TRUE(replaced) << way.what << ": error " << why;
  }
}

// A process the tool left behind, holding nothing of its output, belongs to the job: it ends
// when the Runner goes.
TEST(Runner, KillOnCloseEndsWhatIsLeft) {
  launcher::Handle left;
  {
    Runner r;
    Lines out;
    const RunResult res = run_tool(r, {L"detach", L"60000"}, out);
    ASSERT_TRUE(res.started);
    EXPECT_EQ(res.exit_code, 0u);
    const DWORD pid = out.number_after("grandchild");
    ASSERT_NE(pid, 0u);
    left = launcher::Handle(OpenProcess(SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(left);
    EXPECT_EQ(WaitForSingleObject(left.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_EQ(WaitForSingleObject(left.get(), 5000), WAIT_OBJECT_0);
}

// A cancel that comes while the run is still creating the process (Wine takes tens of
// milliseconds there) must end it too, not leave it to run its minute.
TEST(Runner, CancelWhileStarting) {
  for (DWORD delay : {0u, 1u, 3u, 6u, 10u, 20u, 40u}) {
    Runner r;
    Lines out;
    RunResult res;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      res = run_tool(r, {L"sleep", L"60000"}, out);
      returned = true;
    });
    Sleep(delay);
    r.cancel();
    const bool ended = wait_for([&] { return returned.load(); });
    if (!ended) r.cancel();  // the tool got past the cancel: end it for the next case
    worker.join();
    EXPECT_TRUE(ended) << "a cancel " << delay << " ms after the start was lost";
    EXPECT_TRUE(res.cancelled);
  }
}

// ---- Memory running out in a run -------------------------------------------------------------

// When memory runs out in a Set up run, the run ends as failed and its failure path does not
// throw again (an exception leaving the worker would end the launcher): with no memory at all
// from the first step's start to the run's last notification, the run still ends, with a text
// that needs no memory of its own.
TEST(SetupOutOfMemory, TheRunFailsAndTheLauncherGoesOn) {
  testbed::TempDir tmp("vkmr-memory");
  const SetupConfig config{tmp / "src", tmp / "data", {}, {}};
  fs::create_directories(config.src);
  launcher::Setup setup;
  std::atomic<int> calls{0};
  // On the worker thread: the first notification comes as the first step starts, the last
  // once the run has ended.
  setup.start(config, [&] {
    t_refused_allocations = calls.fetch_add(1) == 0 ? -1 : 0;
    return true;
  });
  setup.wait();
  const SetupView v = setup.view(false);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(v.finished);
  EXPECT_FALSE(v.ok);
  EXPECT_FALSE(v.cancelled);
  EXPECT_EQ(v.error, "Set up failed.");
}
