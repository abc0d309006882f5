/*
 * Turns the words of a command line into checked values, or throws TUsageError with a sentence for
 * the user. OneOf leaves parsing to NumberOption and adds only the membership test; ValueOf moves
 * the caller's index, so a loop over the words skips the value it took.
 */
#include "cli/Options.h"

#include <cctype>
#include <charconv>

namespace vellora::cli {

int NumberOption(const std::string& Option, const std::string& Text, const std::string& Rule,
                 int Low, int High) {
  long long Value = 0;
  const char* End = Text.data() + Text.size();
  const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
  const bool Whole = Error == std::errc() && Stop == End;
  // On overflow from_chars leaves Value at 0, so only the error code and the sign tell
  // 99999999999999999999, too high, from text that is no number.
  const bool Huge = Error == std::errc::result_out_of_range && Text[0] != '-';
  if (Huge || (Whole && Value > High))
    throw TUsageError{Option + " must be at most " + std::to_string(High)};
  if (!Whole || Value < Low) throw TUsageError{Option + " must be " + Rule};
  return int(Value);
}

int OneOf(const std::string& Option, const std::string& Text, std::initializer_list<int> Allowed,
          const std::string& Rule) {
  const int Value = NumberOption(Option, Text, Rule, INT_MIN);
  for (int A : Allowed)
    if (Value == A) return Value;
  throw TUsageError{Option + " must be " + Rule};
}

const std::string& ValueOf(const std::vector<std::string>& Args, size_t& I) {
  if (I + 1 >= Args.size()) throw TUsageError{Args[I] + " needs a value"};
  return Args[++I];
}

bool IsLanguageCode(const std::string& Code) {
  if (Code.empty()) return false;
  for (char C : Code)
    if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '+')) return false;
  return true;
}

} // namespace vellora::cli
