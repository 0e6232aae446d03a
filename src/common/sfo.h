// Reader and writer of PARAM.SFO parameter files: named 32-bit integers and UTF-8 texts.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "bytes.h"

namespace vkx::sfo {

struct Value {
  std::variant<std::string, u32> v;
  u32 max_len = 0;  // texts: reserved bytes, 0 = the text's length plus its terminating zero
};

using Map = std::map<std::string, Value>;

// The largest PARAM.SFO there is reason to read: real ones are a kilobyte or a few. A file
// larger than this, or one whose entries reserve more than this in all, is "PARAM.SFO too
// large", so a few bytes cannot make build (or a caller) allocate gigabytes.
inline constexpr u64 kMaxFileSize = 64 * 1024;

// Throws std::runtime_error "not a PARAM.SFO", "PARAM.SFO too large", "truncated PARAM.SFO
// index" or "PARAM.SFO entry out of range"; reads nothing outside the given bytes. Building
// what it returns gives at most kMaxFileSize bytes.
Map parse(const std::vector<u8>& data);
// Entries sorted by name. Throws "PARAM.SFO too large" rather than write offsets or sizes
// that do not fit their 16- and 32-bit fields.
std::vector<u8> build(const Map& map);

std::string get_string(const Map& map, const std::string& name, const std::string& def = {});
u32 get_int(const Map& map, const std::string& name, u32 def = 0);
void set_string(Map& map, const std::string& name, const std::string& text, u32 max_len = 0);
void set_int(Map& map, const std::string& name, u32 value);

}  // namespace vkx::sfo
