#include "keys_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

using vkx::inputs::judge_keys;
using vkx::inputs::KeyState;
using vkx::inputs::KeyStates;

constexpr KeyState G = KeyState::Good, X = KeyState::Malformed, M = KeyState::Missing;

// "good, malformed, missing": readable in a failure message.
std::string show(const std::optional<KeyStates>& keys) {
  if (!keys) return "cannot be read";
  std::string out;
  for (KeyState s : *keys) {
    if (!out.empty()) out += ", ";
    out += s == G ? "good" : s == X ? "malformed" : "missing";
  }
  return out;
}

std::optional<KeyStates> judge_text(const std::string& text) {
  std::istringstream in(text);
  return judge_keys(in);
}

// The same text handed over `chunk` bytes at a time, however many the judge asks for.
std::optional<KeyStates> judge_in_chunks(const std::string& text, std::size_t chunk) {
  std::size_t at = 0;
  return judge_keys([&](char* buf, std::size_t size) -> std::optional<std::size_t> {
    const std::size_t n = std::min({chunk, size, text.size() - at});
    text.copy(buf, n, at);
    at += n;
    return n;
  });
}

// Serves the first `size` bytes of a text, then fails the next read (as a file does whose
// disk goes away), or ends there cleanly.
class BreakingBuf : public std::streambuf {
 public:
  BreakingBuf(std::string text, bool fails) : text_(std::move(text)), fails_(fails) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override {
    if (fails_) throw std::runtime_error("read failed");
    return traits_type::eof();
  }

 private:
  std::string text_;
  bool fails_;
};

const std::string k = "0123456789abcdefABCDEF0123456789";  // 32 digits
const std::string edat = "EDAT_KEY_0 = " + k + "\nEDAT_KEY_1 = " + k + "\n";
const std::string good = "SDAT_KEY = " + k + "\n" + edat;
const std::string bom = "\xEF\xBB\xBF";  // the UTF-8 byte order mark Windows editors write

TEST(KeysText, JudgesEachNameInAnyChunking) {
  struct Case {
    const char* name;
    std::string text;
    KeyStates expect;
  };
  const Case cases[] = {
      {"all three good", good, {G, G, G}},
      {"empty file", "", {M, M, M}},
      {"lower-case name is another name", "sdat_key = " + k + "\n" + edat, {M, G, G}},
      {"32 digits split by blanks", "SDAT_KEY = 0123 4567\t89ab cdef  ABCD EF01 2345 6789\n" + edat, {G, G, G}},
      {"31 digits", "SDAT_KEY = " + k.substr(1) + "\n" + edat, {X, G, G}},
      {"32 digits and a g", "SDAT_KEY = " + k + "g\n" + edat, {X, G, G}},
      {"33 digits", "SDAT_KEY = " + k + "0\n" + edat, {X, G, G}},
      {"name without =", "SDAT_KEY " + k + "\n" + edat, {M, G, G}},
      {"missing lines and a malformed one", "SDAT_KEY = " + k.substr(1) + "\n", {X, M, M}},
      {"later good mends earlier bad", "SDAT_KEY = 12\nSDAT_KEY = " + k + "\n" + edat, {G, G, G}},
      {"bad after good changes nothing", "SDAT_KEY = " + k + "\nSDAT_KEY = zz\n" + edat, {G, G, G}},
      {"a second = in the value", "SDAT_KEY = " + k + "=\n" + edat, {X, G, G}},
      {"CR LF lines", "SDAT_KEY = " + k + "\r\nEDAT_KEY_0 = " + k + "\r\nEDAT_KEY_1 =" + k + "\r\n", {G, G, G}},
      {"blanks and CR around the name, no last line break",
       edat + " \t SDAT_KEY\r \t\r = \t" + k + " \t", {G, G, G}},
      {"commented-out line", "# SDAT_KEY = " + k + "\n" + edat, {M, G, G}},
      {"comment cuts the value", "SDAT_KEY = " + k.substr(0, 16) + "#" + k.substr(16) + "\n" + edat, {X, G, G}},
      {"comment after the value", "SDAT_KEY = " + k + " # x=y\n" + edat, {G, G, G}},
      // The judge keeps only as many characters of a name as the longest key name has.
      {"a name one longer than the longest", "EDAT_KEY_00 = " + k + "\nSDAT_KEY = " + k + "\nEDAT_KEY_1 = " + k,
       {G, M, G}},
      {"a blank inside the name", "SDAT _KEY = " + k + "\n" + edat, {M, G, G}},
      // Only one whole byte order mark at the very start is skipped; anywhere else it is text.
      {"leading byte order mark", bom + good, {G, G, G}},
      {"byte order mark, then blanks", bom + " \t" + good, {G, G, G}},
      {"byte order mark alone", bom, {M, M, M}},
      {"byte order mark cut short", bom.substr(0, 2) + good, {M, G, G}},
      {"its first byte only", bom.substr(0, 1) + good, {M, G, G}},
      {"two byte order marks", bom + bom + good, {M, G, G}},
      {"byte order mark on a later line", edat + bom + "SDAT_KEY = " + k, {M, G, G}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(judge_text(c.text)), show(c.expect));
    // Every boundary between two reads falls somewhere: inside a name, at the "=", between
    // CR and LF.
    for (std::size_t chunk : {1, 2, 7})
      EXPECT_EQ(show(judge_in_chunks(c.text, chunk)), show(c.expect)) << "chunks of " << chunk;
  }
}

TEST(KeysText, Messages) {
  struct Case {
    KeyStates keys;
    const char* text;
  };
  const Case cases[] = {
      {{G, G, G}, "keys.txt is in place"},
      {{M, M, M}, "keys.txt: no line for SDAT_KEY, EDAT_KEY_0, EDAT_KEY_1."},
      {{X, M, M}, "keys.txt: no line for EDAT_KEY_0, EDAT_KEY_1. SDAT_KEY is not 32 hex digits."},
      {{G, X, X}, "keys.txt: EDAT_KEY_0, EDAT_KEY_1 is not 32 hex digits."},
      {{M, G, X}, "keys.txt: no line for SDAT_KEY. EDAT_KEY_1 is not 32 hex digits."},
      {{G, G, M}, "keys.txt: no line for EDAT_KEY_1."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vkx::inputs::keys_text(c.keys), c.text) << show(c.keys);
    EXPECT_EQ(vkx::inputs::keys_ok(c.keys), (c.keys == KeyStates{G, G, G})) << show(c.keys);
  }
}

TEST(KeysText, ReadFailingPartwayCannotBeRead) {
  // Breaking off before, inside or after the good lines: no judgement of what came before.
  for (std::size_t served : {std::size_t{0}, std::size_t{5}, std::size_t{40}, good.size()}) {
    SCOPED_TRACE(served);
    BreakingBuf failing(good.substr(0, served), true);
    std::istream in(&failing);
    EXPECT_EQ(show(judge_keys(in)), "cannot be read");
    EXPECT_TRUE(in.bad());
  }
  // The same bytes ending cleanly are judged.
  BreakingBuf ending(good, false);
  std::istream in(&ending);
  EXPECT_EQ(show(judge_keys(in)), show(KeyStates{G, G, G}));

  // A reader failing after it gave some chunks.
  int reads = 0;
  const auto failing_reader = [&](char* buf, std::size_t size) -> std::optional<std::size_t> {
    if (++reads > 2) return std::nullopt;
    const std::size_t n = std::min<std::size_t>(size, 10);
    good.copy(buf, n, static_cast<std::size_t>(reads - 1) * 10);
    return n;
  };
  EXPECT_EQ(show(judge_keys(failing_reader)), "cannot be read");
  EXPECT_EQ(reads, 3);

  // A stream that is not good from the start (a file that did not open).
  std::istringstream closed(good);
  closed.setstate(std::ios::failbit);
  EXPECT_EQ(show(judge_keys(closed)), "cannot be read");
}

}  // namespace
