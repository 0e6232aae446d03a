#include "setup/download.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "bytes.h"
#include "setup/setup.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr DWORD kChunk = 1 << 20;
constexpr unsigned kAttempts = 3;
constexpr DWORD kWaitsMs[kAttempts - 1] = {3000, 10000};  // before the second and third attempt
constexpr DWORD kWaitSliceMs = 100;
constexpr auto kCancelSlice = std::chrono::milliseconds(20);
// The gathering read of read_body: its least size, and the time within which a link that
// fills it is fast enough for twice the size.
constexpr DWORD kGatherLeast = 16 << 10;
constexpr auto kQuickFill = std::chrono::milliseconds(25);

HINTERNET null_internet() { return nullptr; }
void close_internet(HINTERNET h) { WinHttpCloseHandle(h); }
using NetHandle = Owned<HINTERNET, null_internet, close_internet>;

// How an attempt, or opening its request, ended.
struct Outcome {
  std::string error;      // empty on success
  bool may_pass = false;  // another attempt may succeed
};

// What WinHTTP's callback hands to the attempt that waits for an operation of its request.
// The request runs asynchronously, so that the attempt can stop waiting at a cancel whatever
// the server does (closing the request handle does not end an operation blocked inside WinHTTP
// everywhere: under Wine it runs on until the socket's time-out). The attempt and the request
// handle each hold a share: the handle's share goes with its last callback (HANDLE_CLOSING),
// which can come after the attempt has ended when an operation it left finishes later, so the
// buffer such a read fills lives here.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool completed = false;  // the operation under way has completed
  DWORD status = 0;        // how: WINHTTP_CALLBACK_STATUS_...
  DWORD count = 0;         // the bytes available or read
  DWORD error = 0;         // the system error code of a failed operation
  std::vector<char> buf = std::vector<char>(kChunk);
};

using Share = std::shared_ptr<Exchange>;

// The request handle's callback; WinHTTP calls it on any thread, also inside the call that
// started the operation. The context is the handle's share.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  Share* share = reinterpret_cast<Share*>(context);
  if (!share) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete share;  // the handle's last callback
    return;
  }
  Exchange& x = **share;
  std::lock_guard lock(x.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: x.count = 0; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: x.count = info ? *static_cast<DWORD*>(info) : 0; break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x.count = length; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default: return;  // not the end of an operation
  }
  x.status = status;
  x.completed = true;
  x.cv.notify_all();
}

// One request in progress. Its handles close in reverse order (members in reverse), the
// request first; the attempt's share of the exchange goes last.
struct Request {
  Share exchange = std::make_shared<Exchange>();
  NetHandle session, connection, request;
  std::string host;         // for the reasons, through narrow
  std::wstring headers;     // the Range header of a request for the rest; WinHTTP reads it while it sends
  std::uint64_t total = 0;  // the archive's announced size; 0 when the server sent none
  Resume answer = Resume::Whole;  // how the answer is taken
  Outcome outcome;
};

// How waiting for an operation ended.
enum class Ended { Completed, Failed, Silent, Cancelled };
struct Op {
  Ended ended = Ended::Failed;
  DWORD count = 0;  // bytes available or read, when completed
  DWORD error = 0;  // the system error code, when failed
};

// An operation that failed with a system error code; a time-out is the server's silence
// (Windows says ERROR_WINHTTP_TIMEOUT, Wine passes on the socket's WSAETIMEDOUT).
Op failed(DWORD error) {
  if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) return {Ended::Silent};
  return {Ended::Failed, 0, error};
}

// Starts an operation of the request with `start` and waits for its completion, testing
// `cancel` every 20 ms. WinHTTP's own time-outs end an operation the server leaves waiting;
// should one not, the wait ends after twice the silence allowed, and one second more.
template <typename Start>
Op run_op(Request& q, Start start, const std::atomic<bool>& cancel, const DownloadLimits& limits) {
  Exchange& x = *q.exchange;
  {
    std::lock_guard lock(x.mu);
    x.completed = false;
  }
  if (cancel) return {Ended::Cancelled};
  if (!start()) return failed(GetLastError());  // nothing started, nothing will complete
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2ull * limits.silence_ms + 1000);
  std::unique_lock lock(x.mu);
  while (!x.completed) {
    if (cancel) return {Ended::Cancelled};
    if (std::chrono::steady_clock::now() >= deadline) return {Ended::Silent};
    x.cv.wait_for(lock, kCancelSlice);
  }
  if (x.status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return {Ended::Completed, x.count, 0};
  return failed(x.error);
}

std::string seconds_text(unsigned ms) { return vkx::strprintf("%g", ms / 1000.0); }

// Hands the request's callback its share of the exchange; false when it could not.
bool attach_callback(Request& q) {
  auto share = std::make_unique<Share>(q.exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(share.get());
  if (!WinHttpSetOption(q.request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return false;
  if (WinHttpSetStatusCallback(q.request.get(), on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return false;
  share.release();  // the handle's now: its HANDLE_CLOSING callback deletes it
  return true;
}

// A response header as text; none when the response has none.
std::optional<std::string> header_text(HINTERNET r, DWORD which) {
  wchar_t text[128] = {};
  DWORD size = sizeof text - sizeof text[0];
  if (!WinHttpQueryHeaders(r, which, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return narrow(std::wstring(text, size / sizeof text[0]));
}

// A decimal number of up to 19 digits, the whole text; none otherwise.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  return n;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The text after "bytes " of a Content-Range header; none when it is of another unit.
std::optional<std::string_view> byte_range_text(std::string_view text) {
  text = trimmed(text);
  constexpr std::string_view unit = "bytes ";
  if (text.size() < unit.size()) return std::nullopt;
  for (std::size_t i = 0; i < unit.size(); ++i)
    if ((text[i] | 0x20) != unit[i]) return std::nullopt;  // the unit's name in any letter case
  return trimmed(text.substr(unit.size()));
}

// Opens the request and receives the response's headers; the request's outcome tells how.
// With `kept` bytes of a part file it asks for the rest, and `answer` tells how to take the
// response.
void open_request(const std::wstring& url, Request& q, const std::atomic<bool>& cancel,
                  const DownloadLimits& limits, std::uint64_t kept) {
  wchar_t host[256], path[2048];
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = host;
  uc.dwHostNameLength = 256;
  uc.lpszUrlPath = path;
  uc.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &uc) ||
      uc.nScheme != INTERNET_SCHEME_HTTPS) {
    q.outcome = {"not an https address: " + narrow(url), false};
    return;
  }
  q.host = narrow(std::wstring(host, uc.dwHostNameLength));

  q.session = NetHandle(WinHttpOpen(L"vkmr-launcher/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!q.session) {
    q.outcome = {"the internet connection could not be opened", false};
    return;
  }
  const int silence = static_cast<int>(limits.silence_ms);
  WinHttpSetTimeouts(q.session.get(), silence, silence, silence, silence);
  q.connection = NetHandle(WinHttpConnect(q.session.get(), host, uc.nPort, 0));
  if (!q.connection) {
    q.outcome = {"cannot reach " + q.host, false};
    return;
  }
  q.request = NetHandle(WinHttpOpenRequest(q.connection.get(), L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!q.request) {
    q.outcome = {"cannot request " + narrow(url), false};
    return;
  }
  DWORD answer_ms = limits.silence_ms;
  WinHttpSetOption(q.request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer_ms, sizeof answer_ms);
  if (!attach_callback(q)) {
    q.outcome = {"cannot request " + narrow(url), false};
    return;
  }

  HINTERNET r = q.request.get();
  if (kept != 0) q.headers = L"Range: bytes=" + std::to_wstring(kept) + L"-";
  const wchar_t* headers = q.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : q.headers.c_str();
  const DWORD headers_length = static_cast<DWORD>(q.headers.size());
  Op op = run_op(
      q,
      [r, headers, headers_length] {
        return WinHttpSendRequest(r, headers, headers_length, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
      },
      cancel, limits);
  if (op.ended == Ended::Completed)
    op = run_op(q, [r] { return WinHttpReceiveResponse(r, nullptr); }, cancel, limits);
  switch (op.ended) {
    case Ended::Completed: break;
    case Ended::Cancelled: q.outcome = {"cancelled", false}; return;
    case Ended::Silent:
      q.outcome = {"download failed (" + q.host + "): no answer for " + seconds_text(limits.silence_ms) + " seconds",
                   true};
      return;
    case Ended::Failed:
      q.outcome = {"download failed (" + q.host + ", error " + std::to_string(op.error) +
                       "): check the internet connection",
                   true};
      return;
  }
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::optional<std::uint64_t> length;
  if (const auto text = header_text(r, WINHTTP_QUERY_CONTENT_LENGTH)) length = std::strtoull(text->c_str(), nullptr, 10);
  if (kept != 0) {
    const ResumeAnswer a = resume_answer(status, header_text(r, WINHTTP_QUERY_CONTENT_RANGE).value_or(""), length, kept);
    q.answer = a.how;
    if (a.how == Resume::Continue || a.how == Resume::Complete) {
      q.total = a.size;
      return;
    }
    if (a.how == Resume::StartOver) return;
  }
  if (status != 200) {
    q.outcome = {"download failed: the server answered " + std::to_string(status) + " for " + narrow(url),
                 status_may_pass(status)};
    return;
  }
  q.answer = Resume::Whole;
  q.total = length.value_or(0);
}

std::string too_large(const std::wstring& url, const DownloadLimits& limits) {
  return vkx::strprintf("the server sends more than %.0f MB for %s, more than the archive can be",
                        limits.max_bytes / 1048576.0, narrow(url).c_str());
}

bool over(std::uint64_t bytes, const DownloadLimits& limits) { return limits.max_bytes != 0 && bytes > limits.max_bytes; }

// Reads the body into the open file: the outcome, and the bytes received in `received`.
//
// Two reads take turns. The first takes exactly what has come so far (WinHTTP serves it at
// once, never waiting); the second, made when nothing is left waiting, asks for a number of
// bytes that WinHTTP gathers as they come, and that doubles while the link fills it within
// 25 ms and halves (down to 16 KiB) when it does not. A read only of what has come would cost
// a turn of WinHTTP's threads every TLS record and halve the speed of a fast link; one of a
// fixed 1 MiB would move the progress once a MiB. Either kind of read may wait for the server
// only on WinHTTP's threads, so a cancel is seen within 20 ms whatever the server does.
Outcome read_body(Request& q, HANDLE file, const std::string& part_text, const std::wstring& url,
                  const DownloadProgress& progress, const std::atomic<bool>& cancel, const DownloadLimits& limits,
                  std::uint64_t& received) {
  HINTERNET r = q.request.get();
  char* buf = q.exchange->buf.data();
  DWORD gather = kGatherLeast;
  // Ends the body's reading on a failed operation, or takes in what a read brought: `done` is
  // set at the body's end (a read of nothing).
  Outcome out;
  auto take_in = [&](const Op& op, bool& done) {
    switch (op.ended) {
      case Ended::Completed: break;
      case Ended::Cancelled: out = {"cancelled", false}; return false;
      case Ended::Silent:
        out = {"download interrupted: nothing arrived for " + seconds_text(limits.silence_ms) + " seconds", true};
        return false;
      case Ended::Failed: out = {"download interrupted (error " + std::to_string(op.error) + ")", true}; return false;
    }
    done = op.count == 0;
    if (done) return true;
    DWORD wrote = 0;
    if (!WriteFile(file, buf, op.count, &wrote, nullptr) || wrote != op.count) {
      out = {"cannot write " + part_text + " (disk full?)", false};
      return false;
    }
    received += op.count;
    if (progress) progress(received, q.total);
    return true;
  };
  for (bool done = false; !done;) {
    Op op = run_op(q, [r] { return WinHttpQueryDataAvailable(r, nullptr); }, cancel, limits);
    if (op.ended == Ended::Completed && op.count != 0) {
      if (over(received + op.count, limits)) return {too_large(url, limits), false};
      const DWORD come = std::min(op.count, kChunk);
      op = run_op(q, [r, buf, come] { return WinHttpReadData(r, buf, come, nullptr); }, cancel, limits);
    }
    if (!take_in(op, done)) return out;
    if (done) break;

    DWORD want = gather;
    if (limits.max_bytes != 0) want = static_cast<DWORD>(std::min<std::uint64_t>(want, limits.max_bytes - received));
    if (want == 0) continue;  // the next look tells whether more comes
    const auto started = std::chrono::steady_clock::now();
    op = run_op(q, [r, buf, want] { return WinHttpReadData(r, buf, want, nullptr); }, cancel, limits);
    const bool quick = std::chrono::steady_clock::now() - started < kQuickFill;
    gather = quick ? std::min(2 * gather, kChunk) : std::max(gather / 2, kGatherLeast);
    if (!take_in(op, done)) return out;
  }
  return {};
}

// The size of the part file that is left, when it is a file an attempt can continue; 0 otherwise.
std::uint64_t kept_size(const fs::path& part, const DownloadLimits& limits) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(part.c_str(), GetFileExInfoStandard, &a)) return 0;
  if (a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  const std::uint64_t size = (std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow;
  return over(size, limits) ? 0 : size;
}

// One attempt: continues the part file that is left when the server sends the rest, else
// fetches the whole archive. `continued` is set when the archive is made of bytes a part file
// already held. A body cut short keeps its part file for the next attempt; every other error
// once the part file is open deletes it.
Outcome attempt(const std::wstring& url, const fs::path& dest, const DownloadProgress& progress,
                const std::atomic<bool>& cancel, const DownloadLimits& limits, bool& continued) {
  const fs::path part = part_path(dest);
  const std::string part_text = narrow(part.wstring());
  std::uint64_t kept = kept_size(part, limits);
  auto q = std::make_unique<Request>();
  open_request(url, *q, cancel, limits, kept);
  if (q->outcome.error.empty() && q->answer == Resume::StartOver) {
    // The range was refused or does not continue the part file: the whole archive, anew.
    kept = 0;
    q.reset();  // the refused request closes first
    q = std::make_unique<Request>();
    open_request(url, *q, cancel, limits, 0);
  }
  if (!q->outcome.error.empty()) return q->outcome;
  const bool resumes = q->answer == Resume::Continue || q->answer == Resume::Complete;
  if (over(q->total, limits)) {
    DeleteFileW(part.c_str());
    return {too_large(url, limits), false};
  }

  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  FileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, resumes ? OPEN_EXISTING : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {"cannot write " + part_text, false};
  std::uint64_t received = 0;
  if (resumes) {
    // Writing goes on after the kept bytes; the file is cut there should it have grown since.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(kept);
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
      return {"cannot write " + part_text, false};
    received = kept;
    continued = true;
    if (progress) progress(received, q->total);
  }

  Outcome out;
  if (q->answer != Resume::Complete)
    out = read_body(*q, file.get(), part_text, url, progress, cancel, limits, received);
  file = FileHandle();
  if (out.error.empty() && q->total != 0 && received != q->total) out = {"download incomplete", true};
  if (!out.error.empty()) {
    if (!out.may_pass) DeleteFileW(part.c_str());
    return out;
  }
  if (!MoveFileExW(part.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(part.c_str());
    return {"cannot rename " + part_text, false};
  }
  return {};
}

// Waits up to `ms`, in slices, until `cancel` is set.
void wait(DWORD ms, const std::atomic<bool>& cancel) {
  for (DWORD waited = 0; waited < ms && !cancel; waited += kWaitSliceMs) Sleep(kWaitSliceMs);
}

// The attempts of one download; `continued` as for attempt.
Outcome attempts(const std::wstring& url, const fs::path& dest, const DownloadProgress& progress,
                 const std::atomic<bool>& cancel, const DownloadLimits& limits, bool& continued) {
  Outcome last;
  for (unsigned n = 0; n < kAttempts; ++n) {
    if (n > 0) {
      wait(kWaitsMs[n - 1], cancel);
      if (cancel) break;  // the previous attempt's reason stands
    }
    last = attempt(url, dest, progress, cancel, limits, continued);
    if (last.error.empty() || !last.may_pass || cancel) break;
  }
  return last;
}

}  // namespace

std::string download(const std::wstring& url, const fs::path& dest, const DownloadProgress& progress,
                     const std::atomic<bool>& cancel, const DownloadLimits& limits, const std::string& sha256,
                     DigestMemo* memo) {
  DownloadLimits bounded = limits;
  bounded.silence_ms = std::clamp(limits.silence_ms, 100u, 600000u);
  bool continued = false;
  Outcome last = attempts(url, dest, progress, cancel, bounded, continued);
  // Kept bytes may belong to another archive than the server's now: the digest decides, and a
  // mixed archive goes for one whole one.
  if (last.error.empty() && continued && !sha256.empty() && !cancel && content_hash(dest, memo) != sha256) {
    DeleteFileW(dest.c_str());
    DeleteFileW(part_path(dest).c_str());
    bool again = false;
    last = attempts(url, dest, progress, cancel, bounded, again);
  }
  if (cancel) DeleteFileW(part_path(dest).c_str());  // also one kept through a wait between attempts
  return last.error;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  const auto rest = byte_range_text(text);
  if (!rest) return std::nullopt;
  const std::size_t dash = rest->find('-'), slash = rest->find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = decimal(trimmed(rest->substr(0, dash)));
  const auto last = decimal(trimmed(rest->substr(dash + 1, slash - dash - 1)));
  const auto size = decimal(trimmed(rest->substr(slash + 1)));
  if (!first || !last || !size || *first > *last || *last >= *size) return std::nullopt;
  return ContentRange{*first, *last, *size};
}

std::optional<std::uint64_t> unsatisfied_size(std::string_view text) {
  const auto rest = byte_range_text(text);
  if (!rest || rest->empty() || rest->front() != '*') return std::nullopt;
  const std::string_view after = trimmed(rest->substr(1));
  if (after.empty() || after.front() != '/') return std::nullopt;
  return decimal(trimmed(after.substr(1)));
}

ResumeAnswer resume_answer(unsigned status, std::string_view content_range, std::optional<std::uint64_t> length,
                           std::uint64_t kept) {
  switch (status) {
    case 200: return {Resume::Whole, 0};
    case 206: {
      const auto r = parse_content_range(content_range);
      if (!r || r->first != kept || r->last + 1 != r->size) return {Resume::StartOver, 0};
      if (length && *length != r->size - kept) return {Resume::StartOver, 0};
      return {Resume::Continue, r->size};
    }
    case 416: {
      const auto size = unsatisfied_size(content_range);
      if (size && *size == kept) return {Resume::Complete, kept};
      return {Resume::StartOver, 0};
    }
    default: return {Resume::Refused, 0};
  }
}

bool status_may_pass(unsigned status) { return status == 408 || status == 429 || status >= 500; }

fs::path part_path(const fs::path& dest) {
  fs::path part = dest;
  part += L".part";
  return part;
}

}  // namespace launcher
