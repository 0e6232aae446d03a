#include "toolchain_text.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vkx::toolchain {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Tool's fields in file order.
constexpr std::array<std::string Tool::*, 7> kFields = {&Tool::name, &Tool::sha,  &Tool::into, &Tool::check,
                                                        &Tool::path, &Tool::use, &Tool::url};

}  // namespace

std::vector<Tool> parse_toolchain(std::string_view text) {
  std::vector<Tool> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    Tool tool;
    std::size_t fields = 0, at = 0;
    while (fields < kFields.size()) {
      while (at < line.size() && blank(line[at])) ++at;
      if (at == line.size()) break;
      const std::size_t start = at;
      while (at < line.size() && !blank(line[at])) ++at;
      tool.*kFields[fields++] = std::string(line.substr(start, at - start));
    }
    if (fields == kFields.size()) rows.push_back(std::move(tool));
  }
  return rows;
}

std::string archive_name(const Tool& tool) {
  const std::size_t slash = tool.url.rfind('/');
  return slash == std::string::npos ? tool.url : tool.url.substr(slash + 1);
}

}  // namespace vkx::toolchain
