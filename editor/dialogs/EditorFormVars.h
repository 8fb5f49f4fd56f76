#pragma once

// The variables dialog: the editor of one text option of a script (source and destination
// folders, exclusion masks, zip comment, message texts, e-mail fields and the like). Beside the
// value it shows the inherited value, the built-in variables by group with those the option does
// not allow struck out, a help line for the variable under the caret or chosen in the list, a
// button that inserts a browsed folder or file, and a test that expands the value as a run would.
// The mode decides what is allowed, whether the value has several lines and what is browsed.

#include "engine/variables/Variables.h"
#include "foundation/gui/DialogHook.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TBackupSet;
class TCustomOption;
class TEditorOptions;
class TEllipsisLabel;
class TLongTextEdit;
class TTextListBox;

enum TVariableMode : uint8_t {
  vmSourceDirs,
  vmDestDir,
  vmVersionDir,
  vmExcludeDirs,
  vmExcludeFiles,
  vmZipComment,
  vmLogFileName,
  vmProcessName,
  vmZipPassword,
  vmUserVars,
  vmShowMsgText,
  vmAll,
  vmEmailAttachment,
  vmEmailBody,
  vmEmailSubject,
  vmRegistryTask,
  vmFileNamingTemplate
};
inline constexpr int VariableModeCount = vmFileNamingTemplate + 1;

// What a mode allows and how its value is edited.
struct TVariableModeRec {
  TVariableIdSet Allowed;
  bool BrowseButton;
  bool BrowsesDir; // else a file
  bool MultiLine;
};
const TVariableModeRec& VariableModeRec(TVariableMode _mode);

// How a value is shown in the edit: items separated by ";" one per line, or <nl> as line breaks.
bool IsListMode(TVariableMode _mode);
bool IsNewLineMode(TVariableMode _mode);
// The edit's text (lines separated by "\n") of an option value, and the value of the edit's text.
QString ValueToEditText(TVariableMode _mode, const QString& _value);
QString EditTextToValue(TVariableMode _mode, const QString& _text);

// The help line of a built-in variable: its reference with the parameter template, " - " and its
// help text; empty for vaUnknown.
QString VariableHelpLine(TVariableId _id);

// The pseudo source folders of the test: the run's source variables need a source.
inline const QString TestBaseSourceDir = QStringLiteral("/Test source base path");
inline const QString TestSourceDir =
    QStringLiteral("/Test source base path/Test subdir/Test source dir");

class TfrmEditVariables final : public QDialog {
public:
  TfrmEditVariables(QWidget* _owner, TVariableMode _mode, const QString& _caption,
                    TBackupSet* _backupSet);

  TVariableMode Mode() const { return FMode; }
  void SetListBoxItemHeight(int _height);

  QString Value() const;
  void SetValue(const QString& _value);
  void SetInheritedValue(const QString& _value);
  void HideInheritedValue();
  // A secret (a password) is edited in a field that does not show it, and its test shows the
  // mask in place of the expanded value.
  void SetSecret(bool _secret);
  // The editor's options, which say whether the hint about inserting variables is still to
  // appear; none: no hint.
  void SetEditorOptions(TEditorOptions* _options) { FEditorOptions = _options; }

  // The variables panel, hidden when the dialog shows.
  bool VariablesPanelShown() const;
  void ShowVariablesPanel(bool _show);
  // The group row of the group list (0: all variables) and the variables it lists.
  void SelectGroup(int _row);
  const std::vector<TVariableRecord>& VisibleVariables() const { return VisibleVars; }
  // Selects the listed variable of that id; false when it is not listed.
  bool SelectVariable(TVariableId _id);
  // Inserts the selected variable at the caret, or says that the mode does not allow it.
  void InsertSelectedVariable();
  // Replaces the selection of the value with _text, as one step of undo, and focuses the value.
  void InsertText(const QString& _text);
  // Places the caret (0-based) and shows the help of a variable it lies in, as a click does.
  void SetCaret(int _position);
  QString HelpLine() const;
  // Expands the value as a run would and shows the result or the error in a message box.
  void TestVariables();
  // The message TestVariables shows; true for a successful expansion.
  bool TestVariablesMessage(QString& _message);

  QLabel* lblTop = nullptr;
  QPushButton* butBrowse = nullptr;
  QPushButton* butShowVars = nullptr;
  QPushButton* butTestVars = nullptr;
  // Both hold texts of any length (a value longer than the grid's field is edited here whole).
  TLongTextEdit* txtInherited = nullptr;
  TLongTextEdit* txtValue = nullptr;
  QLineEdit* txtSecretValue = nullptr; // takes txtValue's place for a secret
  TEllipsisLabel* lblVarHelp = nullptr;
  QWidget* panVars = nullptr;
  TTextListBox* lbVarGroups = nullptr;
  TTextListBox* lbVars = nullptr;
  QPushButton* butHelp = nullptr;
  QPushButton* butOK = nullptr;
  QPushButton* butCancel = nullptr;

protected:
  bool eventFilter(QObject* _watched, QEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void showEvent(QShowEvent* _event) override;

private:
  void BuildControls();
  void ApplyMode();
  void FillVariables();
  void ShowVariableHelp(TVariableId _id);
  void ShowCaretHelp();
  void Browse();
  void ToggleVariablesPanel();
  void ShowHelp();
  QString EditText() const;
  // A text given to it (moved) is not copied.
  void SetEditText(QString _text);
  int CaretPosition() const;
  // Fits the fixed dialog to its controls and keeps it on its screen.
  void FitToContents();

  TVariableMode FMode;
  QString FCaption;
  TBackupSet* FBackupSet; // not owned
  std::vector<TVariableRecord> VisibleVars;
  TVariableIdSet EnabledVars;
  bool FBrowseButtonBrowsesDir = false;
  bool FSecret = false;
  TEditorOptions* FEditorOptions = nullptr; // not owned
};

// The editor's use for an option: the dialog owned by the active window in _mode, under the
// option's caption, with _rowHeight for its lists (none when 0); the value as text, the parent's
// value beside it for a combining option with a parent, a secret option's value hidden. OK stores
// the dialog's value, or raises Exception when the option refuses it (EntryError); the result
// is whether OK was chosen.
bool EditOptionValue(TCustomOption& _option, TVariableMode _mode, TBackupSet* _backupSet,
                     int _rowHeight, TEditorOptions* _editorOptions);

namespace EditVariablesTesting {
using TDialogHookScope = TDialogHookSeam<TfrmEditVariables>::TScope;
} // namespace EditVariablesTesting
