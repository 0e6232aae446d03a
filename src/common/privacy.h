// Rewrites a log line so that it carries no personal data: the profile folder reads
// "%USERPROFILE%" and the account name, where it stands on its own, reads "<user>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vkx {

// Any thread; the patterns come from USERPROFILE and USERNAME at the first call and are
// never made again, so later changes of the environment are not seen.
std::string redact_personal(const std::string& line);

// What a line is matched against. profiles is empty or holds each spelling of the profile
// folder in lower case with backslashes, then the same with forward slashes; user is the
// lower-case account name or empty.
struct Patterns {
  std::vector<std::string> profiles;
  std::string user;
};

// The patterns for a profile folder and an account name. Trailing slashes of the folder
// are dropped; a folder of 3 bytes or fewer (a bare drive) and a one-letter name give no
// pattern.
Patterns make_patterns(const std::string& profile, const std::string& user);
// The same for every spelling of the profile folder (its long and its 8.3 short form): each
// gives its two patterns (the two may be equal), longest spelling first, each spelling once.
Patterns make_patterns(const std::vector<std::string>& profile_forms, const std::string& user);

// The spellings of a profile folder a line may hold: the folder as given, then on Windows its
// 8.3 short form (C:\Users\JOHNSM~1, common in temporary paths) and its long form where they
// differ from it. Empty for an empty folder. Any thread.
std::vector<std::string> profile_forms(const std::string& profile);

// The rewrite itself, pure: redact_personal is redact_with(line, <the process's patterns>).
std::string redact_with(const std::string& line, const Patterns& patterns);

// What a log gets for a series of lines: each line through redact_personal (redact_with),
// followed by "\n", appended to `out`. The same text as rewriting the lines one by one, made
// without a text per line. Any thread.
void redact_lines(const std::vector<std::string>& lines, std::string& out);
void redact_lines_with(const std::vector<std::string>& lines, const Patterns& patterns, std::string& out);

// The same for lines already joined: a text of lines each followed by "\n" (or a last one
// without), each line rewritten as redact_personal does, appended to `out`. One walk over the
// whole text where no pattern holds a line end (as none of a real profile folder or account
// name does), line by line otherwise. A line holds no "\n" of its own here. Any thread.
void redact_text(std::string_view text, std::string& out);
void redact_text_with(std::string_view text, const Patterns& patterns, std::string& out);

// An environment variable as UTF-8; empty when it is missing, empty, or 1024 UTF-16 units
// (natively: bytes) long or longer. Any thread.
std::string env_utf8(const char* name);

}  // namespace vkx
