#include "setup/process.h"

#include <string>
#include <utility>

namespace launcher {

namespace {

constexpr DWORD kReadChunk = 4096;
// Output read but not yet cut into lines, at most about this much: the reader waits for room.
constexpr std::size_t kQueued = 16 * kReadChunk;
// The reading thread's stack reservation.
constexpr SIZE_T kReaderStack = 64 * 1024;

// The tool's output on its way from the reader thread to the caller of run. The reader appends
// what each read gave; the caller takes everything that has come at once, so a tool that
// writes faster than its lines are handed over is read without waiting for them, and the
// lines that came meanwhile are handed over together. Both texts keep room for kQueued and a
// read, so the reader never allocates.
class OutputQueue {
 public:
  OutputQueue() {
    bytes_.reserve(kQueued + kReadChunk);
    taken_.reserve(kQueued + kReadChunk);
  }

  // Reader thread: reads until the output is closed (every holder of the write end gone, or
  // a failed read); then marks the end.
  void read_all(HANDLE rd) noexcept {
    char buf[kReadChunk];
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
  bool ended_ = false;    // the reader has seen the output's end
  bool discard_ = false;  // the caller takes no more
};

// Reads the output to its end on this thread, handing over each read's lines.
void read_here(HANDLE rd, LineSplitter& lines, const LineSink& on_line, const std::function<void()>& on_read) {
  char buf[kReadChunk];
  DWORD got = 0;
  while (ReadFile(rd, buf, kReadChunk, &got, nullptr) && got > 0) {
    lines.feed(buf, got, on_line);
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

}  // namespace

Runner::Runner() {
  job_ = Handle(CreateJobObjectW(nullptr, nullptr));
  if (!job_) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
}

Runner::~Runner() = default;  // closing the job ends what is still in it

RunResult Runner::run(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                      const std::filesystem::path& cwd, const std::wstring& path_prefix,
                      const LineSink& on_line, const std::function<void()>& on_read) {
  RunResult r;
  if (cancelled_) {
    r.cancelled = true;
    return r;
  }
  std::wstring cmd = command_line(exe.wstring(), args);
  std::wstring env = environment_with_prefix(own_environment(), path_prefix);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &inherit, 0)) {
    r.error = "cannot create a pipe";
    return r;
  }
  Handle read_end(rd), write_end(wr);
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  FileHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = wr;
  si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  // A start that fails with ERROR_INTERNAL_ERROR is tried again a few times: Wine gives that
  // now and then on a busy machine for a start that works a moment later. Every other error
  // is the answer.
  BOOL ok = FALSE;
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0;; ++attempt) {
    ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    err = ok ? ERROR_SUCCESS : GetLastError();
    if (ok || err != ERROR_INTERNAL_ERROR || attempt == 4 || cancelled_) break;
    Sleep(100);
  }
  // Only the tool may hold the write end now: the read below ends when every holder has gone.
  write_end = Handle();
  nul = FileHandle();
  if (!ok) {
    r.error = "cannot start " + narrow(exe.filename().wstring()) + " (error " + std::to_string(err) + ")";
    return r;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Into the job while suspended, so that whatever it starts belongs to the job too. A cancel
  // that came after the flag test above found the job without this process; end it here.
  if (job_ && AssignProcessToJobObject(job_.get(), pi.hProcess) && cancelled_)
    TerminateJobObject(job_.get(), 1);
  ResumeThread(pi.hThread);
  thread = Handle();
  r.started = true;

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

void LineSplitter::feed(const char* data, std::size_t size, const LineSink& on_line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n' && data[i] != '\r') continue;
    if (!pending_.empty()) {
      pending_.append(data + start, i - start);
      on_line(pending_);
      pending_.clear();
    } else if (i > start) {
      on_line(std::string(data + start, i - start));
    }
    start = i + 1;
  }
  pending_.append(data + start, size - start);
}

void LineSplitter::finish(const LineSink& on_line) {
  if (pending_.empty()) return;
  std::string last = std::move(pending_);
  pending_.clear();
  on_line(last);
}

std::filesystem::path system_tar() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(dir, n)) / L"tar.exe";
}

}  // namespace launcher
