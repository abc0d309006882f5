// The selection dialog module: a modal list of the sources with OK and
// Cancel, shown only inside a widget application.

#include "scan/dsm/SelectDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// Count is at least 1 here, so row 0 exists as the fallback when Current lies outside the list.
// The row is returned only after an accept; Cancel, closing the window or a list without a current
// item gives -1.
int ShowSelectDialog(const char* const* Names, int Count, int Current) {
  QDialog Dialog(QApplication::activeWindow());
  Dialog.setWindowTitle(QObject::tr("Select Source"));
  auto* List = new QListWidget(&Dialog);
  for (int I = 0; I < Count; ++I) List->addItem(QString::fromLocal8Bit(Names[I]));
  List->setCurrentRow(Current >= 0 && Current < Count ? Current : 0);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
  QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
  // Activating a row accepts the dialog at once, as OK does.
  QObject::connect(List, &QListWidget::itemActivated, &Dialog, &QDialog::accept);
  auto* Layout = new QVBoxLayout(&Dialog);
  Layout->addWidget(List);
  Layout->addWidget(Buttons);
  if (Dialog.exec() != QDialog::Accepted || !List->currentItem()) return -1;
  return List->currentRow();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
VelloraSelectDataSource(const char* const* Names, int Count, int Current) {
  // The cast gives null both when there is no application object and when there is one without
  // widgets. Qt ends the process if a widget is made then, so this test precedes the dialog.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -2;
  if (!Names || Count <= 0) return -1;
  return ShowSelectDialog(Names, Count, Current);
}
