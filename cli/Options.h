#pragma once
// What the commands of vellora-cli share in reading their command lines: a
// mistake is thrown as the one sentence that names it, which the command
// prints before its usage text.

#include <climits>
#include <string>

namespace vellora::cli {

struct TUsageError {
  std::string Reason;
};

// Text as a whole number from Low to High. Otherwise TUsageError, which says
// "Option must be Rule" (Rule as "1 or more") or, for a number above High,
// "Option must be at most High".
int NumberOption(const std::string& Option, const std::string& Text, const std::string& Rule,
                 int Low, int High = INT_MAX);

} // namespace vellora::cli
