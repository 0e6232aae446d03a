// Rewrites a log line so that it carries no personal data: the profile folder reads
// "%USERPROFILE%" and the account name, where it stands on its own, reads "<user>".
#pragma once

#include <string>

namespace vkx {

// Any thread; the patterns come from USERPROFILE and USERNAME at the first call.
std::string redact_personal(const std::string& line);

}  // namespace vkx
