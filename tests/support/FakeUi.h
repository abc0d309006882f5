#pragma once
// Scripted stand-ins for the desktop, for tests: dialogs answer from a queue,
// message boxes and desktop opens are recorded.

#include "platform/Ui.h"

#include <deque>
#include <functional>
#include <vector>

namespace vellora {

struct TShownMessage {
  std::string Text, Caption;
  TMessageIcon Icon;
};

class TFakeMessageBoxes : public IMessageBoxes {
public:
  void Show(const std::string& Text, const std::string& Caption, TMessageIcon Icon) override {
    Shown.push_back({Text, Caption, Icon});
    if (OnShow) OnShow(Shown.back());
  }
  // Each answer is taken by the next question; nothing queued means Cancel.
  bool Confirm(const std::string& Text, const std::string& Caption) override {
    Asked.push_back({Text, Caption, TMessageIcon::None});
    if (ConfirmAnswers.empty()) return false;
    const bool Answer = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return Answer;
  }
  // Recorded with the questions of Confirm; nothing queued means Cancel.
  TSaveChoice AskToSave(const std::string& Text, const std::string& Caption) override {
    Asked.push_back({Text, Caption, TMessageIcon::Warning});
    if (SaveChoices.empty()) return TSaveChoice::Cancel;
    const TSaveChoice Answer = SaveChoices.front();
    SaveChoices.pop_front();
    return Answer;
  }
  std::vector<TShownMessage> Shown;
  std::function<void(const TShownMessage&)> OnShow;
  std::vector<TShownMessage> Asked;
  std::deque<bool> ConfirmAnswers;
  std::deque<TSaveChoice> SaveChoices;
};

class TFakeFileDialogs : public IFileDialogs {
public:
  // Each answer is taken by the next dialog; nothing queued means "cancel".
  std::deque<std::optional<std::string>> Answers;
  std::vector<TOpenDialogSpec> OpenSpecs;
  std::vector<TSaveDialogSpec> SaveSpecs;

  std::optional<std::string> Open(const TOpenDialogSpec& Spec) override {
    OpenSpecs.push_back(Spec);
    return Next();
  }
  std::optional<std::string> Save(const TSaveDialogSpec& Spec) override {
    SaveSpecs.push_back(Spec);
    return Next();
  }

private:
  std::optional<std::string> Next() {
    if (Answers.empty()) return std::nullopt;
    std::optional<std::string> Answer = Answers.front();
    Answers.pop_front();
    return Answer;
  }
};

// Records every target; Opens says whether a program takes them.
class TFakeDesktop : public IDesktop {
public:
  bool Open(const std::string& Target) override {
    Opened.push_back(Target);
    return Opens;
  }
  std::vector<std::string> Opened;
  bool Opens = true;
};

// Keeps what was saved in memory; Saves counts the saves.
class TFakeSettingsStore : public ISettingsStore {
public:
  TRememberedSettings Load() override { return Stored; }
  void Save(const TRememberedSettings& Settings) override {
    Stored = Settings;
    ++Saves;
  }
  TRememberedSettings Stored;
  int Saves = 0;
};

} // namespace vellora
