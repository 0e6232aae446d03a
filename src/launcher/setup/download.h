// HTTPS downloads of the build tools' archives over WinHTTP, with retries. What is being
// fetched is written to the destination's name + ".part" and gets the destination's name only
// once complete: a failed or cancelled download never leaves a part file or a partial archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace launcher {

// Called after every read with the bytes received in this attempt and the total the server
// announced (0 when it sent none).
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
// 10 s before the third, each attempt starting afresh. It stops at once on any other error
// (also a body larger than limits.max_bytes), and, with "cancelled" or the last attempt's
// reason, when `cancel` is set.
// `cancel` is tested every 20 ms while WinHTTP works and every 100 ms of a wait between
// attempts: the download returns within that, whatever the server does, and the request it
// leaves behind is closed (WinHTTP may finish with it later; nothing of the caller's is used
// then). The reads take what the server has sent so far and gather more only as fast as the
// link brings it, at most 1 MiB at a time, so `progress` is called as the bytes come, several
// times per MiB on a slow link.
// Blocks its thread; `progress` is called on it. `cancel` may be set from any thread.
std::string download(const std::wstring& url, const std::filesystem::path& dest,
                     const DownloadProgress& progress, const std::atomic<bool>& cancel,
                     const DownloadLimits& limits = {});

// Whether a status other than 200 is worth another attempt: 408, 429, and 500 and above.
bool status_may_pass(unsigned status);

// dest with ".part" added to its name.
std::filesystem::path part_path(const std::filesystem::path& dest);

}  // namespace launcher
