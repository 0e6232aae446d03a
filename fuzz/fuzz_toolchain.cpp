// libFuzzer target for the tool list: any bytes give rows without crashing, exactly the rows a
// plain reading of the rules gives (whole lines, a stream split at whitespace), every field a
// non-empty run without blanks or line ends, and the archive name the part after the last "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain_text.h"

namespace {

using vkx::toolchain::Tool;

void check(bool ok) {
  if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<Tool> reference(std::string_view text) {
  std::vector<Tool> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Whitespace of the C locale without '\n', which cannot occur inside a line.
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    if (f.size() < 7) continue;
    out.push_back(Tool{f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Tool> rows = vkx::toolchain::parse_toolchain(text);
  check(rows == reference(text));
  for (const Tool& t : rows) {
    for (const std::string* f : {&t.name, &t.sha, &t.into, &t.check, &t.path, &t.use, &t.url}) {
      check(!f->empty());
      for (char c : *f) check(!blank(c) && c != '\n');
    }
    const std::string name = vkx::toolchain::archive_name(t);
    check(name.find('/') == std::string::npos);
    check(t.url.size() >= name.size() && t.url.compare(t.url.size() - name.size(), name.size(), name) == 0);
  }
  return 0;
}
