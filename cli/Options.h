#pragma once
// What the commands of vellora-cli share in reading their command lines: a
// mistake is thrown as the one sentence that names it, which the command
// prints before its usage text.

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

namespace vellora::cli {

struct TUsageError {
  std::string Reason;
};

// Text as a whole number from Low to High. Otherwise TUsageError, which says
// "Option must be Rule" (Rule as "1 or more") or, for a number above High,
// "Option must be at most High".
int NumberOption(const std::string& Option, const std::string& Text, const std::string& Rule,
                 int Low, int High = INT_MAX);

// Text as one of Allowed, which Rule lists ("1, 3 or 4"). Otherwise
// TUsageError, which says "Option must be Rule".
int OneOf(const std::string& Option, const std::string& Text, std::initializer_list<int> Allowed,
          const std::string& Rule);

// The word after Args[I], stepping I onto it; TUsageError "OPTION needs a
// value" when there is none.
const std::string& ValueOf(const std::vector<std::string>& Args, size_t& I);

// Engine language names: letters, digits, '_' and '+' (for combined languages).
bool IsLanguageCode(const std::string& Code);

} // namespace vellora::cli
