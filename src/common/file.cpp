#include "file.h"

#include <cwctype>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vkx {

namespace {

// Paths compare in the system's own characters: UTF-16 units on Windows, UTF-8 bytes elsewhere.
using PathText = fs::path::string_type;

[[maybe_unused]] wchar_t fold(wchar_t c) {
  return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
}
[[maybe_unused]] char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The comparable form of a path: absolute, weakly canonical where possible, lower-cased,
// backslashes only, no trailing backslash except on a drive root.
PathText norm(const fs::path& p) {
  std::error_code ec;
  fs::path full = fs::absolute(p, ec);
  if (!ec) full = fs::weakly_canonical(full, ec);
  if (ec) full = fs::absolute(p);
  PathText w = full.native();
  for (auto& c : w) {
    c = fold(c);
    if (c == '/') c = '\\';
  }
  while (w.size() > 3 && w.back() == '\\') w.pop_back();
  return w;
}

std::vector<PathText> startup_roots() {
  std::vector<PathText> roots;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!ec) roots.push_back(norm(here / "Voranth Kessmare (USA)"));
  return roots;
}

// The protected roots, in normalised form; read and appended only under g_mu.
std::mutex g_mu;
std::vector<PathText> g_protected = startup_roots();

}  // namespace

std::string utf8_of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path path_of_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string shown_utf8(const fs::path& p) {
  const PathText& units = p.native();
  if constexpr (sizeof(units[0]) == 1) {
    return std::string(units.begin(), units.end());
  } else {
    std::string out;
    auto put = [&out](char32_t c) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t c = static_cast<char16_t>(units[i]);
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
        const char32_t low = static_cast<char16_t>(units[i + 1]);
        if (low >= 0xDC00 && low < 0xE000) {
          put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      put(c >= 0xD800 && c < 0xE000 ? char32_t(0xFFFD) : c);
    }
    return out;
  }
}

void add_protected_root(const fs::path& root) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_protected.push_back(norm(root));
}

void guard_write(const fs::path& p) {
  const PathText n = norm(p);
  std::lock_guard<std::mutex> lock(g_mu);
  for (const PathText& r : g_protected) {
    // Whole components only: "...\root" and "...\root\x" match, "...\root copy" does not.
    if (n == r || (n.size() > r.size() && n.compare(0, r.size(), r) == 0 && n[r.size()] == '\\'))
      throw std::runtime_error("refusing to write inside protected read-only tree: " + utf8_of(p));
  }
}

std::vector<u8> read_file(const fs::path& p) {
  // A folder opens as a file on some systems; it never has bytes to give.
  std::error_code ec;
  if (fs::is_directory(p, ec)) throw std::runtime_error("cannot open " + utf8_of(p));
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot open " + utf8_of(p));
  const std::streamoff size = f.tellg();
  if (size < 0) throw std::runtime_error("read failed: " + utf8_of(p));
  f.seekg(0);
  std::vector<u8> data(static_cast<std::size_t>(size));
  if (size != 0 && !f.read(reinterpret_cast<char*>(data.data()), size))
    throw std::runtime_error("read failed: " + utf8_of(p));
  return data;
}

std::vector<u8> read_file_range(const fs::path& p, u64 offset, u64 size) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) throw std::runtime_error("cannot open " + utf8_of(p));
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot open " + utf8_of(p));
  if (size == 0) return {};
  // Compare against the file's size first, so that a range past the end never allocates.
  const std::streamoff end = f.tellg();
  if (end < 0 || offset > static_cast<u64>(end) || size > static_cast<u64>(end) - offset)
    throw std::runtime_error("short read: " + utf8_of(p));
  f.seekg(static_cast<std::streamoff>(offset));
  std::vector<u8> data(static_cast<std::size_t>(size));
  f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  if (!f || static_cast<u64>(f.gcount()) != size) throw std::runtime_error("short read: " + utf8_of(p));
  return data;
}

void write_file(const fs::path& p, const void* data, std::size_t size) {
  guard_write(p);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot create " + utf8_of(p));
  if (size != 0) f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Buffered bytes reach the disk at close; a full disk shows only then.
  f.close();
  if (f.fail()) throw std::runtime_error("write failed: " + utf8_of(p));
}

void write_file(const fs::path& p, const std::vector<u8>& data) { write_file(p, data.data(), data.size()); }

void write_text(const fs::path& p, const std::string& text) { write_file(p, text.data(), text.size()); }

}  // namespace vkx
