#pragma once
// The file layer's one error: a file that cannot be opened, created, written
// or put in place.

#include <stdexcept>
#include <string>

namespace vellora {

// What the file layer was doing when the system refused; it opens the message.
enum class TFileStep { Open, Write, Replace };

class EFileError : public std::runtime_error {
public:
  // Reason is the system's text for ErrorNumber (strerror).
  EFileError(const std::string& Path, int ErrorNumber, TFileStep Step = TFileStep::Open);
  EFileError(const std::string& Path, const std::string& Reason, TFileStep Step = TFileStep::Open);

  const std::string& Path() const { return FPath; }
  const std::string& Reason() const { return FReason; }
  TFileStep Step() const { return FStep; }

private:
  std::string FPath;
  std::string FReason;
  TFileStep FStep;
};

} // namespace vellora
