#include "setup/process.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

namespace {

// One read of a tool's output. Under Wine a read is a trip to the server: 64 KiB a read drains
// a flooding tool three times faster than 4 KiB.
constexpr DWORD kReadChunk = 64 * 1024;
// Output read but not yet cut into lines, at most about this much: the reader waits for room.
constexpr std::size_t kQueued = 4 * kReadChunk;
// The reading thread's stack reservation.
constexpr SIZE_T kReaderStack = 64 * 1024;

// The tool's output on its way from the reader thread to the caller of run. The reader appends
// what each read gave; the caller takes everything that has come at once, so a tool that
// writes faster than its lines are handed over is read without waiting for them, and the
// lines that came meanwhile are handed over together. Both texts keep room for kQueued and a
// read, and the reader's buffer is made with the queue, so the reader never allocates.
class OutputQueue {
 public:
  OutputQueue() {
    bytes_.reserve(kQueued + kReadChunk);
    taken_.reserve(kQueued + kReadChunk);
    chunk_.resize(kReadChunk);
  }

  // Reader thread: reads until the output is closed (every holder of the write end gone, or
  // a failed read); then marks the end.
  void read_all(HANDLE rd) noexcept {
    char* const buf = chunk_.data();
    DWORD got = 0;
    while (ReadFile(rd, buf, kReadChunk, &got, nullptr) && got > 0) {
      AcquireSRWLockExclusive(&lock_);
      while (bytes_.size() >= kQueued && !discard_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
      if (!discard_) bytes_.append(buf, got);
      ReleaseSRWLockExclusive(&lock_);
      WakeAllConditionVariable(&changed_);
    }
    AcquireSRWLockExclusive(&lock_);
    ended_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }

  // Caller: waits for output or its end; everything that has come, which stays valid until the
  // next call. Empty once the output has ended and all of it was taken.
  const std::string& take() {
    taken_.clear();
    AcquireSRWLockExclusive(&lock_);
    while (bytes_.empty() && !ended_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    taken_.swap(bytes_);
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
    return taken_;
  }

  // Caller: takes nothing more; the reader reads on to the end without keeping anything.
  void discard() {
    AcquireSRWLockExclusive(&lock_);
    discard_ = true;
    bytes_.clear();
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::string bytes_;     // read, not yet taken
  std::string taken_;     // what the caller took last
  std::string chunk_;     // the reader's buffer of one read
  bool ended_ = false;    // the reader has seen the output's end
  bool discard_ = false;  // the caller takes no more
};

// Reads the output to its end on this thread, handing over each read's lines.
void read_here(HANDLE rd, LineSplitter& lines, const LineSink& on_line, const std::function<void()>& on_read) {
  std::string buf(kReadChunk, '\0');  // not on the stack: the caller's thread may have a small one
  DWORD got = 0;
  while (ReadFile(rd, buf.data(), kReadChunk, &got, nullptr) && got > 0) {
    lines.feed(buf.data(), got, on_line);
    if (on_read) on_read();
  }
}

// Reads the output to its end on a thread of its own while this thread cuts and hands over
// the lines of what came before: the tool's writes do not wait for the caller's work on its
// lines. Returns once the output has ended. When on_line or on_read throws, the rest of the
// output is read and dropped until it ends, then the exception goes on. False, having read
// nothing, when no thread could be started.
bool read_beside(HANDLE rd, LineSplitter& lines, const LineSink& on_line, const std::function<void()>& on_read) {
  OutputQueue queue;
  struct Start {
    OutputQueue* queue;
    HANDLE rd;
  } start{&queue, rd};
  auto reader_main = [](void* p) -> DWORD {
    const Start* s = static_cast<const Start*>(p);
    s->queue->read_all(s->rd);
    return 0;
  };
  // A small stack: the reader needs little more than its read buffer.
  const Handle reader(CreateThread(nullptr, kReaderStack, reader_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!reader) return false;
  try {
    for (;;) {
      const std::string& bytes = queue.take();
      if (bytes.empty()) break;
      lines.feed(bytes.data(), bytes.size(), on_line);
      if (on_read) on_read();
    }
  } catch (...) {
    queue.discard();
    WaitForSingleObject(reader.get(), INFINITE);
    throw;
  }
  WaitForSingleObject(reader.get(), INFINITE);
  return true;
}

// The launcher's own environment block, every entry with its NUL and the final NUL.
std::wstring own_environment() {
  wchar_t* env = GetEnvironmentStringsW();
  if (!env) return std::wstring(2, L'\0');
  const wchar_t* end = env;
  while (*end) end += std::char_traits<wchar_t>::length(end) + 1;
  std::wstring block(env, static_cast<std::size_t>(end - env) + 1);
  FreeEnvironmentStringsW(env);
  return block;
}

bool is_path_entry(const std::wstring& entry) {
  static constexpr wchar_t kName[] = L"PATH=";
  if (entry.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    wchar_t c = entry[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != kName[i]) return false;
  }
  return true;
}

// The attribute list that names the handles a child inherits; deleted with its owner.
class InheritList {
 public:
  // False with the system's error when the list cannot be made.
  bool make(std::vector<HANDLE>& handles, DWORD& error) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error = GetLastError();
      return false;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error = GetLastError();
      return false;
    }
    return true;
  }
  ~InheritList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A run's time limit: a timer of the system's pool that ends the job's processes (and the
// tool itself, should it be outside the job) when it fires. Deleting it waits for a callback
// that is running, so nothing it touches goes away under it.
struct Deadline {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  std::atomic<bool> passed{false};
};

void CALLBACK deadline_passed(void* context, BOOLEAN) {
  auto* d = static_cast<Deadline*>(context);
  d->passed = true;
  if (d->job) TerminateJobObject(d->job, 1);
  TerminateProcess(d->process, 1);
}

class DeadlineTimer {
 public:
  DeadlineTimer(Deadline& d, std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return;
    const DWORD ms = limit.count() >= 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<DWORD>(limit.count());
    if (!CreateTimerQueueTimer(&timer_, nullptr, deadline_passed, &d, ms, 0, WT_EXECUTEONLYONCE)) timer_ = nullptr;
  }
  ~DeadlineTimer() {
    if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

 private:
  HANDLE timer_ = nullptr;
};

}  // namespace

Child start_child(const ChildStart& s) {
  Child c;
  const bool std_given = s.std_input || s.std_output || s.std_error;
  // The list may name only inheritable handles: each is inheritable for the start alone, so
  // that no other start (of a library, say) can take it along meanwhile.
  std::vector<HANDLE> inherit;
  std::vector<DWORD> was;
  for (HANDLE h : {s.std_input, s.std_output, s.std_error}) {
    if (!h || h == INVALID_HANDLE_VALUE || std::find(inherit.begin(), inherit.end(), h) != inherit.end()) continue;
    DWORD flags = 0;
    GetHandleInformation(h, &flags);
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    inherit.push_back(h);
    was.push_back(flags & HANDLE_FLAG_INHERIT);
  }
  struct Restore {
    const std::vector<HANDLE>& handles;
    const std::vector<DWORD>& flags;
    ~Restore() {
      for (std::size_t i = 0; i < handles.size(); ++i) SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, flags[i]);
    }
  } restore{inherit, was};
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (std_given) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = s.std_input;
    si.StartupInfo.hStdOutput = s.std_output;
    si.StartupInfo.hStdError = s.std_error;
  }
  // Inheriting is switched on only together with the list of what may be inherited: without
  // the list a child would get every inheritable handle of the launcher.
  InheritList list;
  if (!inherit.empty()) {
    if (!list.make(inherit, c.error)) return c;
    si.lpAttributeList = list.get();
  }
  DWORD flags = s.flags | CREATE_UNICODE_ENVIRONMENT;
  if (list.get()) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (s.job) flags |= CREATE_SUSPENDED;
  std::wstring cmd = s.command_line;  // CreateProcessW may change the text it is given
  PROCESS_INFORMATION pi{};
  for (int attempt = 0;; ++attempt) {
    const BOOL ok = CreateProcessW(s.application.empty() ? nullptr : s.application.c_str(), cmd.data(), nullptr,
                                   nullptr, list.get() ? TRUE : FALSE, flags, const_cast<wchar_t*>(s.environment),
                                   s.cwd.empty() ? nullptr : s.cwd.c_str(), &si.StartupInfo, &pi);
    c.error = ok ? ERROR_SUCCESS : GetLastError();
    if (ok) break;
    if (c.error != ERROR_INTERNAL_ERROR || attempt == 4) return c;
    Sleep(100);
  }
  c.process = Handle(pi.hProcess);
  c.pid = pi.dwProcessId;
  const Handle thread(pi.hThread);
  if (s.job) {
    // In the job while suspended, so that whatever it starts belongs to the job too.
    AssignProcessToJobObject(s.job, pi.hProcess);
    ResumeThread(pi.hThread);
  }
  return c;
}

Handle make_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
  return job;
}

bool end_job(HANDLE job, std::chrono::milliseconds wait) {
  if (!job) return true;
  TerminateJobObject(job, 1);
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
      return false;
    if (info.ActiveProcesses == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(10);
  }
}

Runner::Runner() : job_(make_job()) {}

Runner::~Runner() = default;  // closing the job ends what is still in it

RunResult Runner::run(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                      const std::filesystem::path& cwd, const std::wstring& path_prefix,
                      const LineSink& on_line, const std::function<void()>& on_read,
                      std::chrono::milliseconds limit) {
  RunResult r;
  if (cancelled_) {
    r.cancelled = true;
    return r;
  }
  std::wstring cmd = command_line(exe.wstring(), args);
  std::wstring env = environment_with_prefix(own_environment(), path_prefix);

  // Neither end is inheritable: the tool gets the write end and NUL through its start alone.
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, nullptr, 0)) {
    r.error = "cannot create a pipe";
    return r;
  }
  Handle read_end(rd), write_end(wr);
  FileHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr));

  ChildStart start;
  start.command_line = std::move(cmd);
  start.cwd = cwd.wstring();
  start.environment = env.c_str();
  start.flags = CREATE_NO_WINDOW;
  start.std_input = nul.get();
  start.std_output = wr;
  start.std_error = wr;
  start.job = job_.get();
  Child child = start_child(start);
  // Only the tool may hold the write end now: the read below ends when every holder has gone.
  write_end = Handle();
  nul = FileHandle();
  if (!child.process) {
    r.error = "cannot start " + narrow(exe.filename().wstring()) + " (error " + std::to_string(child.error) + ")";
    return r;
  }
  const Handle process = std::move(child.process);
  // A cancel that came after the flag test above found the job without this process; end it
  // here.
  if (job_ && cancelled_) TerminateJobObject(job_.get(), 1);
  r.started = true;
  Deadline deadline;
  deadline.job = job_.get();
  deadline.process = process.get();
  const DeadlineTimer timer(deadline, limit);

  LineSplitter lines;
  if (!read_beside(rd, lines, on_line, on_read)) read_here(rd, lines, on_line, on_read);
  lines.finish(on_line);
  if (on_read) on_read();
  read_end = Handle();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  r.exit_code = code;
  r.cancelled = cancelled_;
  r.timed_out = deadline.passed;
  return r;
}

void Runner::cancel() {
  cancelled_ = true;
  if (job_) TerminateJobObject(job_.get(), 1);
}

bool Runner::cancelled() const { return cancelled_; }

void Runner::reset() { cancelled_ = false; }

std::wstring quote_arg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes + 1, L'\\');  // the run doubled, and one for the quote
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');  // a closing quote must not be escaped by a trailing run
  out += L'"';
  return out;
}

std::wstring command_line(const std::wstring& exe, const std::vector<std::wstring>& args) {
  std::wstring cmd = quote_arg(exe);
  for (const std::wstring& a : args) {
    cmd += L' ';
    cmd += quote_arg(a);
  }
  return cmd;
}

std::wstring environment_with_prefix(const std::wstring& block, const std::wstring& prefix) {
  std::wstring out;
  out.reserve(block.size() + prefix.size() + 8);
  bool matched = false;
  std::size_t pos = 0;
  while (pos < block.size() && block[pos] != L'\0') {
    std::size_t end = block.find(L'\0', pos);
    if (end == std::wstring::npos) end = block.size();
    std::wstring entry = block.substr(pos, end - pos);
    pos = end + 1;
    if (!prefix.empty() && is_path_entry(entry)) {
      entry = L"PATH=" + prefix + L";" + entry.substr(5);
      matched = true;
    }
    out += entry;
    out += L'\0';
  }
  if (!prefix.empty() && !matched) {
    out += L"PATH=" + prefix;
    out += L'\0';
  }
  if (out.empty()) out += L'\0';  // a block without entries still ends with two NULs
  out += L'\0';
  return out;
}

std::vector<std::string> tail_lines(const std::filesystem::path& file, std::uint64_t max_bytes, std::size_t count) {
  FileHandle f(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!f.valid() || !GetFileSizeEx(f.get(), &size)) return {};
  const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
  const std::uint64_t from = total > max_bytes ? total - max_bytes : 0;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(from);
  if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return {};
  std::string text(static_cast<std::size_t>(total - from), '\0');
  DWORD got = 0;
  if (!text.empty() && !ReadFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) return {};
  text.resize(got);
  return vkx::last_lines(text, from != 0, count);
}

std::filesystem::path system_tar() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(dir, n)) / L"tar.exe";
}

}  // namespace launcher
