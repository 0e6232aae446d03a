// HTTPS downloads against the testbed's local server: plain, with retries after 503 and 500,
// the failures that end at once, no Content-Length, a dropped connection, a server that stops
// mid-body, a slow link's progress, cancel in the body whatever the server does and in a wait,
// a server that goes silent, a body larger than any archive, and a drive that fills up; a part
// file left behind continued with only the rest, or started over (a server that ignores Range,
// a part file as long as the archive or longer, a range that does not continue it), and an
// archive that changed on the server.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file_info.h"
#include "base/text.h"
#include "bytes.h"
#include "crypto.h"
#include "file.h"
#include "https_server.h"
#include "setup/download.h"
#include "setup/toolchain.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using https_test::ServedDir;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// One download's calls of the progress callback.
struct Progress {
  std::vector<std::pair<u64, u64>> calls;
  DownloadProgress sink() {
    return [this](u64 received, u64 total) { calls.emplace_back(received, total); };
  }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::vector<u8> bytes_of(const fs::path& p) { return vkx::read_file(p); }

std::string narrow_url(const std::wstring& url) { return narrow(url); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string sha_of(const std::vector<u8>& b) {
  const auto d = vkx::crypto::sha256(b.data(), b.size());
  return vkx::hex(d.data(), d.size());
}

std::vector<u8> head(const std::vector<u8>& b, std::size_t n) { return {b.begin(), b.begin() + n}; }

// The body bytes the server sent for each request of an address, in request order.
std::vector<u64> served_bytes(const std::string& address) {
  const std::string text = https_test::fetch_text(https_test::port(), L"/served" + widen(address));
  std::vector<u64> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    out.push_back(std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10));
    at = end + 1;
  }
  return out;
}

// Whether nothing holds the file open: the download opens its part file for itself alone.
bool closed(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// A download on a thread of its own. Should it not return by the deadline the test fails and
// the thread is left behind with what it uses (all of it in the shared state), rather than
// hanging the whole run.
class Background {
 public:
  Background(std::wstring url, fs::path dest, DownloadLimits limits = {}) : s_(std::make_shared<State>()) {
    s_->url = std::move(url);
    s_->dest = std::move(dest);
    s_->limits = limits;
    thread_ = std::thread([s = s_] {
      s->error = download(
          s->url, s->dest, [s](u64 received, u64) { s->received = received; }, s->cancel, s->limits);
      s->back = std::chrono::steady_clock::now();
      s->returned = true;
    });
  }
  ~Background() {
    if (!thread_.joinable()) return;
    s_->cancel = true;
    if (wait(30.0))
      thread_.join();
    else
      thread_.detach();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  u64 received() const { return s_->received; }
  bool returned() const { return s_->returned; }
  // Cancels and waits for the download to return: how long it took in seconds, or a negative
  // number when it did not return within `deadline` seconds.
  double cancel(double deadline = 10.0) {
    const auto t = std::chrono::steady_clock::now();
    s_->cancel = true;
    if (!wait(deadline)) return -1;
    thread_.join();
    return std::chrono::duration<double>(s_->back - t).count();
  }
  // Waits for the download to return by itself; false when it did not within `deadline`.
  bool finish(double deadline) {
    if (!wait(deadline)) return false;
    thread_.join();
    return true;
  }
  const std::string& error() const { return s_->error; }

 private:
  struct State {
    std::wstring url;
    fs::path dest;
    DownloadLimits limits;
    std::atomic<bool> cancel{false}, returned{false};
    std::atomic<u64> received{0};
    std::string error;
    std::chrono::steady_clock::time_point back;
  };
  bool wait(double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!s_->returned && std::chrono::steady_clock::now() < until) Sleep(10);
    return s_->returned;
  }
  std::shared_ptr<State> s_;
  std::thread thread_;
};

// Polls `done` every 10 ms for up to `seconds`.
template <typename F>
bool poll_for(double seconds, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(10);
  }
  return true;
}

}  // namespace

TEST(Download, MayPass) {
  const struct {
    unsigned status;
    bool may_pass;
  } rows[] = {{301, false}, {400, false}, {403, false}, {404, false}, {407, false}, {408, true},
              {429, true},  {499, false}, {500, true},  {502, true},  {503, true},  {599, true}};
  for (const auto& r : rows) EXPECT_EQ(status_may_pass(r.status), r.may_pass) << r.status;
  EXPECT_EQ(part_path(L"C:\\d\\ninja-win.zip"), fs::path(L"C:\\d\\ninja-win.zip.part"));
}

// How the answer to a request for the bytes from 600 on, of an archive of 1000, is taken.
TEST(Download, ResumeAnswers) {
  constexpr u64 kKept = 600;
  const std::optional<u64> none;
  const struct {
    unsigned status;
    std::string range;
    std::optional<u64> length;
    Resume how;
    u64 size;
  } rows[] = {
      {206, "bytes 600-999/1000", 400, Resume::Continue, 1000},
      {206, "bytes 600-999/1000", none, Resume::Continue, 1000},
      {206, "Bytes  600-999/1000 ", 400, Resume::Continue, 1000},
      {206, "bytes 600-999/1000", 1000, Resume::StartOver, 0},  // a length that is not the rest's
      {206, "bytes 0-999/1000", 1000, Resume::StartOver, 0},    // the whole file again
      {206, "bytes 601-999/1000", 399, Resume::StartOver, 0},   // a gap
      {206, "bytes 599-999/1000", 401, Resume::StartOver, 0},   // an overlap
      {206, "bytes 600-899/1000", 300, Resume::StartOver, 0},   // not to the end
      {206, "bytes 600-999/*", 400, Resume::StartOver, 0},      // no size
      {206, "bytes 600-1000/1000", 401, Resume::StartOver, 0},  // past the end
      {206, "items 600-999/1000", 400, Resume::StartOver, 0},
      {206, "", 400, Resume::StartOver, 0},
      {206, "bytes 600-999/1000x", 400, Resume::StartOver, 0},
      {206, "bytes -600-999/1000", 400, Resume::StartOver, 0},
      {206, "bytes 600-999/99999999999999999999", 400, Resume::StartOver, 0},
      {200, "", 1000, Resume::Whole, 0},
      {200, "bytes 600-999/1000", 400, Resume::Whole, 0},
      {416, "bytes */600", 0, Resume::Complete, 600},  // the part file is the whole archive
      {416, "bytes */500", 0, Resume::StartOver, 0},   // longer than the archive
      {416, "bytes */700", 0, Resume::StartOver, 0},
      {416, "", 0, Resume::StartOver, 0},
      {404, "", 9, Resume::Refused, 0},
      {503, "bytes 600-999/1000", 400, Resume::Refused, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " \"" + r.range + "\"");
    const ResumeAnswer a = resume_answer(r.status, r.range, r.length, kKept);
    EXPECT_EQ(a.how, r.how);
    EXPECT_EQ(a.size, r.size);
  }
  EXPECT_EQ(parse_content_range("bytes 0-0/1").value().size, 1u);
  EXPECT_FALSE(parse_content_range("bytes 5-4/10"));
  EXPECT_FALSE(parse_content_range("bytes */10"));
  EXPECT_EQ(unsatisfied_size("bytes */10"), std::optional<u64>(10));
  EXPECT_FALSE(unsatisfied_size("bytes */"));
  EXPECT_FALSE(unsatisfied_size("bytes 0-9/10"));
}

TEST(Download, WholeFileWithProgress) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("tool.zip", 3 * kMiB + 12345);
  testbed::TempDir dir("vkmr-dl");
  const fs::path dest = dir / "downloads" / "deeper" / "tool.zip";  // folders made on the way
  Progress p;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download(served.url("tool.zip"), dest, p.sink(), cancel), "");
  EXPECT_EQ(bytes_of(dest), body);
  EXPECT_FALSE(present(part_path(dest)));
  ASSERT_FALSE(p.calls.empty());
  u64 last = 0;
  for (const auto& [received, total] : p.calls) {
    EXPECT_GT(received, last);
    EXPECT_LE(received - last, kMiB);  // chunks of at most 1 MiB
    EXPECT_EQ(total, body.size());
    last = received;
  }
  EXPECT_EQ(last, body.size());
  EXPECT_EQ(https_test::hits(served.address("tool.zip")), 1);

  // A second download replaces the file.
  const std::vector<u8> other = served.add("tool.zip", 1000, 99);
  EXPECT_EQ(download(served.url("tool.zip"), dest, nullptr, cancel), "");
  EXPECT_EQ(bytes_of(dest), other);
}

// 503 twice, then the file: the third attempt succeeds after waits of 3 and 10 seconds.
TEST(Download, RetriesAfter503) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("a.zip", 200000);
  testbed::TempDir dir("vkmr-dl");
  std::atomic<bool> cancel{false};
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(download(served.url("a.zip", "503x2"), dir / "a.zip", nullptr, cancel), "");
  const double took = seconds_since(t);
  EXPECT_EQ(bytes_of(dir / "a.zip"), body);
  EXPECT_EQ(https_test::hits(served.address("a.zip", "503x2")), 3);
  EXPECT_GE(took, 13.0);  // both waits were made
  std::printf("503, 503, 200: %.2f s\n", took);
}

TEST(Download, RetriesAfter500) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("a.zip", 5000);
  testbed::TempDir dir("vkmr-dl");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download(served.url("a.zip", "500x1"), dir / "a.zip", nullptr, cancel), "");
  EXPECT_EQ(bytes_of(dir / "a.zip"), body);
  EXPECT_EQ(https_test::hits(served.address("a.zip", "500x1")), 2);
}

// Failures that another attempt would not mend end after the first.
TEST(Download, FailsAtOnce) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("a.zip", 5000);
  testbed::TempDir dir("vkmr-dl");
  std::atomic<bool> cancel{false};
  struct Row {
    std::wstring url;
    std::string address;  // the server's count of it, when it is asked
    std::string error;
  };
  const std::wstring http = L"http://localhost:" + std::to_wstring(https_test::port()) + L"/a.zip";
  const Row rows[] = {
      {served.url("a.zip", "404"), served.address("a.zip", "404"),
       "download failed: the server answered 404 for " + narrow_url(served.url("a.zip", "404"))},
      {served.url("missing.zip"), served.address("missing.zip"),
       "download failed: the server answered 404 for " + narrow_url(served.url("missing.zip"))},
      {served.url("a.zip", "403"), served.address("a.zip", "403"),
       "download failed: the server answered 403 for " + narrow_url(served.url("a.zip", "403"))},
      {http, "/a.zip", "not an https address: " + narrow_url(http)},
      {L"ftp://localhost/a.zip", "", "not an https address: ftp://localhost/a.zip"},
      {L"not an address", "", "not an https address: not an address"},
  };
  for (const Row& r : rows) {
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(download(r.url, dir / "a.zip", nullptr, cancel), r.error);
    EXPECT_LT(seconds_since(t), 2.5) << "retried: " << r.error;  // the first wait is 3 s
    if (!r.address.empty()) {
      EXPECT_EQ(https_test::hits(r.address), r.address == "/a.zip" ? 0 : 1) << r.error;
    }
    EXPECT_FALSE(present(dir / "a.zip"));
    EXPECT_FALSE(present(dir / "a.zip.part"));
  }
}

// Without a Content-Length the total is 0 throughout, and the body ends when the connection does.
TEST(Download, NoContentLength) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("n.zip", 2 * kMiB + 77);
  testbed::TempDir dir("vkmr-dl");
  Progress p;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download(served.url("n.zip", "nolength"), dir / "n.zip", p.sink(), cancel), "");
  EXPECT_EQ(bytes_of(dir / "n.zip"), body);
  ASSERT_FALSE(p.calls.empty());
  for (const auto& c : p.calls) EXPECT_EQ(c.second, 0u);
  EXPECT_EQ(p.calls.back().first, body.size());
}

// A connection that drops half way, every time: "download incomplete", tried three times, each
// attempt asking only for the rest; what came is kept in the part file for the next download,
// and no archive is left.
TEST(Download, DroppedConnection) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> dropped = served.add("d.zip", 3 * kMiB);
  testbed::TempDir dir("vkmr-dl");
  Progress p;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download(served.url("d.zip", "drop"), dir / "d.zip", p.sink(), cancel), "download incomplete");
  EXPECT_EQ(https_test::hits(served.address("d.zip", "drop")), 3);
  const u64 half = 3 * kMiB / 2, quarter = half / 2, eighth = quarter / 2;
  EXPECT_EQ(served_bytes(served.address("d.zip", "drop")), (std::vector<u64>{half, quarter, eighth}));
  EXPECT_FALSE(present(dir / "d.zip"));
  EXPECT_EQ(bytes_of(dir / "d.zip.part"), head(dropped, half + quarter + eighth));
  ASSERT_FALSE(p.calls.empty());
  EXPECT_EQ(p.calls.back().first, half + quarter + eighth);

  // Dropped once, then the rest: the retry mends it.
  const std::vector<u8> body = served.add("e.zip", 3 * kMiB, 3);
  EXPECT_EQ(download(served.url("e.zip", "dropx1"), dir / "e.zip", nullptr, cancel), "");
  EXPECT_EQ(bytes_of(dir / "e.zip"), body);
  EXPECT_EQ(served_bytes(served.address("e.zip", "dropx1")), (std::vector<u64>{half, half}));
  EXPECT_FALSE(present(dir / "e.zip.part"));
}

// A body dropped at 60 %: the second attempt asks for the rest, the server sends only that,
// and the progress goes on from the bytes already there, never back.
TEST(Download, ADroppedBodyIsResumedWithOnlyTheRest) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::size_t size = 5 * kMiB + 321;
  const std::vector<u8> body = served.add("r.zip", size, 11);
  testbed::TempDir dir("vkmr-dl");
  Progress p;
  std::atomic<bool> cancel{false};
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(download(served.url("r.zip", "drop60x1"), dir / "r.zip", p.sink(), cancel), "");
  const double took = seconds_since(t);
  EXPECT_EQ(bytes_of(dir / "r.zip"), body);
  EXPECT_FALSE(present(dir / "r.zip.part"));
  const u64 at = size * 60 / 100;
  EXPECT_EQ(https_test::hits(served.address("r.zip", "drop60x1")), 2);
  EXPECT_EQ(served_bytes(served.address("r.zip", "drop60x1")), (std::vector<u64>{at, size - at}));
  ASSERT_FALSE(p.calls.empty());
  u64 last = 0;
  bool resumed_at_the_drop = false;
  for (const auto& [received, total] : p.calls) {
    EXPECT_GE(received, last);
    EXPECT_EQ(total, size);
    resumed_at_the_drop = resumed_at_the_drop || (received == at && last == at);
    last = received;
  }
  EXPECT_TRUE(resumed_at_the_drop) << "the second attempt did not start its progress at the kept bytes";
  EXPECT_EQ(last, size);
  std::printf("dropped at 60 %%, resumed: %.2f s (the retry waits 3 s), %llu of %llu bytes sent again\n", took,
              static_cast<unsigned long long>(size - at), static_cast<unsigned long long>(size));
}

// A part file that an earlier download left (a launcher killed in the middle): continued with
// the rest when the server sends it; written anew when the server ignores Range, when the part
// file is longer than the archive (416) and when the server's 206 does not continue it; taken
// as it is when it holds exactly the archive's size (416 naming that size).
TEST(Download, APartFileLeftIsContinuedOrStartedOver) {
  REQUIRE_HTTPS_SERVER();
  const std::size_t size = 2 * kMiB + 4321;
  const std::vector<u8> body = https_test::pattern(size, 21);
  std::vector<u8> longer = body;
  longer.resize(size + 1000, 0xAB);
  const std::size_t kept = size * 60 / 100;  // more than the first read can bring
  struct Row {
    const char* fault;
    std::vector<u8> part;
    std::vector<u64> served;  // per request; ~0 where the count does not matter
    bool continued;           // the progress starts at the part file's bytes, else from the start
  };
  constexpr u64 kAny = ~u64{0};
  const Row rows[] = {
      {"", head(body, kept), {size - kept}, true},
      {"norange", head(body, kept), {size}, false},
      {"", longer, {0, size}, false},
      {"badrange", head(body, kept), {kAny, size}, false},
      {"", body, {0}, true},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fault) + " with a part file of " + std::to_string(r.part.size()) + " bytes");
    testbed::TempDir dir("vkmr-dl");
    const fs::path dest = dir / vkx::strprintf("k%d.zip", n++);
    testbed::write_bytes(part_path(dest), r.part);
    Progress p;
    std::atomic<bool> cancel{false};
    ServedDir here;  // each row its own address, so that the server's counts are the row's alone
    here.add("k.zip", size, 21);
    EXPECT_EQ(download(here.url("k.zip", r.fault), dest, p.sink(), cancel), "");
    EXPECT_EQ(bytes_of(dest), body);
    EXPECT_FALSE(present(part_path(dest)));
    const std::vector<u64> got = served_bytes(here.address("k.zip", r.fault));
    ASSERT_EQ(got.size(), r.served.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (r.served[i] == kAny) continue;
      EXPECT_EQ(got[i], r.served[i]) << "request " << i + 1;
    }
    ASSERT_FALSE(p.calls.empty());
    if (r.continued) {
      EXPECT_EQ(p.calls.front(), std::make_pair(u64{r.part.size()}, u64{size}));
    } else {
      EXPECT_LE(p.calls.front().first, kMiB);
    }
    EXPECT_EQ(p.calls.back().first, size);
  }
}

// The archive changed on the server after a part file was left: the rest of the new archive
// makes one that matches neither. With the digest given, the mixed archive is deleted and the
// new one fetched once more, whole; without it the caller's digest test finds the mismatch. A
// wrong digest costs one whole fetch more, never another.
TEST(Download, AChangedArchiveIsFetchedWholeOnce) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::size_t size = 2 * kMiB + 99;
  const std::vector<u8> old = served.add("c.zip", size, 31);
  std::vector<u8> changed = old;  // what the server's "changed" fault sends: every byte inverted
  for (u8& b : changed) b = static_cast<u8>(~b);
  const std::size_t kept = size * 60 / 100;
  std::atomic<bool> cancel{false};
  const struct {
    std::string sha;
    std::vector<u64> served;
    bool whole;  // the archive left is the changed one
  } rows[] = {
      {sha_of(changed), {size - kept, size}, true},
      {"", {size - kept}, false},
      {std::string(64, '0'), {size - kept, size}, true},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE("digest " + r.sha);
    ServedDir here;
    here.add("c.zip", size, 31);
    testbed::TempDir dir("vkmr-dl");
    const fs::path dest = dir / vkx::strprintf("c%d.zip", n++);
    testbed::write_bytes(part_path(dest), head(old, kept));
    EXPECT_EQ(download(here.url("c.zip", "changed"), dest, nullptr, cancel, {}, r.sha), "");
    EXPECT_EQ(served_bytes(here.address("c.zip", "changed")), r.served);
    EXPECT_FALSE(present(part_path(dest)));
    const std::vector<u8> got = bytes_of(dest);
    if (r.whole) {
      EXPECT_EQ(got, changed);
    } else {
      std::vector<u8> mixed = changed;  // the kept bytes of the old archive, the rest of the new
      std::copy(old.begin(), old.begin() + kept, mixed.begin());
      EXPECT_EQ(got, mixed);
    }
  }
  // A download that continued nothing is not hashed, nor fetched again, whatever the digest.
  testbed::TempDir dir("vkmr-dl");
  EXPECT_EQ(download(served.url("c.zip"), dir / "fresh.zip", nullptr, cancel, {}, std::string(64, '0')), "");
  EXPECT_EQ(bytes_of(dir / "fresh.zip"), old);
  EXPECT_EQ(served_bytes(served.address("c.zip")), std::vector<u64>{size});
}

// A server that stops in the middle of the body: the retries find nobody listening.
TEST(Download, ServerStopsMidBody) {
  REQUIRE_HTTPS_SERVER();
  const unsigned lone = https_test::spawn_server();
  ASSERT_NE(lone, 0u);
  ServedDir served;
  served.add("s.zip", 3 * kMiB);
  testbed::TempDir dir("vkmr-dl");
  std::atomic<bool> cancel{false};
  const std::string error = download(served.url("s.zip", "stop", lone), dir / "s.zip", nullptr, cancel);
  const std::string head = "download failed (localhost, error ", tail = "): check the internet connection";
  EXPECT_EQ(error.rfind(head, 0), 0u) << error;
  EXPECT_TRUE(error.size() > head.size() + tail.size() &&
              error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
      << error;
  EXPECT_FALSE(present(dir / "s.zip"));
  // The half that came before the server stopped waits in the part file.
  EXPECT_EQ(fs::file_size(dir / "s.zip.part"), 3 * kMiB / 2);
}

TEST(Download, CancelInTheBody) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("c.zip", 4 * kMiB);
  testbed::TempDir dir("vkmr-dl");
  std::atomic<bool> cancel{false};
  int calls = 0;
  const std::string error = download(served.url("c.zip", "slow"), dir / "c.zip",
                                     [&](u64, u64) {
                                       ++calls;
                                       cancel = true;
                                     },
                                     cancel);
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(calls, 1);  // the flag is tested before the next chunk
  EXPECT_FALSE(present(dir / "c.zip"));
  EXPECT_FALSE(present(dir / "c.zip.part"));
  EXPECT_EQ(https_test::hits(served.address("c.zip", "slow")), 1);
}

// Set up's fetch of a tool whose part file was left: the status and the bar start from the
// bytes already there; a part file of an archive that changed since costs one whole fetch, and
// the archive that stays has the pinned digest.
TEST(Download, SetUpsFetchContinuesAPartFileFromItsBytes) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::size_t size = 3 * kMiB;
  const std::vector<u8> body = served.add("t.zip", size, 41);
  std::vector<u8> changed = body;
  for (u8& b : changed) b = static_cast<u8>(~b);
  const struct {
    const char* fault;
    const std::vector<u8>* archive;  // what the server sends
    std::vector<u64> served;
  } rows[] = {
      {"", &body, {kMiB}},
      {"changed", &changed, {kMiB, size}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fault);
    ServedDir here;
    here.add("t.zip", size, 41);
    testbed::TempDir dir("vkmr-dl");
    const fs::path archive = dir / "downloads" / "t.zip";
    testbed::write_bytes(part_path(archive), head(body, 2 * kMiB));
    const Tool t{"ninja", sha_of(*r.archive), "ninja", "ninja", "ninja", "build", narrow(here.url("t.zip", r.fault))};
    std::vector<std::string> statuses;
    std::vector<double> shares;
    FetchReport report;
    report.status = [&](const std::string& text) { statuses.push_back(text); };
    report.progress = [&](double share) { shares.push_back(share); };
    std::atomic<bool> cancel{false};
    const Fetched f = fetch_archive(t, archive, report, cancel);
    EXPECT_FALSE(f.cancelled);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(bytes_of(archive), *r.archive);
    EXPECT_EQ(served_bytes(here.address("t.zip", r.fault)), r.served);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Downloading ninja");
    EXPECT_EQ(statuses[1], "Downloading ninja: 2 / 3 MB");
    ASSERT_FALSE(shares.empty());
    EXPECT_DOUBLE_EQ(shares.front(), 2.0 / 3.0);
  }
}

// Cancel ends the download at once whatever the server does: a slow body, one at 80 KiB/s, a
// server that never answers the request, one that stops sending in the middle of the body and
// keeps the connection open. Nothing is left, and the cancel takes a blocked read with it.
TEST(Download, CancelEndsTheDownloadWhateverTheServerDoes) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("c.zip", 4 * kMiB);
  testbed::TempDir dir("vkmr-dl");
  for (const char* fault : {"slow", "crawl", "freeze", "stall"}) {
    SCOPED_TRACE(fault);
    const fs::path dest = dir / (std::string(fault) + ".zip");
    Background b(served.url("c.zip", fault), dest);
    // In the body (some bytes came), or for the server that never answers, once it has the request.
    const std::string address = served.address("c.zip", fault);
    ASSERT_TRUE(poll_for(20, [&] {
      return std::string(fault) == "freeze" ? https_test::hits(address) >= 1 : b.received() > 0;
    }));
    if (std::string(fault) == "stall") {
      // Half the body comes, then nothing more: wait until the bytes stopped coming.
      u64 seen = 0;
      int still = 0;
      ASSERT_TRUE(poll_for(20, [&] {
        const u64 now = b.received();
        still = now == seen ? still + 1 : 0;
        seen = now;
        return now >= kMiB && still >= 50;
      }));
    }
    Sleep(300);  // well inside the wait for the next bytes
    EXPECT_FALSE(b.returned());
    const double took = b.cancel();
    ASSERT_GE(took, 0) << "the download did not return within 10 s of the cancel";
    EXPECT_EQ(b.error(), "cancelled");
    EXPECT_LT(took, 2.0) << "the goal is within 1 s; this only guards against a wait for the server";
    std::printf("cancel against %s: returned after %.0f ms\n", fault, took * 1000);
    EXPECT_FALSE(present(dest));
    EXPECT_FALSE(present(part_path(dest)));
    EXPECT_EQ(https_test::hits(address), 1);
  }
}

// On a slow link every piece that arrives moves the progress: many calls per MiB, not one.
TEST(Download, ProgressMovesSeveralTimesPerMiBOnASlowLink) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("p.zip", 2 * kMiB);
  testbed::TempDir dir("vkmr-dl");
  Progress p;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download(served.url("p.zip", "slow"), dir / "p.zip", p.sink(), cancel), "");
  EXPECT_EQ(bytes_of(dir / "p.zip"), body);
  std::printf("progress calls for 2 MiB at 16 KiB per 20 ms: %zu\n", p.calls.size());
  EXPECT_GE(p.calls.size(), 2u * 8) << "at least eight a MiB";
  u64 last = 0;
  for (const auto& c : p.calls) {
    EXPECT_GT(c.first, last);
    last = c.first;
  }
  EXPECT_EQ(last, body.size());
}

// A server that stops answering ends the attempt after the silence allowed, with a sentence:
// before its answer ("no answer") and in the body ("nothing arrived"). Each is tried again.
TEST(Download, ASilentServerEndsAfterTheSilenceAllowed) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  const std::vector<u8> body = served.add("q.zip", 3 * kMiB);
  testbed::TempDir dir("vkmr-dl");
  DownloadLimits limits;
  limits.silence_ms = 1500;

  // Silent once, then whole: the second attempt brings the file.
  for (const char* fault : {"freezex1", "stallx1"}) {
    SCOPED_TRACE(fault);
    const fs::path dest = dir / (std::string(fault) + ".zip");
    Background b(served.url("q.zip", fault), dest, limits);
    ASSERT_TRUE(b.finish(30)) << "the silent attempt did not end";
    EXPECT_EQ(b.error(), "");
    EXPECT_EQ(bytes_of(dest), body);
    EXPECT_EQ(https_test::hits(served.address("q.zip", fault)), 2);
  }

  // Never answering: all three attempts end silent, and the last one's sentence is the reason.
  {
    const auto t = std::chrono::steady_clock::now();
    Background b(served.url("q.zip", "freeze"), dir / "f.zip", limits);
    ASSERT_TRUE(b.finish(60)) << "the download of a server that never answers did not end";
    EXPECT_EQ(b.error(), "download failed (localhost): no answer for 1.5 seconds");
    EXPECT_EQ(https_test::hits(served.address("q.zip", "freeze")), 3);
    std::printf("a server that never answers: the reason after %.1f s\n", seconds_since(t));
    EXPECT_FALSE(present(dir / "f.zip.part"));
  }
  // Silent in the body: the attempt ends and closes its part file, which keeps what came; a
  // cancel in the wait that follows returns that attempt's reason, and deletes the part file.
  {
    const fs::path dest = dir / "s.zip";
    Background b(served.url("q.zip", "stall"), dest, limits);
    ASSERT_TRUE(poll_for(20, [&] { return present(part_path(dest)); }));
    ASSERT_TRUE(poll_for(20, [&] { return closed(part_path(dest)); })) << "the silent body did not end";
    EXPECT_GT(fs::file_size(part_path(dest)), 0u);
    EXPECT_EQ(fs::file_size(part_path(dest)), b.received());
    EXPECT_GE(b.cancel(), 0);
    EXPECT_EQ(b.error(), "download interrupted: nothing arrived for 1.5 seconds");
    EXPECT_EQ(https_test::hits(served.address("q.zip", "stall")), 1);
    EXPECT_FALSE(present(part_path(dest)));
  }
}

// A body larger than the most an archive can be stops with a sentence: at once when the size
// is announced, as soon as the bytes pass it when none is. Nothing is left on the disk.
TEST(Download, ABodyLargerThanAnyArchiveStops) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("big.zip", 3 * kMiB);
  const std::vector<u8> fits = served.add("fits.zip", kMiB, 5);
  testbed::TempDir dir("vkmr-dl");
  DownloadLimits limits;
  limits.max_bytes = kMiB;
  std::atomic<bool> cancel{false};
  for (const char* fault : {"", "nolength", "slow"}) {
    SCOPED_TRACE(fault);
    const std::wstring url = served.url("big.zip", fault);
    Progress p;
    EXPECT_EQ(download(url, dir / "big.zip", p.sink(), cancel, limits),
              "the server sends more than 1 MB for " + narrow_url(url) + ", more than the archive can be");
    EXPECT_EQ(https_test::hits(served.address("big.zip", fault)), 1) << "not tried again";
    for (const auto& c : p.calls) EXPECT_LE(c.first, kMiB);
    EXPECT_FALSE(present(dir / "big.zip"));
    EXPECT_FALSE(present(dir / "big.zip.part"));
  }
  // Exactly the most there may be, with and without a size.
  for (const char* fault : {"", "nolength"}) {
    EXPECT_EQ(download(served.url("fits.zip", fault), dir / "fits.zip", nullptr, cancel, limits), "") << fault;
    EXPECT_EQ(bytes_of(dir / "fits.zip"), fits);
  }
}

// A cancel during the wait before the third attempt ends the wait: the second attempt's reason.
TEST(Download, CancelDuringRetryWait) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("w.zip", 5000);
  testbed::TempDir dir("vkmr-dl");
  const std::wstring url = served.url("w.zip", "503");
  std::atomic<bool> cancel{false};
  std::string error;
  std::atomic<bool> returned{false};
  std::chrono::steady_clock::time_point back;
  std::thread worker([&] {
    error = download(url, dir / "w.zip", nullptr, cancel);
    back = std::chrono::steady_clock::now();
    returned = true;
  });
  // The second answer has come once the server counts two requests; wait a little into the
  // 10-second wait that follows it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (https_test::hits(served.address("w.zip", "503")) < 2 && std::chrono::steady_clock::now() < deadline)
    Sleep(50);
  Sleep(500);
  EXPECT_FALSE(returned);
  const auto t = std::chrono::steady_clock::now();
  cancel = true;
  worker.join();
  const double answer = std::chrono::duration<double>(back - t).count();
  EXPECT_EQ(error, "download failed: the server answered 503 for " + narrow_url(url));
  EXPECT_EQ(https_test::hits(served.address("w.zip", "503")), 2);
  EXPECT_LT(answer, 1.0);  // the wait was cut short, not served out
  std::printf("cancel during the retry wait returned after %.0f ms\n", answer * 1000);
  EXPECT_FALSE(present(dir / "w.zip.part"));
}

TEST(Download, DestinationProblems) {
  REQUIRE_HTTPS_SERVER();
  ServedDir served;
  served.add("a.zip", 5000);
  testbed::TempDir dir("vkmr-dl");
  std::atomic<bool> cancel{false};

  // The part file cannot be made: its folder is a file.
  testbed::write_string(dir / "file", "x");
  const fs::path under_file = dir / "file" / "a.zip";
  EXPECT_EQ(download(served.url("a.zip"), under_file, nullptr, cancel),
            "cannot write " + narrow(part_path(under_file).wstring()));
  EXPECT_EQ(https_test::hits(served.address("a.zip")), 1);  // not tried again

  // The destination's name is taken by a folder: the finished part cannot be renamed onto it.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_EQ(download(served.url("a.zip"), dir / "taken", nullptr, cancel),
            "cannot rename " + narrow(part_path(dir / "taken").wstring()));
  EXPECT_FALSE(present(dir / "taken.part"));
  EXPECT_TRUE(is_dir(dir / "taken" / "inside"));
}

// A drive that fills up during the download: "(disk full?)", nothing left on it.
TEST(Download, DiskFull) {
  REQUIRE_HTTPS_SERVER();
  const char* drive = std::getenv("VKMR_SMALL_DRIVE");
  if (!drive) {
    const char* why = std::getenv("VKMR_SMALL_DRIVE_SKIP");
    GTEST_SKIP() << "no small drive: " << (why ? why : "run the unit tests through tests/unit/run-unit-tests");
  }
  ServedDir served;
  served.add("big.zip", 4 * kMiB);  // the drive holds 2 MiB
  const fs::path dest = fs::path(widen(drive)) / L"\\" / L"dl" / L"big.zip";
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download(served.url("big.zip"), dest, nullptr, cancel),
            "cannot write " + narrow(part_path(dest).wstring()) + " (disk full?)");
  EXPECT_EQ(https_test::hits(served.address("big.zip")), 1);
  EXPECT_FALSE(present(dest));
  EXPECT_FALSE(present(part_path(dest)));
  std::error_code ec;
  fs::remove_all(dest.parent_path(), ec);
}
