#include "editor/EditorHelp.h"

#include "foundation/Globals.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/runtime/LastError.h"
#include "runner-gui/DesktopActions.h"

#include <QDir>

QString HelpTopicFile(int _topic) {
  return QDir::cleanPath(GetProgramDir() +
                         QStringLiteral("/../share/zentavo/help/topic-%1.html").arg(_topic));
}

void ShowHelpTopic(int _topic) {
  const QString file = HelpTopicFile(_topic);
  QString reason;
  if (!FileExists(file))
    reason = SysErrorMessage(ERROR_FILE_NOT_FOUND);
  else if (!DesktopActions().OpenDocument(file))
    reason = SysErrorMessage(ERROR_OPEN_FAILED);
  else
    return;
  ShowMessageDlg(LangStringFmt(S_OPEN_FAILED, file, reason), mtError, {mbOK}, 0);
}
