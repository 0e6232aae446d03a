// Lines of text other programs write: a tool's output cut into lines as it comes, the last
// lines of a log, the options RPCS3 lists in its --help text, and the error line of the
// game's run log. Plain functions of bytes; the launcher reads the files and pipes.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vkx {

// One output line, UTF-8 bytes as the tool wrote them, without its line end.
using LineSink = std::function<void(const std::string& line)>;

// Cuts a byte stream into lines: each '\n' or '\r' ends a line, empty lines are dropped (so
// "\r\n" ends one line), and what follows the last line end waits for more bytes. Holds only
// the unfinished line, and of a line longer than kLineKept only its first kLineKept bytes: the
// rest of it is dropped up to its end, so a tool that never ends its line costs no more.
class LineSplitter {
 public:
  static constexpr std::size_t kLineKept = 64 * 1024;

  void feed(const char* data, std::size_t size, const LineSink& on_line);
  // Delivers a pending rest as the last line.
  void finish(const LineSink& on_line);

 private:
  void keep(const char* data, std::size_t size);
  std::string pending_;  // at most kLineKept bytes
  std::string line_;     // the line handed over, kept for its room
};

// The last `count` lines of the text as LineSplitter cuts them; when the text is the end of a
// longer file (`cut` true), its first line is left out, being cut by the start of the read.
std::vector<std::string> last_lines(std::string_view text, bool cut, std::size_t count);

// Adds the option of one --help line to `options`: the text from its first "--" up to the
// first blank, "<" or "," after it, or the line's end.
void add_option(const std::string& line, std::set<std::string>& options);

// The error the game logged, as bytes: after the first "] " of the first line that holds both
// " F " and "] " (a line's carriage return is not part of it; of an overlong line only its
// first 64 KiB count); none without such a line. Read in blocks of 64 KiB.
std::optional<std::string> fatal_line(std::istream& log);

}  // namespace vkx
