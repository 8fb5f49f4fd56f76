#include "editor/EditorHelp.h"

#include "editor/EditorUi.h"
#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "runner-gui/DesktopActions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The program the desktop's URL handling starts to open a file in the user's program for it.
const QString cDesktopOpener = QStringLiteral("xdg-open");

// Why the desktop did not open a file that exists: the opener is missing, or it failed.
QString OpenFailureReason() {
  if (QStandardPaths::findExecutable(cDesktopOpener).isEmpty())
    return LangStringFmt(S_DESKTOP_OPENER_MISSING, cDesktopOpener);
  return SysErrorMessage(ERROR_OPEN_FAILED);
}

} // namespace

QString HelpTopicFile(int _topic) {
  return QDir::cleanPath(GetProgramDir() +
                         QStringLiteral("/../share/zentavo/help/topic-%1.html").arg(_topic));
}

void ShowHelpTopic(int _topic) {
  ShellOpenDocument(HelpTopicFile(_topic), true);
}

bool ShellOpenDocument(const QString& _file, bool _showErrors) {
  QString reason;
  // A folder (the sample scripts) opens as well as a file.
  if (!QFileInfo::exists(_file))
    reason = SysErrorMessage(ERROR_FILE_NOT_FOUND);
  else if (!DesktopActions().OpenDocument(_file))
    reason = OpenFailureReason();
  else
    return true;
  if (_showErrors)
    EditorUi().Ask(LangStringFmt(S_OPEN_FAILED, _file, reason), mtError, {mbOK});
  return false;
}
