// libFuzzer target for the PARAM.SFO reader: any input either parses or throws one of the
// reader's messages, and what parses is built within the size cap and survives being built and
// parsed again. Run with a small malloc limit: no input may make it allocate much.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sfo.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool known_error(const char* what) {
  return std::strcmp(what, "not a PARAM.SFO") == 0 || std::strcmp(what, "PARAM.SFO too large") == 0 ||
         std::strcmp(what, "truncated PARAM.SFO index") == 0 ||
         std::strcmp(what, "PARAM.SFO entry out of range") == 0;
}

u64 round4(u64 n) { return (n + 3) & ~u64(3); }

// What one build and parse makes of a parsed map: every text is written in the text format
// (so trailing zeros go) and reserves its length plus the zero, at least max_len, rounded to 4.
vkx::sfo::Map after_round_trip(const vkx::sfo::Map& m) {
  vkx::sfo::Map out;
  for (const auto& [name, value] : m) {
    vkx::sfo::Value v = value;
    if (auto* text = std::get_if<std::string>(&v.v)) {
      const u64 used = text->size() + 1;
      v.max_len = static_cast<u32>(round4(used > value.max_len ? used : value.max_len));
      while (!text->empty() && text->back() == '\0') text->pop_back();
    }
    out[name] = std::move(v);
  }
  return out;
}

bool same(const vkx::sfo::Map& a, const vkx::sfo::Map& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.v != j->second.v ||
        i->second.max_len != j->second.max_len)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<u8> bytes(data, data + size);
  vkx::sfo::Map map;
  try {
    map = vkx::sfo::parse(bytes);
  } catch (const std::runtime_error& e) {
    check(known_error(e.what()));
    return 0;
  }

  // build honours each reserved size; the reader bounds them, so every parsed map builds.
  const std::vector<u8> first = vkx::sfo::build(map);
  check(first.size() <= vkx::sfo::kMaxFileSize);
  const vkx::sfo::Map once = vkx::sfo::parse(first);
  check(same(once, after_round_trip(map)));
  const std::vector<u8> built = vkx::sfo::build(once);
  check(same(vkx::sfo::parse(built), once));
  check(vkx::sfo::build(vkx::sfo::parse(built)) == built);
  return 0;
}
