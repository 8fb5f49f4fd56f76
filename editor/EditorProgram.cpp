#include "editor/EditorProgram.h"

#include "editor/window/EditorFormMain.h"
#include "engine/gui/GuiFrontEnd.h"
#include "foundation/DesktopEntryIds.h"
#include "foundation/Globals.h"
#include "foundation/GuiDisplay.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "widgets/ProgressImages.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

constexpr char ProgramName[] = "zentavo-editor";
// The exit code when the editor cannot show its window.
constexpr int NoDisplayExitCode = 1;

QString DisplayFailedLine() {
  return LangStringFmt(S_EDITOR_DISPLAY_FAILED, QString::fromLatin1(ProgramName));
}

} // namespace

int EditorMain(int _argc, char** _argv) {
  if (!GuiDisplayAvailable()) {
    const QByteArray line =
        LangStringFmt(S_EDITOR_NO_DISPLAY, QString::fromLatin1(ProgramName)).toLocal8Bit() + '\n';
    std::fputs(line.constData(), stderr);
    return NoDisplayExitCode;
  }
  // The script argument is the editor's alone: the toolkit sees only the program name.
  QStringList arguments;
  arguments.reserve(_argc);
  for (int i = 0; i < _argc; ++i)
    arguments.append(QString::fromLocal8Bit(_argv[i]));
  int toolkitArgc = 1;
  std::unique_ptr<QApplication> application;
  {
    const TDisplayOpenScope opening(DisplayFailedLine, NoDisplayExitCode);
    application = std::make_unique<QApplication>(toolkitArgc, _argv);
  }
  return RunEditor(arguments);
}

int RunEditor(const QStringList& _arguments) {
  const QString title = GetProgramTitle(false, false) + QStringLiteral(" Editor");
  QApplication::setApplicationName(title);
  QApplication::setApplicationDisplayName(title);
  QGuiApplication::setDesktopFileName(DesktopFileNameOf(EditEntryId));
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setFont(CreateIconTitleFont());
  SetProgramMode(pmGUI);

  // The variables dialog's test expands values as a run would, asking for input variables.
  TGuiFrontEnd frontEnd;
  const TFrontEndScope frontEndInstalled(frontEnd);
  TfrmEditor window(_arguments);
  window.show();
  return QApplication::exec();
}
