// For any text, unhex either throws one of its two errors or gives bytes whose hex text is
// the input without spaces and tabs, in lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string expect;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    expect += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::vector<u8> bytes;
  try {
    bytes = vkx::unhex(text);
  } catch (const std::runtime_error& e) {
    // An odd count of digits is reported as such before any digit is looked at.
    const std::string what = e.what();
    if (what != (expect.size() % 2 ? "odd-length hex string" : "bad hex digit")) std::abort();
    return 0;
  }
  if (vkx::hex(bytes.data(), bytes.size()) != expect) std::abort();
  return 0;
}
