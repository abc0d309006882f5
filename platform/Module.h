#pragma once
// Code loaded on first use. The parts of a program that need large libraries
// (the scanner client and its event loop, the OCR engine's road with the PDF
// library) are modules beside the program, so that a command that never uses
// them never loads them.

#include <string>

namespace vellora {

// The function Symbol of the module file Name in the program's folder, which
// stays loaded until the process ends. The program's folder only: loading
// code from the current or a temporary folder would run what others put
// there. Raises EFileError with the module's path and the loader's reason.
void* ModuleFunction(const std::string& Name, const std::string& Symbol);

} // namespace vellora
