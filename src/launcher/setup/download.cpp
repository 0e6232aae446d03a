#include "setup/download.h"

#include <windows.h>
#include <winhttp.h>

#include <cwchar>
#include <system_error>
#include <vector>

#include "base/handles.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr DWORD kChunk = 1 << 20;
constexpr unsigned kAttempts = 3;
constexpr DWORD kWaitsMs[kAttempts - 1] = {3000, 10000};  // before the second and third attempt
constexpr DWORD kWaitSliceMs = 100;

HINTERNET null_internet() { return nullptr; }
void close_internet(HINTERNET h) { WinHttpCloseHandle(h); }
using NetHandle = Owned<HINTERNET, null_internet, close_internet>;

// How an attempt, or opening its request, ended.
struct Outcome {
  std::string error;      // empty on success
  bool may_pass = false;  // another attempt may succeed
};

// One request in progress; its handles close in reverse order (members in reverse).
struct Request {
  NetHandle session, connection, request;
  std::uint64_t total = 0;  // the announced size; 0 when the server sent none
  Outcome outcome;
};

// Opens the request and receives the response's headers; the request's outcome tells how.
void open_request(const std::wstring& url, Request& q) {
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
  const std::string host_text = narrow(std::wstring(host, uc.dwHostNameLength));

  q.session = NetHandle(WinHttpOpen(L"vkmr-launcher/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!q.session) {
    q.outcome = {"the internet connection could not be opened", false};
    return;
  }
  q.connection = NetHandle(WinHttpConnect(q.session.get(), host, uc.nPort, 0));
  if (!q.connection) {
    q.outcome = {"cannot reach " + host_text, false};
    return;
  }
  q.request = NetHandle(WinHttpOpenRequest(q.connection.get(), L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!q.request) {
    q.outcome = {"cannot request " + narrow(url), false};
    return;
  }
  if (!WinHttpSendRequest(q.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(q.request.get(), nullptr)) {
    const DWORD err = GetLastError();
    q.outcome = {"download failed (" + host_text + ", error " + std::to_string(err) +
                     "): check the internet connection",
                 true};
    return;
  }
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(q.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status != 200) {
    q.outcome = {"download failed: the server answered " + std::to_string(status) + " for " + narrow(url),
                 status_may_pass(status)};
    return;
  }
  wchar_t length[32] = {};
  DWORD length_size = sizeof length;
  if (WinHttpQueryHeaders(q.request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                          &length_size, WINHTTP_NO_HEADER_INDEX))
    q.total = std::wcstoull(length, nullptr, 10);
}

Outcome attempt(const std::wstring& url, const fs::path& dest, const DownloadProgress& progress,
                const std::atomic<bool>& cancel, std::vector<char>& buf) {
  Request q;
  open_request(url, q);
  if (!q.outcome.error.empty()) return q.outcome;

  const fs::path part = part_path(dest);
  const std::string part_text = narrow(part.wstring());
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  FileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) return {"cannot write " + part_text, false};

  Outcome out;
  std::uint64_t received = 0;
  for (;;) {
    if (cancel) {
      out = {"cancelled", false};
      break;
    }
    DWORD got = 0;
    if (!WinHttpReadData(q.request.get(), buf.data(), kChunk, &got)) {
      out = {"download interrupted (error " + std::to_string(GetLastError()) + ")", true};
      break;
    }
    if (got == 0) break;
    DWORD wrote = 0;
    if (!WriteFile(file.get(), buf.data(), got, &wrote, nullptr) || wrote != got) {
      out = {"cannot write " + part_text + " (disk full?)", false};
      break;
    }
    received += got;
    if (progress) progress(received, q.total);
  }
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
                     const std::atomic<bool>& cancel) {
  std::vector<char> buf(kChunk);  // one buffer for every attempt
  Outcome last;
  for (unsigned n = 0; n < kAttempts; ++n) {
    if (n > 0) {
      wait(kWaitsMs[n - 1], cancel);
      if (cancel) break;  // the previous attempt's reason stands
    }
    last = attempt(url, dest, progress, cancel, buf);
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
