#pragma once
// The file layer's one error: a file that cannot be opened or created.

#include <stdexcept>
#include <string>

namespace vellora {

class EFileError : public std::runtime_error {
public:
  // Reason is the system's text for ErrorNumber (strerror).
  EFileError(const std::string& Path, int ErrorNumber);
  EFileError(const std::string& Path, const std::string& Reason);

  const std::string& Path() const { return FPath; }
  const std::string& Reason() const { return FReason; }

private:
  std::string FPath;
  std::string FReason;
};

} // namespace vellora
