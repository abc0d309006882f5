#pragma once
// What the windows ask of the desktop: file dialogs, message boxes and the
// desktop's "open this". Windows call these interfaces only; the Qt
// implementations live in QtUi.h, the scripted ones for tests in FakeUi.h.

#include <optional>
#include <string>
#include <vector>

namespace vellora {

enum class TMessageIcon { None, Information, Warning, Critical };

// The answers to "save before this is lost?".
enum class TSaveChoice { Save, Discard, Cancel };

class IMessageBoxes {
public:
  virtual ~IMessageBoxes() = default;
  // A modal box with an OK button.
  virtual void Show(const std::string& Text, const std::string& Caption, TMessageIcon Icon) = 0;
  // A modal box with OK and Cancel; true for OK. Where no one can be asked
  // (a console), the answer is Cancel, which leaves things as they are.
  virtual bool Confirm(const std::string& /*Text*/, const std::string& /*Caption*/) {
    return false;
  }
  // A modal warning with Save, Discard and Cancel. Where no one can be asked,
  // the answer is Cancel, as for Confirm.
  virtual TSaveChoice AskToSave(const std::string& /*Text*/, const std::string& /*Caption*/) {
    return TSaveChoice::Cancel;
  }
};

// Filters are written "Name|mask;mask" as in the form designs.
struct TOpenDialogSpec {
  std::string Title;
  std::string Filter;
  std::string InitialFolder;
};

struct TSaveDialogSpec {
  std::string Title;
  std::string Filter;
  std::string FileName;
  std::string DefaultExtension;
  std::string InitialFolder; // a folder that does not exist gives the current folder
  bool OverwritePrompt = true;
};

class IFileDialogs {
public:
  virtual ~IFileDialogs() = default;
  // The full name chosen, or nothing when the user cancels.
  virtual std::optional<std::string> Open(const TOpenDialogSpec& Spec) = 0;
  virtual std::optional<std::string> Save(const TSaveDialogSpec& Spec) = 0;
};

class IDesktop {
public:
  virtual ~IDesktop() = default;
  // Opens a file or folder with its default program, or a web address in the
  // browser. False when no program took it: none is set up for its kind, or
  // the target is empty.
  virtual bool Open(const std::string& Target) = 0;
};

// What the window remembers from one run to the next: a record of named
// fields, so that every setting has one spelling and one type.
struct TRememberedSettings {
  std::string Geometry;        // the window system's own record of the window's place and size
  std::vector<int> PaneWidths; // page pane, then text pane
  std::string ZoomMode;        // "page", "width" or "fixed"
  double Zoom = 0;             // the fixed mode's scale
  std::string Language;        // the engine's code, "eng"
  std::string OpenFolder;      // where the open dialog starts
  std::string SaveFolder;      // where the save dialog starts
  std::vector<std::string> RecentFiles; // newest first
  friend bool operator==(const TRememberedSettings&, const TRememberedSettings&) = default;
};

class ISettingsStore {
public:
  virtual ~ISettingsStore() = default;
  // What was saved last; empty fields for what never was.
  virtual TRememberedSettings Load() = 0;
  virtual void Save(const TRememberedSettings& Settings) = 0;
};

// The three together, as a window receives them.
struct TUi {
  IMessageBoxes& Messages;
  IFileDialogs& Dialogs;
  IDesktop& Desktop;
};

} // namespace vellora
