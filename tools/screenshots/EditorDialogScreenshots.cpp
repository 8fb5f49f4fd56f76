// Shows the editor's dialogs as a user meets them and saves pictures of them, so people can look
// at them without a desktop: the language selection over three language files, the variables
// dialog of a message text as it opens (the text selected in its focused field), for source
// folders with its list of variables, and of a message of four million characters on one line
// (shown in wrapped pieces) at its end after a typed character, the size and age editors and the
// About box (the start and the end of its report).
//
// Usage: zt-editor-screenshots <output folder> <script>
// (the script is not used; the argument keeps the calling convention of the other tools).

#include "editor/dialogs/EditorFormVars.h"
#include "editor/dialogs/FormAbout.h"
#include "editor/dialogs/KestSysInfo.h"
#include "editor/dialogs/LangSelectForm.h"
#include "editor/dialogs/LongTextEdit.h"
#include "editor/grid/KestOptionsEditAge.h"
#include "editor/grid/KestOptionsEditSize.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/LangFile.h"
#include "tools/screenshots/ScreenshotFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

namespace {

using Screenshots::Save;

// A display without a window manager activates no window by itself; the focused list then shows
// its selection as it does on a desktop.
void Activate(QWidget& _window) {
  _window.activateWindow();
  QElapsedTimer timer;
  timer.start();
  while (!_window.isActiveWindow() && timer.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
}

void WriteLanguageFile(const QString& _path, uint32_t _localeID) {
  TTranslatedStringList list;
  list.SetLocaleID(_localeID);
  list.SetAppID(QStringLiteral("ZT2"));
  list.SetCredits(QStringLiteral("Translator"));
  list.NewTranslation(1, QStringLiteral("-"));
  list.SaveToFile(_path);
}

void LanguageSelection() {
  const QTemporaryDir folder;
  WriteLanguageFile(folder.filePath(QStringLiteral("Deutsch.lang")), 1031);
  WriteLanguageFile(folder.filePath(QStringLiteral("Francais.lang")), 1036);
  WriteLanguageFile(folder.filePath(QStringLiteral("Russkij.lang")), 1049);
  const LangSelectTesting::TDialogHookScope user([](TfrmSelectLang& _dialog) {
    Activate(_dialog);
    Save(_dialog, QStringLiteral("language-selection"));
  });
  uint32_t localeID = 0;
  QString fileName = QStringLiteral("Deutsch.lang");
  SelectInstalledLanguage(folder.path(), QStringLiteral("ZT2"), localeID, fileName);
}

void VariablesDialog() {
  {
    const EditVariablesTesting::TDialogHookScope opened([](TfrmEditVariables& _dialog) {
      Activate(_dialog);
      Save(_dialog, QStringLiteral("variables-as-opened"));
    });
    TfrmEditVariables dialog(nullptr, vmShowMsgText, QStringLiteral("Message text"), nullptr);
    dialog.HideInheritedValue();
    dialog.SetValue(QStringLiteral("Hello <UserName>,<nl>the backup of <Date> is done."));
    TDialogHookSeam<TfrmEditVariables>::Exec(dialog);
  }
  const EditVariablesTesting::TDialogHookScope user([](TfrmEditVariables& _dialog) {
    Activate(_dialog);
    _dialog.ShowVariablesPanel(true);
    _dialog.SelectGroup(2); // "Source directories"
    _dialog.SelectVariable(vaSourceDir);
    QApplication::processEvents(); // the lists lay out their scroll bars
    Save(_dialog, QStringLiteral("variables-source-folders"));
  });
  {
    TfrmEditVariables dialog(nullptr, vmSourceDirs, QStringLiteral("Source directories"), nullptr);
    dialog.SetInheritedValue(QStringLiteral("/home/ann/Documents"));
    dialog.SetValue(QStringLiteral("/home/ann/Pictures;/srv/photos/<Year>"));
    TDialogHookSeam<TfrmEditVariables>::Exec(dialog);
  }
  const EditVariablesTesting::TDialogHookScope longText([](TfrmEditVariables& _dialog) {
    Activate(_dialog);
    QTest::keyClick(_dialog.txtValue, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(_dialog.txtValue, "!");
    Save(_dialog, QStringLiteral("variables-long-text"));
  });
  QString text;
  while (text.size() < 4'000'000)
    text += QStringLiteral("the backup of <Date> is done, ");
  TfrmEditVariables dialog(nullptr, vmShowMsgText, QStringLiteral("Message text"), nullptr);
  dialog.HideInheritedValue();
  dialog.SetValue(text);
  TDialogHookSeam<TfrmEditVariables>::Exec(dialog);
}

void SizeAndAgeEditors() {
  TInheritingSizeOption size(nullptr, false, QString(), QStringLiteral("MaxSize"),
                             QStringLiteral("Skip files larger than"), 0);
  size.SetValue(QStringLiteral("100KiB"));
  {
    const EditSizeTesting::TDialogHookScope user(
        [](TfrmEditSize& _dialog) { Save(_dialog, QStringLiteral("size-editor")); });
    EditSizeOption(size);
  }
  TInheritingAgeOption age(nullptr, false, QString(), QStringLiteral("MaxAge"),
                           QStringLiteral("Skip files older than"), 0);
  age.SetValue(QStringLiteral("30d"));
  const EditAgeTesting::TDialogHookScope user(
      [](TfrmEditAge& _dialog) { Save(_dialog, QStringLiteral("age-editor")); });
  EditAgeOption(age);
}

void AboutBox() {
  const AboutBoxTesting::TDialogHookScope user([](TfrmAbout& _box) {
    Save(_box, QStringLiteral("about-box"));
    // The rest of the report: the drives and the program files.
    QTextCursor drives = _box.txtSysInfo->document()->find(QStringLiteral("[Drives]"));
    drives.movePosition(QTextCursor::End);
    _box.txtSysInfo->setTextCursor(drives);
    _box.txtSysInfo->ensureCursorVisible();
    Save(_box, QStringLiteral("about-box-end"));
  });
  ShowAboutBox();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> <script>\n", argv[0]);
    return 2;
  }
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  Screenshots::SetOutput(argv[1]);

  LanguageSelection();
  VariablesDialog();
  SizeAndAgeEditors();
  AboutBox();

  std::printf("%d pictures\n", Screenshots::GSaved);
  return Screenshots::GSaved == 8 ? 0 : 1;
}
