#include "privacy.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vkx {

namespace {

// The environment read stops at this many UTF-16 units (natively: bytes), terminator included.
constexpr std::size_t kEnvUnits = 1024;

// Byte-wise, as tolower in the C locale: only A to Z change, so every byte of a multi-byte
// UTF-8 character stays as it is.
std::string lower(const std::string& s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A byte that makes a neighbouring account name part of a longer word. Bytes of 128 and
// above never are, so a name next to a non-ASCII letter still counts as standing alone.
bool word_char(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '-' || b == '.';
}

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The line holds the lower-case pattern at `pos`, ASCII letters in any case.
bool holds_at(const char* line, std::size_t size, std::size_t pos, const std::string& pattern) {
  if (pattern.empty() || size - pos < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k)
    if (lower_byte(line[pos + k]) != pattern[k]) return false;
  return true;
}

// The bytes a match can begin at: the first byte of each pattern, of a letter in both cases.
// The walk goes from one such byte to the next and copies the bytes between in one piece.
struct Starts {
  bool byte[256] = {};
  explicit Starts(const Patterns& p) {
    auto add = [this](const std::string& pattern) {
      if (pattern.empty()) return;
      const unsigned char c = static_cast<unsigned char>(pattern[0]);
      byte[c] = true;
      if (c >= 'a' && c <= 'z') byte[c - 'a' + 'A'] = true;
    };
    for (const std::string& pattern : p.profiles) add(pattern);
    add(p.user);
  }
};

// Appends the rewritten text to `out`.
void append_redacted(std::string& out, std::string_view line, const Patterns& patterns, const Starts& starts) {
  const char* text = line.data();
  const std::size_t size = line.size();
  const std::string& user = patterns.user;
  std::size_t i = 0, copied = 0;  // the bytes before `copied` are in `out`
  auto replace = [&](const char* with, std::size_t length) {
    out.append(text + copied, i - copied);
    out += with;
    i += length;
    copied = i;
  };
  while (i < size) {
    if (!starts.byte[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    // The profile folder needs no boundary: C:\Users\GamerB is still inside it.
    bool replaced = false;
    for (const std::string& pat : patterns.profiles) {
      if (holds_at(text, size, i, pat)) {
        replace("%USERPROFILE%", pat.size());
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (holds_at(text, size, i, user) && (i == 0 || !word_char(text[i - 1])) &&
        (i + user.size() == size || !word_char(text[i + user.size()]))) {
      replace("<user>", user.size());
      continue;
    }
    ++i;
  }
  out.append(text + copied, size - copied);
}

// The patterns together with the bytes their matches begin at.
struct Redaction {
  Patterns patterns;
  Starts starts;
  bool none;       // nothing to match: every text stays as it is
  bool line_ends;  // a pattern holds "\n", so a match could reach into the next line
  explicit Redaction(Patterns p)
      : patterns(std::move(p)),
        starts(patterns),
        none(patterns.profiles.empty() && patterns.user.empty()),
        line_ends(holds_line_end(patterns)) {}
  static bool holds_line_end(const Patterns& p) {
    auto has = [](const std::string& s) { return s.find('\n') != std::string::npos; };
    return has(p.user) || std::any_of(p.profiles.begin(), p.profiles.end(), has);
  }
};

// The one set of patterns of the process, made on first use (thread-safe static init).
const Redaction& redaction() {
  static const Redaction r(make_patterns(profile_forms(env_utf8("USERPROFILE")), env_utf8("USERNAME")));
  return r;
}

void append_text(std::string_view text, const Redaction& r, std::string& out) {
  out.reserve(out.size() + text.size());
  if (r.none) {
    out.append(text);
    return;
  }
  if (!r.line_ends) {
    // No match can reach past a line's end, and a line end stands where a line begins or ends
    // for the account name's boundary: the whole text in one walk gives what each line alone
    // would.
    append_redacted(out, text, r.patterns, r.starts);
    return;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    append_redacted(out, text.substr(start, end - start), r.patterns, r.starts);
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
}

}  // namespace

std::string env_utf8(const char* name) {
#ifdef _WIN32
  std::wstring wname(name, name + std::strlen(name));  // the names used are ASCII
  wchar_t buf[kEnvUnits];
  // Returns the length without terminator when it fits, else the size needed with it.
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf, static_cast<DWORD>(kEnvUnits));
  if (n == 0 || n >= kEnvUnits) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
#else
  const char* v = std::getenv(name);
  if (!v) return {};
  const std::size_t n = std::strlen(v);
  if (n == 0 || n >= kEnvUnits) return {};
  return std::string(v, n);
#endif
}

Patterns make_patterns(const std::string& profile, const std::string& user) {
  return make_patterns(std::vector<std::string>{profile}, user);
}

Patterns make_patterns(const std::vector<std::string>& profile_forms, const std::string& user) {
  Patterns p;
  std::vector<std::string> folders;
  for (std::string folder : profile_forms) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (folder.size() > 3 && std::find(folders.begin(), folders.end(), lower(folder)) == folders.end())
      folders.push_back(lower(folder));
  }
  // The longest first, so that no spelling is matched by a shorter one's start.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& back : folders) {
    std::string fwd = back;
    for (char& c : fwd)
      if (c == '\\') c = '/';
    p.profiles.push_back(back);
    p.profiles.push_back(std::move(fwd));
  }
  // A one-letter name would blank out ordinary text.
  if (user.size() >= 2) p.user = lower(user);
  return p;
}

std::vector<std::string> profile_forms(const std::string& profile) {
  std::vector<std::string> forms;
  if (profile.empty()) return forms;
  forms.push_back(profile);
#ifdef _WIN32
  const int units = MultiByteToWideChar(CP_UTF8, 0, profile.data(), static_cast<int>(profile.size()), nullptr, 0);
  if (units <= 0) return forms;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, profile.data(), static_cast<int>(profile.size()), wide.data(), units);
  for (auto convert : {GetShortPathNameW, GetLongPathNameW}) {
    wchar_t buf[kEnvUnits];
    const DWORD n = convert(wide.c_str(), buf, static_cast<DWORD>(kEnvUnits));
    if (n == 0 || n >= kEnvUnits) continue;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) continue;
    std::string form(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), form.data(), bytes, nullptr, nullptr);
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
#endif
  return forms;
}

std::string redact_with(const std::string& line, const Patterns& patterns) {
  if (patterns.profiles.empty() && patterns.user.empty()) return line;
  std::string out;
  out.reserve(line.size());
  append_redacted(out, line, patterns, Starts(patterns));
  return out;
}

void redact_lines_with(const std::vector<std::string>& lines, const Patterns& patterns, std::string& out) {
  std::size_t bytes = out.size();
  for (const std::string& line : lines) bytes += line.size() + 1;
  out.reserve(bytes);
  if (patterns.profiles.empty() && patterns.user.empty()) {
    for (const std::string& line : lines) out.append(line) += '\n';
    return;
  }
  const Starts starts(patterns);
  for (const std::string& line : lines) {
    append_redacted(out, line, patterns, starts);
    out += '\n';
  }
}

void redact_lines(const std::vector<std::string>& lines, std::string& out) {
  redact_lines_with(lines, redaction().patterns, out);
}

void redact_text(std::string_view text, std::string& out) { append_text(text, redaction(), out); }

void redact_text_with(std::string_view text, const Patterns& patterns, std::string& out) {
  append_text(text, Redaction(patterns), out);
}

std::string redact_personal(const std::string& line) {
  const Redaction& r = redaction();
  if (r.none) return line;
  std::string out;
  out.reserve(line.size());
  append_redacted(out, line, r.patterns, r.starts);
  return out;
}

}  // namespace vkx
