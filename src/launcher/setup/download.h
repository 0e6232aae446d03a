// HTTPS downloads of the build tools' archives over WinHTTP, with retries that resume. What is
// being fetched is written to the destination's name + ".part" and gets the destination's name
// only once complete, so a partial archive never has the archive's name. A part file that a
// dropped connection or a killed launcher left is continued: the server is asked for the rest
// (a Range request), and what it sends is added when it continues the part file exactly.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

class DigestMemo;

// Called after every read with the bytes of the archive received so far, counting those a part
// file already held, and the archive's size the server announced (0 when it sent none). An
// attempt that continues a part file calls it once before its first read.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// How long a download waits for the server, and the most it takes from it.
struct DownloadLimits {
  // Connecting, sending the request, waiting for the answer and every wait for more of the
  // body end after this long without a sign of the server: it stopped answering.
  unsigned silence_ms = 30000;
  // The most bytes a body may have, announced or received: several times the 1.2 GiB that Set
  // up sets aside for the build tools, more than any tool's archive can be. 0: no bound.
  std::uint64_t max_bytes = std::uint64_t{4} << 30;
};

// Fetches `url` (https only) into `dest`, creating its parent folders: an empty text on success,
// else the reason, a sentence without a final full stop. Up to three attempts: after one that
// failed in a way that may pass (the connection, a server that stopped answering, a dropped or
// short body, a server answering 408, 429 or 500 and above) it waits 3 s before the second and
// 10 s before the third. It stops at once on any other error (also a body larger than
// limits.max_bytes), and, with "cancelled" or the last attempt's reason, when `cancel` is set.
// Each attempt continues the part file that is left (from an earlier attempt, or from an
// earlier download that was cut off): it asks for the bytes from the part file's size on and
// keeps them when the server answers 206 with a Content-Range that starts there and ends at the
// archive's last byte. A 200 brings the whole archive and the part file is written anew; a 416
// or a 206 for another range (a part file as long as the archive or longer, an archive that
// changed) is asked for again whole, except a 416 naming exactly the part file's size, which
// says the part file is the whole archive.
// A body cut short leaves its part file for the next attempt or download; a cancel (also one
// during a wait between attempts), a full drive or a body too large deletes it.
// With `sha256` (64 lower-case hex digits) a download that continued a part file is hashed at
// the end: an archive that does not match is deleted and fetched once more, whole. Otherwise
// the caller tests the digest, as for any archive; through `memo` the caller's test of the same
// archive reuses the digest taken here.
// `cancel` is tested every 20 ms while WinHTTP works and every 100 ms of a wait between
// attempts: the download returns within that, whatever the server does, and the request it
// leaves behind is closed (WinHTTP may finish with it later; nothing of the caller's is used
// then). The reads take what the server has sent so far and gather more only as fast as the
// link brings it, at most 1 MiB at a time, so `progress` is called as the bytes come, several
// times per MiB on a slow link.
// Blocks its thread; `progress` is called on it. `cancel` may be set from any thread.
std::string download(const std::wstring& url, const std::filesystem::path& dest,
                     const DownloadProgress& progress, const std::atomic<bool>& cancel,
                     const DownloadLimits& limits = {}, const std::string& sha256 = {},
                     DigestMemo* memo = nullptr);

// Whether a status other than 200 is worth another attempt: 408, 429, and 500 and above.
bool status_may_pass(unsigned status);

// A Content-Range header's "bytes FIRST-LAST/SIZE" (the answer to a Range request).
struct ContentRange {
  std::uint64_t first = 0, last = 0, size = 0;
};
// The header's range; none when it is not of that form with FIRST <= LAST < SIZE (also for
// "bytes */SIZE" and a SIZE of "*").
std::optional<ContentRange> parse_content_range(std::string_view text);
// The SIZE of a 416's "bytes */SIZE"; none for any other text.
std::optional<std::uint64_t> unsatisfied_size(std::string_view text);

// How an attempt takes the answer to its request for the bytes from `kept` on.
enum class Resume {
  Continue,   // a 206 for exactly the rest: added to the part file
  Whole,      // a 200: the whole archive comes; the part file is written anew
  Complete,   // a 416 naming an archive of exactly `kept` bytes: the part file is whole
  StartOver,  // a 416 or a 206 for another range: the archive is asked for again, whole
  Refused,    // any other status: the attempt fails as for a request of the whole archive
};
struct ResumeAnswer {
  Resume how = Resume::Refused;
  std::uint64_t size = 0;  // the archive's size, when the answer names it (Continue, Complete)
};
// `content_range` is the Content-Range header's text, `length` the Content-Length (none when
// the answer has none).
ResumeAnswer resume_answer(unsigned status, std::string_view content_range, std::optional<std::uint64_t> length,
                           std::uint64_t kept);

// dest with ".part" added to its name.
std::filesystem::path part_path(const std::filesystem::path& dest);

}  // namespace launcher
