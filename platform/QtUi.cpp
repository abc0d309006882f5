/*
 * Runs modal Qt message boxes and file dialogs, opens targets on the desktop, and keeps window and
 * folder settings in an INI file. A dialog call blocks until the user answers, and a cancelled one
 * comes back as false, Cancel or an empty optional, not as an error. Load and Save share their key
 * names, so a key renamed in one must be renamed in the other.
 */
#include "platform/QtUi.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>
#include <cstdlib>

namespace vellora {

namespace {

QString Q(const std::string& Text) {
  return QString::fromStdString(Text);
}

QMessageBox::Icon QtIcon(TMessageIcon Icon) {
  switch (Icon) {
  case TMessageIcon::Information:
    return QMessageBox::Information;
  case TMessageIcon::Warning:
    return QMessageBox::Warning;
  case TMessageIcon::Critical:
    return QMessageBox::Critical;
  case TMessageIcon::None:
    break;
  }
  return QMessageBox::NoIcon;
}

std::optional<std::string> Chosen(QFileDialog& Dialog) {
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Dialog.selectedFiles().first().toStdString();
}

} // namespace

void TQtMessageBoxes::Show(const std::string& Text, const std::string& Caption, TMessageIcon Icon) {
  QMessageBox Box(QtIcon(Icon), Q(Caption), Q(Text), QMessageBox::Ok, FParent);
  Box.exec();
}

// Escape and the window's close button count as Cancel, so they give false.
bool TQtMessageBoxes::Confirm(const std::string& Text, const std::string& Caption) {
  QMessageBox Box(QMessageBox::NoIcon, Q(Caption), Q(Text), QMessageBox::Ok | QMessageBox::Cancel,
                  FParent);
  return Box.exec() == QMessageBox::Ok;
}

TSaveChoice TQtMessageBoxes::AskToSave(const std::string& Text, const std::string& Caption) {
  QMessageBox Box(QMessageBox::Warning, Q(Caption), Q(Text),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, FParent);
  Box.setDefaultButton(QMessageBox::Save);
  Box.setEscapeButton(QMessageBox::Cancel);
  switch (Box.exec()) {
  case QMessageBox::Save:
    return TSaveChoice::Save;
  case QMessageBox::Discard:
    return TSaveChoice::Discard;
  // Whatever is not a clear Save or Discard counts as Cancel, so closing the box is not taken for
  // Discard.
  default:
    return TSaveChoice::Cancel;
  }
}

// "Images|*.png;*.jpg" becomes "Images (*.png *.jpg)". Only the first '|' separates, so Filter
// should hold one name and its masks; without a '|' it passes unchanged.
std::string QtNameFilter(const std::string& Filter) {
  const size_t Bar = Filter.find('|');
  if (Bar == std::string::npos) return Filter;
  std::string Masks = Filter.substr(Bar + 1);
  for (char& C : Masks)
    if (C == ';') C = ' ';
  return Filter.substr(0, Bar) + " (" + Masks + ")";
}

std::optional<std::string> TQtFileDialogs::Open(const TOpenDialogSpec& Spec) {
  QFileDialog Dialog(FParent, Q(Spec.Title), Q(Spec.InitialFolder), Q(QtNameFilter(Spec.Filter)));
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  Dialog.setFileMode(QFileDialog::ExistingFile);
  return Chosen(Dialog);
}

std::optional<std::string> TQtFileDialogs::Save(const TSaveDialogSpec& Spec) {
  // Given an empty folder, Qt starts in the current one instead of at a path that is gone.
  const QString Folder = QDir(Q(Spec.InitialFolder)).exists() ? Q(Spec.InitialFolder) : QString();
  QFileDialog Dialog(FParent, Q(Spec.Title), Folder, Q(QtNameFilter(Spec.Filter)));
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setFileMode(QFileDialog::AnyFile);
  Dialog.setDefaultSuffix(Q(Spec.DefaultExtension));
  Dialog.selectFile(Q(Spec.FileName));
  // The option is a negative one: OverwritePrompt true leaves it off, and Qt then asks before a
  // file is replaced.
  Dialog.setOption(QFileDialog::DontConfirmOverwrite, !Spec.OverwritePrompt);
  return Chosen(Dialog);
}

bool TQtDesktop::Open(const std::string& Target) {
  if (Target.empty()) return false;
  // Only text with "://" is parsed as a URL. A path goes through fromLocalFile, which keeps
  // characters such as '#' and '%' as part of the file name.
  const bool Address = Target.find("://") != std::string::npos;
  return QDesktopServices::openUrl(Address ? QUrl(Q(Target)) : QUrl::fromLocalFile(Q(Target)));
}

std::string ApplicationTitle() {
  return QGuiApplication::applicationDisplayName().toStdString();
}

// Qt does not support exceptions passing through its event loop, so a handler's std::exception
// ends here as a message box. What the handler did before the throw is not undone.
void RunHandler(IMessageBoxes& Messages, const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& Error) {
    Messages.Show(Error.what(), ApplicationTitle(), TMessageIcon::Critical);
  }
}

namespace {

QString Text(const std::string& Value) {
  return QString::fromStdString(Value);
}

std::string Text(const QVariant& Value) {
  return Value.toString().toStdString();
}

} // namespace

// A missing file or key raises nothing: text comes back empty, lists without entries and Zoom as
// 0.
TRememberedSettings TQtSettingsStore::Load() {
  const QSettings Store(Text(FFile), QSettings::IniFormat);
  TRememberedSettings Settings;
  Settings.Geometry = Store.value("window/geometry").toByteArray().toStdString();
  for (const QVariant& Width : Store.value("window/panes").toList())
    Settings.PaneWidths.push_back(Width.toInt());
  Settings.ZoomMode = Text(Store.value("view/zoomMode"));
  Settings.Zoom = Store.value("view/zoom").toDouble();
  Settings.Language = Text(Store.value("ocr/language"));
  Settings.OpenFolder = Text(Store.value("folders/open"));
  Settings.SaveFolder = Text(Store.value("folders/save"));
  for (const QString& File : Store.value("files/recent").toStringList())
    Settings.RecentFiles.push_back(File.toStdString());
  return Settings;
}

void TQtSettingsStore::Save(const TRememberedSettings& Settings) {
  // Changes still pending reach the file when Store is destroyed at the end of this function.
  QSettings Store(Text(FFile), QSettings::IniFormat);
  // Geometry is raw bytes, so it travels as a QByteArray; a QString would alter bytes that are not
  // UTF-8.
  Store.setValue("window/geometry", QByteArray::fromStdString(Settings.Geometry));
  QVariantList Widths;
  for (int Width : Settings.PaneWidths) Widths.push_back(Width);
  Store.setValue("window/panes", Widths);
  Store.setValue("view/zoomMode", Text(Settings.ZoomMode));
  Store.setValue("view/zoom", Settings.Zoom);
  Store.setValue("ocr/language", Text(Settings.Language));
  Store.setValue("folders/open", Text(Settings.OpenFolder));
  Store.setValue("folders/save", Text(Settings.SaveFolder));
  QStringList Recent;
  for (const std::string& File : Settings.RecentFiles) Recent.push_back(Text(File));
  Store.setValue("files/recent", Recent);
}

std::string UserSettingsFile() {
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored: /cfg gives /cfg/vellora/vellora.conf, while
  // cfg falls back to .config under HOME.
  std::string Folder = Config && Config[0] == '/' ? Config : "";
  if (Folder.empty()) {
    const char* Home = std::getenv("HOME");
    Folder = std::string(Home ? Home : "") + "/.config";
  }
  return Folder + "/vellora/vellora.conf";
}

} // namespace vellora
