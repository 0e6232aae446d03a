// The testbed's local HTTPS download server as the tests see it: tests/unit/run-unit-tests
// starts it around the unit tests and gives its port and the folder it serves. Each test puts
// its files in a folder of its own there (ServedDir) and names them in addresses that may carry
// a fault (see testbed/https/server.py).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bytes.h"
#include "testbed.h"

namespace https_test {

namespace fs = std::filesystem;

// The server's port, or 0 when the tests run without it.
inline unsigned port() {
  const char* p = std::getenv("VKMR_HTTPS_PORT");
  return p ? static_cast<unsigned>(std::strtoul(p, nullptr, 10)) : 0;
}

#define REQUIRE_HTTPS_SERVER()                                                                  \
  do {                                                                                          \
    if (https_test::port() == 0)                                                                \
      GTEST_SKIP() << "no local HTTPS server: run the unit tests through tests/unit/run-unit-tests"; \
  } while (0)

inline std::wstring base(unsigned server_port = port()) {
  return L"https://localhost:" + std::to_wstring(server_port) + L"/";
}

// Bytes that follow from the size and the seed alone.
inline std::vector<u8> pattern(std::size_t size, u32 seed) {
  std::vector<u8> b(size);
  std::mt19937 rng(seed);
  for (u8& x : b) x = static_cast<u8>(rng());
  return b;
}

// A fresh folder below the served root, removed with its files; `url` names a file in it.
class ServedDir {
 public:
  ServedDir() {
    static std::atomic<unsigned> count{0};
    const char* root = std::getenv("VKMR_HTTPS_ROOT");
    name_ = std::string("t").append(std::to_string(GetCurrentProcessId())).append("-");
    name_.append(std::to_string(GetTickCount64())).append("-").append(std::to_string(count++));
    if (root) path_ = testbed::from_build(root) / name_;
    std::error_code ec;
    fs::create_directories(path_, ec);
  }
  ~ServedDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ServedDir(const ServedDir&) = delete;
  ServedDir& operator=(const ServedDir&) = delete;

  // The folder the server serves these files from.
  const fs::path& path() const { return path_; }

  // Writes a served file and returns its bytes.
  std::vector<u8> add(const std::string& file, std::size_t size, u32 seed = 7) {
    std::vector<u8> bytes = pattern(size, seed);
    testbed::write_bytes(path_ / file, bytes);
    return bytes;
  }
  // The address of a served file, through a fault when one is given ("503x2", "nolength", ...).
  std::wstring url(const std::string& file, const std::string& fault = {}, unsigned server_port = port()) const {
    return base(server_port) + (fault.empty() ? L"" : testbed_w(fault) + L"/") + testbed_w(name_) + L"/" +
           testbed_w(file);
  }
  // The address's path as the server counts its requests.
  std::string address(const std::string& file, const std::string& fault = {}) const {
    std::string a = "/";
    if (!fault.empty()) a.append(fault).append("/");
    return a.append(name_).append("/").append(file);
  }

 private:
  static std::wstring testbed_w(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::string name_;
  fs::path path_;
};

// A plain GET of a small text answer (the server's /hits and /spawn), by our own WinHTTP calls;
// "" when anything fails.
inline std::string fetch_text(unsigned server_port, const std::wstring& path) {
  struct H {
    HINTERNET h;
    ~H() {
      if (h) WinHttpCloseHandle(h);
    }
  };
  H session{WinHttpOpen(L"vkmr-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return {};
  H conn{WinHttpConnect(session.h, L"localhost", static_cast<INTERNET_PORT>(server_port), 0)};
  if (!conn.h) return {};
  H req{WinHttpOpenRequest(conn.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_SECURE)};
  if (!req.h || !WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.h, nullptr))
    return {};
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (WinHttpReadData(req.h, buf, sizeof buf, &got) && got > 0) out.append(buf, got);
  return out;
}

// How many requests the server has seen for an address path ("/503x2/dir/file").
inline int hits(const std::string& address, unsigned server_port = port()) {
  const std::string text = fetch_text(server_port, L"/hits" + std::wstring(address.begin(), address.end()));
  return text.empty() ? -1 : std::atoi(text.c_str());
}

// Starts one more server of the same root; its port, or 0.
inline unsigned spawn_server() {
  return static_cast<unsigned>(std::strtoul(fetch_text(port(), L"/spawn").c_str(), nullptr, 10));
}

}  // namespace https_test
