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
  std::uint64_t total = 0;  // the announced size; 0 when the server sent none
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

// Opens the request and receives the response's headers; the request's outcome tells how.
void open_request(const std::wstring& url, Request& q, const std::atomic<bool>& cancel,
                  const DownloadLimits& limits) {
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
  Op op = run_op(
      q, [r] { return WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0); },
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
  if (status != 200) {
    q.outcome = {"download failed: the server answered " + std::to_string(status) + " for " + narrow(url),
                 status_may_pass(status)};
    return;
  }
  wchar_t length[32] = {};
  DWORD length_size = sizeof length;
  if (WinHttpQueryHeaders(r, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &length_size,
                          WINHTTP_NO_HEADER_INDEX))
    q.total = std::wcstoull(length, nullptr, 10);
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

Outcome attempt(const std::wstring& url, const fs::path& dest, const DownloadProgress& progress,
                const std::atomic<bool>& cancel, const DownloadLimits& limits) {
  Request q;
  open_request(url, q, cancel, limits);
  if (!q.outcome.error.empty()) return q.outcome;
  if (over(q.total, limits)) return {too_large(url, limits), false};

  const fs::path part = part_path(dest);
  const std::string part_text = narrow(part.wstring());
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  FileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) return {"cannot write " + part_text, false};

  std::uint64_t received = 0;
  Outcome out = read_body(q, file.get(), part_text, url, progress, cancel, limits, received);
  file = FileHandle();
  if (out.error.empty() && q.total != 0 && received != q.total) out = {"download incomplete", true};
  if (!out.error.empty()) {
    DeleteFileW(part.c_str());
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

}  // namespace

std::string download(const std::wstring& url, const fs::path& dest, const DownloadProgress& progress,
                     const std::atomic<bool>& cancel, const DownloadLimits& limits) {
  DownloadLimits bounded = limits;
  bounded.silence_ms = std::clamp(limits.silence_ms, 100u, 600000u);
  Outcome last;
  for (unsigned n = 0; n < kAttempts; ++n) {
    if (n > 0) {
      wait(kWaitsMs[n - 1], cancel);
      if (cancel) break;  // the previous attempt's reason stands
    }
    last = attempt(url, dest, progress, cancel, bounded);
    if (last.error.empty() || !last.may_pass || cancel) break;
  }
  return last.error;
}

bool status_may_pass(unsigned status) { return status == 408 || status == 429 || status >= 500; }

fs::path part_path(const fs::path& dest) {
  fs::path part = dest;
  part += L".part";
  return part;
}

}  // namespace launcher
