/*
 * Turns bytes into hex text and back, formats printf-style text and encodes code points as UTF-8.
 * The functions share no mutable state; append_utf8 extends the caller's string, the others return
 * new values.
 */
#include "bytes.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace vkx {

std::string hex(const void* data, std::size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  const u8* b = static_cast<const u8*>(data);
  std::string out(len * 2, '\0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 15];
  }
  return out;
}

namespace {
// Gives 0 to 15 for a digit of either case, else -1, which unhex turns into its exception.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::vector<u8> unhex(const std::string& text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  // Counted after blanks are dropped, so "a b" is the byte 0xAB; an even count also keeps digits[i
  // + 1] in range.
  if (digits.size() % 2) throw std::runtime_error("odd-length hex string");
  std::vector<u8> out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = digit_value(digits[i]), lo = digit_value(digits[i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("bad hex digit");
    out.push_back(static_cast<u8>(hi * 16 + lo));
  }
  return out;
}

std::string strprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list measure;
  // Measuring uses up a va_list, so it gets a copy and args stays fresh for the second pass.
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  std::string out;
  if (n > 0) {
    out.assign(static_cast<std::size_t>(n), '\0');
    // Size n + 1 leaves room for the terminator, which lands on the string's own; n alone would
    // lose the last character.
    std::vsnprintf(out.data(), static_cast<std::size_t>(n) + 1, fmt, args);
  }
  va_end(args);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: its top four bits are 2, the middle six 2, the low six 0x2C.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace vkx
