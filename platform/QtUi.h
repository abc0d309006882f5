#pragma once
// The desktop through Qt: the only place that opens Qt's dialogs and message
// boxes or asks the desktop to open something.

#include "platform/Ui.h"

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace vellora {

class TQtMessageBoxes : public IMessageBoxes {
public:
  explicit TQtMessageBoxes(QWidget* Parent = nullptr) : FParent(Parent) {}
  void Show(const std::string& Text, const std::string& Caption, TMessageIcon Icon) override;
  bool Confirm(const std::string& Text, const std::string& Caption) override;
  TSaveChoice AskToSave(const std::string& Text, const std::string& Caption) override;

private:
  QWidget* FParent;
};

class TQtFileDialogs : public IFileDialogs {
public:
  explicit TQtFileDialogs(QWidget* Parent = nullptr) : FParent(Parent) {}
  std::optional<std::string> Open(const TOpenDialogSpec& Spec) override;
  std::optional<std::string> Save(const TSaveDialogSpec& Spec) override;

private:
  QWidget* FParent;
};

class TQtDesktop : public IDesktop {
public:
  bool Open(const std::string& Target) override;
};

// Settings kept by Qt in an INI file of their own.
class TQtSettingsStore : public ISettingsStore {
public:
  explicit TQtSettingsStore(std::string File) : FFile(std::move(File)) {}
  TRememberedSettings Load() override;
  void Save(const TRememberedSettings& Settings) override;

private:
  std::string FFile;
};

// The user's settings file: vellora/vellora.conf in XDG_CONFIG_HOME, or in
// ~/.config when that is unset or not an absolute path, as the XDG rules say.
std::string UserSettingsFile();

// "Name|mask;mask" of the form designs as a Qt name filter "Name (mask mask)".
std::string QtNameFilter(const std::string& Filter);

// The application title, as every standard box shows it.
std::string ApplicationTitle();

// Runs a window's handler; an error that escapes it is shown in the standard
// error box, titled with the application title, as the window framework does.
void RunHandler(IMessageBoxes& Messages, const std::function<void()>& Handler);

} // namespace vellora
