// libFuzzer target for the keys.txt judge: any bytes give a judgement without crashing, the same
// judgement a plain line-by-line reading of the rules gives (so a name judged good really has a
// line with 32 hex digits), whatever the chunks the bytes arrive in; a read failing at any point
// gives no judgement; and the message names exactly the names that are not good. The first
// input byte steers the chunk sizes and the failing read, the rest is the file, judged as it is
// and with a few bytes expanded to key names and values (see expand).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "keys_text.h"

namespace {

using vkx::inputs::KeyState;
using vkx::inputs::KeyStates;
using vkx::inputs::kKeyNames;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The rules read plainly, whole lines at a time: cut at the first "#", skip a line without "=",
// the name before the first "=" without spaces and tabs at its start and spaces, tabs and
// carriage returns at its end, the value after it counted and looked at character by character.
KeyStates reference(std::string_view text) {
  bool good[3] = {}, bad[3] = {};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a leading byte order mark
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    line = line.substr(0, line.find('#'));
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = line.substr(0, eq);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r'))
        name.remove_suffix(1);
      for (std::size_t k = 0; k < kKeyNames.size(); ++k) {
        if (name != kKeyNames[k]) continue;
        std::size_t digits = 0;
        bool malformed = false;
        for (char c : line.substr(eq + 1)) {
          if (is_hex(c))
            ++digits;
          else if (c != ' ' && c != '\t' && c != '\r')
            malformed = true;
        }
        if (digits == 32 && !malformed) {
          good[k] = true;
          bad[k] = false;
        } else if (!good[k]) {
          bad[k] = true;
        }
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  KeyStates out;
  for (std::size_t k = 0; k < out.size(); ++k)
    out[k] = good[k] ? KeyState::Good : bad[k] ? KeyState::Malformed : KeyState::Missing;
  return out;
}

// Hands the text over in chunks of steered sizes (1 to 16 bytes, or as many as the judge asks
// for), then 0 at its end; fails the read of the given number (from 0) instead, if any.
struct Chunks {
  std::string_view text;
  std::uint32_t state;
  std::optional<std::size_t> fail_at;
  std::size_t at = 0, reads = 0;

  std::optional<std::size_t> operator()(char* buf, std::size_t size) {
    if (fail_at && reads == *fail_at) return std::nullopt;
    ++reads;
    state = state * 1103515245u + 12345u;
    const std::size_t pick = (state >> 16) % 17;
    const std::size_t n = std::min({pick == 0 ? size : pick, size, text.size() - at});
    text.copy(buf, n, at);
    at += n;
    return n;
  }
};

// Random bytes rarely spell a key name or 32 digits: bytes 1 to 3 stand for the three names,
// byte 4 for 32 hex digits and byte 5 for a byte order mark (whole or cut short), so lines for
// the keys, good and bad and mended, are a few bytes away.
std::string expand(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 1 && c <= 3)
      out += kKeyNames[static_cast<std::size_t>(c - 1)];
    else if (c == 4)
      out += "0123456789abcdefABCDEF0123456789";
    else if (c == 5)
      out += out.size() % 2 ? "\xEF\xBB" : "\xEF\xBB\xBF";
    else
      out += c;
  }
  return out;
}

void check_text(std::string_view text, std::uint32_t steer) {
  const KeyStates expect = reference(text);

  std::istringstream in{std::string(text)};
  const std::optional<KeyStates> whole = vkx::inputs::judge_keys(in);
  check(whole.has_value() && *whole == expect);

  Chunks chunks{text, steer, std::nullopt};
  const std::optional<KeyStates> chunked = vkx::inputs::judge_keys(std::ref(chunks));
  check(chunked.has_value() && *chunked == expect);
  check(chunks.at == text.size());

  // A failing read, even after the last byte, leaves no judgement.
  Chunks failing{text, steer, steer % chunks.reads};
  check(!vkx::inputs::judge_keys(std::ref(failing)).has_value());

  const std::string message = vkx::inputs::keys_text(expect);
  check(vkx::inputs::keys_ok(expect) == (message == "keys.txt is in place"));
  for (std::size_t k = 0; k < kKeyNames.size(); ++k) {
    // No key name is part of another, so finding one in the message means it is named.
    const bool named = message.find(kKeyNames[k]) != std::string::npos;
    check(named == (expect[k] != KeyState::Good));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t steer = size ? data[0] : 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  check_text(text, steer);
  check_text(expand(text), steer);
  return 0;
}
