#include "widgets/HelpPages.h"

#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "widgets/DesktopActions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The program the desktop's URL handling starts to open a file in the user's program for it.
const QString cDesktopOpener = QStringLiteral("xdg-open");

} // namespace

QString HelpTopicFile(int _topic) {
  return QDir::cleanPath(GetProgramDir() +
                         QStringLiteral("/../share/zentavo/help/topic-%1.html").arg(_topic));
}

QString OpenDocumentFailure(const QString& _file) {
  // A folder (the sample scripts) opens as well as a file.
  if (!QFileInfo::exists(_file))
    return SysErrorMessage(ERROR_FILE_NOT_FOUND);
  if (DesktopActions().OpenDocument(_file))
    return QString();
  // The file is there: what is missing may be the opener.
  if (QStandardPaths::findExecutable(cDesktopOpener).isEmpty())
    return LangStringFmt(S_DESKTOP_OPENER_MISSING, cDesktopOpener);
  return SysErrorMessage(ERROR_OPEN_FAILED);
}
