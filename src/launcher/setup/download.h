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

// Called after every chunk with the bytes received in this attempt and the total the server
// announced (0 when it sent none).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Fetches `url` (https only) into `dest`, creating its parent folders: an empty text on success,
// else the reason, a sentence without a final full stop. Up to three attempts: after one that
// failed in a way that may pass (the connection, a dropped or short body, a server answering
// 408, 429 or 500 and above) it waits 3 s before the second and 10 s before the third, each
// attempt starting afresh. It stops at once on any other error, and, with "cancelled" or the
// last attempt's reason, when `cancel` is set: the flag is tested before every chunk of up to
// 1 MiB and every 100 ms of a wait (a read blocked inside WinHTTP is not interrupted).
// Blocks its thread; `progress` is called on it. `cancel` may be set from any thread.
std::string download(const std::wstring& url, const std::filesystem::path& dest,
                     const DownloadProgress& progress, const std::atomic<bool>& cancel);

// Whether a status other than 200 is worth another attempt: 408, 429, and 500 and above.
bool status_may_pass(unsigned status);

// dest with ".part" added to its name.
std::filesystem::path part_path(const std::filesystem::path& dest);

}  // namespace launcher
