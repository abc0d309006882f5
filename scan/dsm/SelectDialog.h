#pragma once
// The source manager's selection dialog. It lives in a module of its own,
// loaded from the library's folder only when asked for, so that programs
// without widgets never load the widget libraries.

#include <string>
#include <vector>

namespace vellora::dsm {

enum class TSelectResult { Chosen, Cancelled, NoWindow };

// A modal list of Names with Current selected; Chosen sets Index.
TSelectResult RunSelectDialog(const std::vector<std::string>& Names, int Current, int& Index);

} // namespace vellora::dsm

// The module's one export: the chosen index, -1 when cancelled, -2 when the
// process has no widget application to show a dialog in.
extern "C" using TVelloraSelectDataSource =
    int(*)(const char* const* Names, int Count, int Current);
