// The two version texts of the console's system software that the launcher reads from the
// player's files: the version an update file (PS3UPDAT.PUP) declares, and the version of the
// system software installed in an emulator folder (its dev_flash\vsh\etc\version.txt). Both
// files come from outside, so nothing they say is trusted: every read is bounded and checked
// against the bytes there are. Plain functions; nothing here throws but std::bad_alloc. Any
// thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace vkx::software {

// ---- The update file ------------------------------------------------------------------
// All numbers big-endian. Bytes 0 to 7: "SCEUF" and three zero bytes; bytes 24 to 31: the
// number of entries of the file table, whose entry i is the 32 bytes at 48 + 32 * i: an
// identifier, the offset of its data from the start of the file, its length (8 bytes each)
// and 8 bytes not read.

inline constexpr std::size_t kPupHeaderSize = 48;
inline constexpr std::size_t kPupEntrySize = 32;
// The entry whose data is the version as plain text ("4.93").
inline constexpr u64 kPupVersionEntry = 0x100;
// Entries looked at, at most; a real file has a few dozen.
inline constexpr u64 kPupMaxEntries = 64;
// Bytes of the version entry read, at most.
inline constexpr std::size_t kPupMaxVersion = 16;

// Reads exactly `size` bytes at `offset` into `buf`: false when they cannot all be read (the
// file ends before, or reading fails).
using ReadAt = std::function<bool(u64 offset, u8* buf, std::size_t size)>;

// The version the update file declares: the data of the first entry with the identifier
// 0x100 among the first 64 of the table, at most 16 bytes of it, without the line feeds,
// carriage returns, blanks and zero bytes at its end. Empty when the header cannot be read or
// is not an update file's, when a read of the table or of the version fails, and when no
// entry among the first 64 is the version's.
std::string pup_version(const ReadAt& read);
// The same over bytes in memory.
std::string pup_version(const std::vector<u8>& bytes);
// The same of a file, read where the fields point and nowhere else (an update file is about
// 200 MB): empty also when it cannot be opened, or is a folder.
std::string pup_version_of_file(const std::filesystem::path& pup);

// ---- The installed system software -------------------------------------------------------

// The version in the text of a version.txt: in the first line that begins with "release:",
// the text after it up to the next ":" or the line's end, with two-digit major, a point and
// four digits ("release:04.9300:"). The result is the part before the first "." without its
// leading zeros (one character always stays), a ".", and the two characters after the ".":
// "04.9300" gives "4.93". Empty without such a line, and when its text has no "." or fewer
// than two characters after it. Lines end at "\n"; a "\r" before it is part of no line.
std::string release_version(std::string_view text);

// The largest version.txt read: a real one is about a hundred bytes. A larger file is judged
// by its size alone and gives no version, without being read.
inline constexpr u64 kMaxVersionFile = 64 * 1024;

// release_version of a file; empty when it is missing, cannot be read, is a folder, or is
// larger than kMaxVersionFile.
std::string release_version_of_file(const std::filesystem::path& version_txt);

}  // namespace vkx::software
