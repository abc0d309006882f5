#include "SaneTestBackend.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

namespace vellora::dsm {
namespace {

// Answers the dialog once it is shown: picks Row and accepts, or rejects.
void AnswerDialog(int Row, bool Accept) {
  QTimer::singleShot(0, [=] {
    auto* Dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!Dialog) return AnswerDialog(Row, Accept);
    Dialog->findChild<QListWidget*>()->setCurrentRow(Row);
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
  const TChoiceCase Cases[] = {{1, true, TWRC_SUCCESS}, {0, false, TWRC_CANCEL}};
  for (TChoiceCase Case : Cases) {
    AnswerDialog(Case.Row, Case.Accept);
    TW_IDENTITY Chosen{};
    EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &Chosen),
              Case.Result);
    if (Case.Result == TWRC_SUCCESS) {
      EXPECT_EQ(+Chosen.Id, +Sources[Case.Row].Id);
    }
  }
  TW_IDENTITY Default{};
  ASSERT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &Default),
            TWRC_SUCCESS);
  EXPECT_EQ(+Default.Id, +Sources[1].Id);
  EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Parent), TWRC_SUCCESS);
}

} // namespace
} // namespace vellora::dsm
