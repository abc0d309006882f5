/*
 * Answers the modal source dialog from the same thread that opens it: a zero-delay timer is queued
 * before the blocking MSG_USERSELECT call, fires in the dialog's own event loop, copies the listed
 * lines and then accepts or rejects. The first case accepts row 1 and the second rejects, so the
 * closing MSG_GETDEFAULT check shows that a cancel keeps the earlier choice.
 */
#include "SaneTestBackend.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora::dsm {
namespace {

// Answers the dialog once it is shown: picks Row and accepts, or rejects.
// Listed gets the lines the dialog showed.
void AnswerDialog(int Row, bool Accept, std::vector<std::string>* Listed = nullptr) {
  // The lambda copies the pointer, not the vector, so Listed has to outlive the timer.
  QTimer::singleShot(0, [=] {
    auto* Dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // With no modal dialog up yet, it queues itself again for the next turn of the event loop.
    if (!Dialog) return AnswerDialog(Row, Accept, Listed);
    auto* List = Dialog->findChild<QListWidget*>();
    for (int I = 0; Listed && I < List->count(); ++I)
      Listed->push_back(List->item(I)->text().toStdString());
    List->setCurrentRow(Row);
    if (Accept)
      Dialog->accept();
    else
      Dialog->reject();
  });
}

struct TChoiceCase {
  int Row;
  bool Accept;
  TW_UINT16 Result;
};

TEST(SelectDialog, TheChosenSourceIsReturnedAndKeptAsTheDefault) {
  InstallSaneTestBackend();
  int Argc = 1;
  char Name[] = "test";
  char* Argv[] = {Name, nullptr};
  QApplication Application(Argc, Argv);
  TRecordingWindow Window;
  TVelloraWindow* Parent = Window.Handle();
  TW_IDENTITY App{};
  ASSERT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Parent), TWRC_SUCCESS);
  TW_IDENTITY Sources[2] = {};
  ASSERT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &Sources[0]),
            TWRC_SUCCESS);
  ASSERT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &Sources[1]),
            TWRC_SUCCESS);
  // The rejected case selects row 0 first, so a cancel that stored its row would change the
  // default checked below.
  const TChoiceCase Cases[] = {{1, true, TWRC_SUCCESS}, {0, false, TWRC_CANCEL}};
  std::vector<std::string> Listed;
  for (TChoiceCase Case : Cases) {
    AnswerDialog(Case.Row, Case.Accept, &Listed);
    TW_IDENTITY Chosen{};
    EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &Chosen),
              Case.Result);
    if (Case.Result == TWRC_SUCCESS) {
      EXPECT_EQ(+Chosen.Id, +Sources[Case.Row].Id);
    }
  }
  // The two test devices are one model: each line names its device.
  ASSERT_EQ(Listed.size(), 4u);
  // Two dialogs of two lines give four entries; these come from the first.
  EXPECT_EQ(Listed[0], "Noname frontend-tester (test:0)");
  EXPECT_EQ(Listed[1], "Noname frontend-tester (test:1)");
  TW_IDENTITY Default{};
  ASSERT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &Default),
            TWRC_SUCCESS);
  EXPECT_EQ(+Default.Id, +Sources[1].Id);
  EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Parent), TWRC_SUCCESS);
}

} // namespace
} // namespace vellora::dsm
