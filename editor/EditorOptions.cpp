/*
 * Maps the editor's settings onto the program-options store. The constructor registers each
 * setting under its registry value name with its default and keeps a typed handle to it. Each
 * getter/setter pair then reads or writes only that handle. The store is told to write default
 * values as well, so a save records every setting even when it was never changed.
 */
#include "editor/EditorOptions.h"

TEditorOptions::TEditorOptions(const QString& _registryKey) : TProgramOptions(_registryKey) {
  TOptionStore& store = OptionStore();
  // Without this, settings still at their default would not be written out.
  store.SetStoreDefaultValues(true);
  // The store keeps the options in this order.
  FAutoUpdateCheck = store.CreateBooleanOption(true, QStringLiteral("AutoUpdateCheck"), {}, 0);
  // Empty by default, which the header defines as the built-in texts. The default splitter
  // position is 200.
  FLanguageFileName = store.CreateStringOption({}, QStringLiteral("LangFileName"), {}, 0);
  FSplitterPos = store.CreateIntegerOption(200, QStringLiteral("SplitterPos"), {}, 0);
  FShowOptionSyntax = store.CreateBooleanOption(false, QStringLiteral("ShowOptionSyntax"), {}, 0);
  // The show-once hints start true, meaning still to appear. A setter call with false stops them
  // for good, as the variables dialog does when its check box is ticked.
  FInsertVarHelpShown =
      store.CreateBooleanOption(true, QStringLiteral("ShowOnceInsertVarHelp"), {}, 0);
  FSaveBeforeRunMsgShown =
      store.CreateBooleanOption(true, QStringLiteral("ShowOnceSaveBeforeRun"), {}, 0);
  FSelectLanguageFormShown =
      store.CreateBooleanOption(false, QStringLiteral("LangSelected"), {}, 0);
}

bool TEditorOptions::AutoUpdateCheck() const {
  return FAutoUpdateCheck->Value();
}

void TEditorOptions::SetAutoUpdateCheck(bool _value) {
  FAutoUpdateCheck->SetValue(_value);
}

// The stored name is returned as saved, with no check that such a file exists.
QString TEditorOptions::LangFileLessPath() const {
  return FLanguageFileName->Value();
}

void TEditorOptions::SetLangFileLessPath(const QString& _value) {
  FLanguageFileName->SetValue(_value);
}

int TEditorOptions::SplitterPos() const {
  return FSplitterPos->Value();
}

void TEditorOptions::SetSplitterPos(int _value) {
  FSplitterPos->SetValue(_value);
}

bool TEditorOptions::ShowOptionCmdLineSyntax() const {
  return FShowOptionSyntax->Value();
}

void TEditorOptions::SetShowOptionCmdLineSyntax(bool _value) {
  FShowOptionSyntax->SetValue(_value);
}

bool TEditorOptions::InsertVarHelpMsgShown() const {
  return FInsertVarHelpShown->Value();
}

void TEditorOptions::SetInsertVarHelpMsgShown(bool _value) {
  FInsertVarHelpShown->SetValue(_value);
}

bool TEditorOptions::SaveBeforeRunMsgShown() const {
  return FSaveBeforeRunMsgShown->Value();
}

void TEditorOptions::SetSaveBeforeRunMsgShown(bool _value) {
  FSaveBeforeRunMsgShown->SetValue(_value);
}

bool TEditorOptions::SelectLanguageFormShown() const {
  return FSelectLanguageFormShown->Value();
}

void TEditorOptions::SetSelectLanguageFormShown(bool _value) {
  FSelectLanguageFormShown->SetValue(_value);
}
