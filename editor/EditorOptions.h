#pragma once

// The editor's own settings in the user's registry: the language file of all programs, the
// layout of the main window, the show-once hints and the automatic update check. Beside them,
// under the same key, the recently used scripts and the window placement.
//
// Every value is written at each save, also at its default.

#include "foundation/KestProgramOptions.h"

#include <QString>

class TEditorOptions final : public TProgramOptions {
public:
  explicit TEditorOptions(const QString& _registryKey);

  // Start the updater silently shortly after start.
  bool AutoUpdateCheck() const;
  void SetAutoUpdateCheck(bool _value);
  // File name (without folder) of the language file; empty = built-in texts.
  QString LangFileLessPath() const;
  void SetLangFileLessPath(const QString& _value);
  // Left edge of the bar between the task list and the option grid.
  int SplitterPos() const;
  void SetSplitterPos(int _value);
  // The help text of an option also shows its command-line syntax.
  bool ShowOptionCmdLineSyntax() const;
  void SetShowOptionCmdLineSyntax(bool _value);
  // True while the variables editor's hint about inserting variables is still to appear.
  bool InsertVarHelpMsgShown() const;
  void SetInsertVarHelpMsgShown(bool _value);
  // True while the hint before saving a new script for a run is still to appear.
  bool SaveBeforeRunMsgShown() const;
  void SetSaveBeforeRunMsgShown(bool _value);
  // The language choice at first start has been offered.
  bool SelectLanguageFormShown() const;
  void SetSelectLanguageFormShown(bool _value);

private:
  TIntegerOption* FSplitterPos = nullptr;
  TBooleanOption* FShowOptionSyntax = nullptr;
  TBooleanOption* FInsertVarHelpShown = nullptr;
  TBooleanOption* FSaveBeforeRunMsgShown = nullptr;
  TBooleanOption* FSelectLanguageFormShown = nullptr;
  TStringOption* FLanguageFileName = nullptr;
  TBooleanOption* FAutoUpdateCheck = nullptr;
};
