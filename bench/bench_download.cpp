// The launcher's download of one large file from the local HTTPS server against a bare WinHTTP
// read loop of the same address (the same calls, 1 MiB reads, nothing written), in alternating
// runs; then a download that continues a part file holding 60 % of the file against a whole one,
// with the bytes the server sent for each (its /served count), with and without the digest
// test of a continued download. Run by bench/bench-download, which starts the server and also
// times curl from the host. Prints figures; asserts nothing.
//   bench_download.exe URL [runs]
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "setup/download.h"
#include "setup/setup.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;

namespace {

struct Net {
  HINTERNET h;
  explicit Net(HINTERNET handle) : h(handle) {
    if (!h) throw std::runtime_error("winhttp failed: " + std::to_string(GetLastError()));
  }
  ~Net() { WinHttpCloseHandle(h); }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
};

// GET the address and read its body to the end, writing each chunk to `out` when it is open and
// adding it to `text` when given; the bytes read.
u64 bare_read(const std::wstring& url, std::vector<char>& buf, HANDLE out = INVALID_HANDLE_VALUE,
              std::string* text = nullptr) {
  wchar_t host[256], path[2048];
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = host;
  uc.dwHostNameLength = 256;
  uc.lpszUrlPath = path;
  uc.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &uc)) throw std::runtime_error("bad address");
  Net session(WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0));
  Net conn(WinHttpConnect(session.h, host, uc.nPort, 0));
  Net req(WinHttpOpenRequest(conn.h, L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             WINHTTP_FLAG_SECURE));
  if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.h, nullptr))
    throw std::runtime_error("request failed: " + std::to_string(GetLastError()));
  u64 total = 0;
  DWORD got = 0;
  while (WinHttpReadData(req.h, buf.data(), static_cast<DWORD>(buf.size()), &got) && got > 0) {
    DWORD wrote = 0;
    if (out != INVALID_HANDLE_VALUE && (!WriteFile(out, buf.data(), got, &wrote, nullptr) || wrote != got))
      throw std::runtime_error("write failed");
    if (text) text->append(buf.data(), got);
    total += got;
  }
  return total;
}

// The body bytes the server sent for the last request of the address (its /served count).
u64 last_served(const std::wstring& url, std::vector<char>& buf) {
  const std::size_t path = url.find(L'/', url.find(L"://") + 3);
  std::string text;
  bare_read(url.substr(0, path) + L"/served" + url.substr(path), buf, INVALID_HANDLE_VALUE, &text);
  const std::size_t space = text.rfind(' ');
  return std::strtoull(text.c_str() + (space == std::string::npos ? 0 : space + 1), nullptr, 10);
}

// Writes the first `n` bytes of `from` to `to`.
void write_head(const fs::path& from, const fs::path& to, u64 n, std::vector<char>& buf) {
  launcher::FileHandle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  launcher::FileHandle out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!in || !out) throw std::runtime_error("cannot copy the head of " + from.string());
  while (n > 0) {
    DWORD got = 0, wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<u64>(n, buf.size()));
    if (!ReadFile(in.get(), buf.data(), want, &got, nullptr) || got == 0 ||
        !WriteFile(out.get(), buf.data(), got, &wrote, nullptr) || wrote != got)
      throw std::runtime_error("cannot copy the head of " + from.string());
    n -= got;
  }
}

// A whole download against one that continues a part file of 60 %, in alternating runs.
void resume_figures(const std::wstring& url, const fs::path& dir, int runs, std::vector<char>& buf) {
  std::atomic<bool> cancel{false};
  const fs::path whole = dir / "whole.bin", resumed = dir / "resumed.bin";
  std::string error = launcher::download(url, whole, nullptr, cancel);
  if (!error.empty()) throw std::runtime_error(error);
  const std::string sha = launcher::content_hash(whole);
  const u64 size = fs::file_size(whole);
  const u64 kept = size * 60 / 100;
  std::vector<double> t_whole, t_resumed, t_checked;
  u64 sent_whole = 0, sent_resumed = 0, sent_checked = 0;
  auto check = [&](const fs::path& p) {
    if (!error.empty()) throw std::runtime_error(error);
    if (fs::file_size(p) != size) throw std::runtime_error("a download of another size");
  };
  for (int i = 0; i < runs; ++i) {
    t_whole.push_back(bench::seconds([&] { error = launcher::download(url, resumed, nullptr, cancel); }));
    check(resumed);
    sent_whole = last_served(url, buf);
    write_head(whole, launcher::part_path(resumed), kept, buf);  // not timed
    t_resumed.push_back(bench::seconds([&] { error = launcher::download(url, resumed, nullptr, cancel); }));
    check(resumed);
    sent_resumed = last_served(url, buf);
    write_head(whole, launcher::part_path(resumed), kept, buf);
    t_checked.push_back(bench::seconds([&] { error = launcher::download(url, resumed, nullptr, cancel, {}, sha); }));
    check(resumed);
    sent_checked = last_served(url, buf);
    if (launcher::content_hash(resumed) != sha) throw std::runtime_error("the continued download differs");
    std::printf("resume run %d: whole %s (%llu bytes sent), continuing 60 %% %s (%llu bytes sent), the same with "
                "its digest test %s (%llu bytes sent)\n",
                i + 1, bench::ms(t_whole.back()).c_str(), static_cast<unsigned long long>(sent_whole),
                bench::ms(t_resumed.back()).c_str(), static_cast<unsigned long long>(sent_resumed),
                bench::ms(t_checked.back()).c_str(), static_cast<unsigned long long>(sent_checked));
  }
  const double mw = bench::median(t_whole), mr = bench::median(t_resumed), mc = bench::median(t_checked);
  std::printf("median of %d over %.0f MiB: whole %s, continuing a part file of 60 %% %s (%.2f of the time, %.2f of "
              "the bytes), with the digest test %s (%.2f of the time)\n",
              runs, size / 1048576.0, bench::ms(mw).c_str(), bench::ms(mr).c_str(), mr / mw,
              static_cast<double>(sent_resumed) / static_cast<double>(sent_whole), bench::ms(mc).c_str(), mc / mw);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fprintf(stderr, "usage: bench_download URL [runs]\n");
      return 2;
    }
    const std::wstring url = launcher::widen(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    testbed::TempDir tmp("vkmr-bench-download");
    const fs::path dest = tmp / "big.bin";
    std::vector<char> buf(1 << 20);
    std::atomic<bool> cancel{false};

    u64 bytes = 0;
    std::string error;
    auto launcher_run = [&] { error = launcher::download(url, dest, [&](u64 r, u64) { bytes = r; }, cancel); };
    u64 bare_bytes = 0;
    auto bare_run = [&] { bare_bytes = bare_read(url, buf); };
    // The same loop writing what it reads, as the download must: the platform doing the same work.
    auto bare_write_run = [&] {
      launcher::FileHandle f(CreateFileW(dest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      if (!f) throw std::runtime_error("cannot write " + dest.string());
      bare_read(url, buf, f.get());
    };

    std::vector<double> t_launcher, t_bare, t_write;
    for (int i = 0; i < runs; ++i) {
      t_launcher.push_back(bench::seconds(launcher_run));
      if (!error.empty()) throw std::runtime_error(error);
      fs::remove(dest);  // not timed
      t_bare.push_back(bench::seconds(bare_run));
      t_write.push_back(bench::seconds(bare_write_run));
      fs::remove(dest);
      std::printf("run %d: download %s (%.0f MB/s), bare WinHTTP read loop %s (%.0f MB/s), the loop writing the "
                  "file %s\n",
                  i + 1, bench::ms(t_launcher.back()).c_str(), bytes / t_launcher.back() / 1e6,
                  bench::ms(t_bare.back()).c_str(), bare_bytes / t_bare.back() / 1e6, bench::ms(t_write.back()).c_str());
    }
    if (bytes != bare_bytes) throw std::runtime_error("the two reads got different sizes");
    const double ml = bench::median(t_launcher), mb = bench::median(t_bare), mw = bench::median(t_write);
    std::printf("median of %d over %.0f MiB: download %s (%.1f MB/s), bare loop %s (%.1f MB/s), bare loop writing %s "
                "(%.1f MB/s)\n",
                runs, bytes / 1048576.0, bench::ms(ml).c_str(), bytes / ml / 1e6, bench::ms(mb).c_str(),
                bytes / mb / 1e6, bench::ms(mw).c_str(), bytes / mw / 1e6);
    std::printf("speed ratio download/bare loop: %.2f (goal: at least 0.9); download/bare loop writing: %.2f\n",
                mb / ml, mw / ml);
    resume_figures(url, tmp.path(), runs, buf);
    std::printf("download-median-seconds %.6f bytes %llu\n", ml, static_cast<unsigned long long>(bytes));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
  }
}
