/*
 * Opens help topics and documents through the desktop, and can report a failed open in an editor
 * error box.
 */
#include "editor/dialogs/EditorHelp.h"

#include "editor/dialogs/EditorUi.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"

void ShowHelpTopic(int _topic) {
  ShellOpenDocument(HelpTopicFile(_topic), true);
}

bool ShellOpenDocument(const QString& _file, bool _showErrors) {
  const QString reason = OpenDocumentFailure(_file);
  // An empty reason means the open was asked for.
  if (reason.isEmpty())
    return true;
  if (_showErrors)
    EditorUi().Ask(LangStringFmt(S_OPEN_FAILED, _file, reason), mtError, {mbOK});
  return false;
}
