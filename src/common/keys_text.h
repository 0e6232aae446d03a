// The form of the player's keys.txt: lines of NAME = 32 hex digits for the game's script files.
// Only the form is judged, never the values: a value is never stored, only whether it is made of
// exactly 32 hexadecimal digits (blanks between them allowed). Plain functions; any thread.
//
// The file: a leading UTF-8 byte order mark (Windows editors write one) is skipped. A "#" starts a comment that runs to the end of the line. A line holding a "=" sets
// the key named before it (spaces and tabs around the name, and carriage returns after it, are
// ignored; letter case counts) to the value after it. Lines without "=" and lines for other
// names are ignored. A later good line for a name mends an earlier bad one; a bad line after a
// good one changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace vkx::inputs {

// The names of the three keys, in the order every result and message lists them.
inline constexpr std::array<const char*, 3> kKeyNames = {"SDAT_KEY", "EDAT_KEY_0", "EDAT_KEY_1"};

enum class KeyState {
  Missing,    // no line for the name
  Malformed,  // only lines whose value is not 32 hex digits
  Good,       // at least one line with 32 hex digits
};
using KeyStates = std::array<KeyState, kKeyNames.size()>;  // by kKeyNames' order

// Hands the next bytes of the file to the judge: reads at most `size` bytes into `buf` and
// gives how many it read (0 at the end of the file), or nothing when reading failed.
using ReadChunk = std::function<std::optional<std::size_t>(char* buf, std::size_t size)>;

// Judges the file as it is read, one character at a time, in chunks of any size: the chunking
// does not change the result. Of a name only as many characters are kept as the longest key name
// has (a longer name cannot be one of them), wiped at each line's end; of a value nothing but its
// count of digits and whether anything else is in it. The read buffer is wiped afterwards.
// Nothing when a read fails, even after some bytes: a file that breaks off is not judged by its
// first part.
std::optional<KeyStates> judge_keys(const ReadChunk& read);
// The same for a stream, read to its end. Nothing when the stream is not good at the start or
// fails while being read (badbit). The stream's exception mask is left as it is: a stream set to
// throw passes its exception on. What the stream buffers itself is beyond this function's reach:
// the launcher reads the file through the chunk form.
std::optional<KeyStates> judge_keys(std::istream& in);

// True when all three keys are good.
bool keys_ok(const KeyStates& keys);
// The line for the player: "keys.txt is in place" when all are good; else "keys.txt:", then
// " no line for " + the missing names + "." when some are missing, then " " + the malformed
// names + " is not 32 hex digits." when some are malformed, each list joined by ", ".
std::string keys_text(const KeyStates& keys);

}  // namespace vkx::inputs
