/*
 * A dialog for editing one option's value, which may hold variable references. A per-mode table,
 * built once, sets which variables may be inserted, the size of the value field and the browse
 * button. ValueToEditText and EditTextToValue convert between the stored form (semicolon lists,
 * newline references) and the text shown. EditOptionValue builds the dialog from an option, runs
 * it and writes the converted text back. Picking a variable in the panel shows its help line, and
 * double-click or Enter inserts it if the mode allows it. The test expands the value with the
 * option's backup set as the temporary variable context.
 */
#include "editor/dialogs/EditorFormVars.h"

#include "editor/EditorOptions.h"
#include "editor/dialogs/EditorHelp.h"
#include "editor/dialogs/LongTextEdit.h"
#include "editor/grid/TextListBox.h"
#include "engine/gui/BrowseDialogs.h"
#include "foundation/Globals.h"
#include "foundation/KestOptions.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/BrowseForFolder.h"
#include "foundation/gui/KestDialogs.h"
#include "platform/KestUtilsRegistry.h"
#include "widgets/EllipsisLabel.h"
#include "widgets/ToolTips.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

// Width of the value and of the variables panel, in average characters.
constexpr int ContentColumns = 72;
// Text lines of the value: a list or text, and a one-line value that wraps.
constexpr int MultiLineRows = 9;
constexpr int SingleLineRows = 3;
// Rows of the variables panel.
constexpr int PanelRows = 12;
// Gap between the help line and the variables panel.
constexpr int PanelGap = 10;
// The help topic of this dialog.
constexpr int VariablesHelpTopic = 50;
// How far from the caret a variable reference is looked for: a reference is short, and the
// value may be millions of characters long.
constexpr qsizetype cCaretHelpReach = 1024;

// A value under the editor's registry key that keeps the last folder chosen with the browse button
// from one dialog to the next.
const QString cLastBrowsedDirValue = QStringLiteral("LastBrowsedDir");
// The file name and time the test of a file naming template expands for.
const QString cTestFileName = QStringLiteral("TestSourceFileName.ext");
// A fixed time, so the naming template test gives the same result on every run.
constexpr TFileTime cTestFileTime = FileTimeToInt64(123, 456);

// The variables of the group "System directories".
TVariableIdSet SystemDirectoryVariables() {
  TVariableIdSet set;
  // Collected from the records themselves, so a variable added to that group is left out of every
  // mode that excludes the group.
  for (const TVariableRecord& record : VariableRecords())
    if (record.GroupID == 2)
      set.Include(record.ID);
  return set;
}

// Each mode's allowed set is every variable minus some groups. For example, vmSourceDirs allows
// everything except the source, new-line and file variables, and vmAll allows every variable.
std::array<TVariableModeRec, VariableModeCount> BuildModeTable() {
  // The groups of variables that the modes leave out (the source variables here include
  // RelativePath, which every mode but vmAll leaves out with them).
  const TVariableIdSet s = SourceVariableSet;
  const TVariableIdSet f = FileVariableSet;
  const TVariableIdSet p =
      TVariableIdSet{vaBrowseFile, vaBrowsePath, vaDrive} + SystemDirectoryVariables();
  const TVariableIdSet nl{vaNewLine};
  const TVariableIdSet appAndLog{vaLogFile, vaAppPath, vaAppDrive, vaBackupSetPath};
  // The one set of exclusions that both exclude modes share.
  const TVariableIdSet exclusions =
      s + nl + f + TVariableIdSet{vaLibrary, vaBrowseFile, vaBrowsePath, vaUserInput};
  const auto all = [](const TVariableIdSet& _without) { return AllVariableSet - _without; };
  std::array<TVariableModeRec, VariableModeCount> table{};
  table[vmSourceDirs] = {all(s + nl + f), true, true, true};
  table[vmDestDir] = {all(TVariableIdSet{vaRelativePath} + nl + f), true, true, false};
  table[vmVersionDir] = {all(TVariableIdSet{vaLibrary, vaBrowseFile, vaBrowsePath} + nl + f), true,
                         true, false};
  table[vmExcludeDirs] = {all(exclusions), true, true, true};
  table[vmExcludeFiles] = {all(exclusions), true, false, true};
  table[vmZipComment] = {all(s + p + f + appAndLog + TVariableIdSet{vaUserInput, vaBackupSetName}),
                         false, false, true};
  table[vmLogFileName] = {all(s + TVariableIdSet{vaLogFile} + nl + f), true, false, false};
  table[vmProcessName] = {all(s + nl + f), true, false, false};
  table[vmZipPassword] = {all(s + p + nl + f + appAndLog), true, false, false};
  table[vmUserVars] = {all(s + f), true, true, true};
  table[vmShowMsgText] = {all(s + f), false, false, true};
  table[vmAll] = {AllVariableSet, true, false, false};
  table[vmEmailAttachment] = {all(s + nl + f), true, false, true};
  table[vmEmailBody] = {all(s + f), false, false, true};
  table[vmEmailSubject] = {all(s + nl + f), false, false, false};
  table[vmRegistryTask] = {all(s + f), true, false, false};
  // Unlike every other mode except vmAll, the file variables stay allowed here; the test expands
  // them against cTestFileName.
  table[vmFileNamingTemplate] = {
      all(s + p + nl + appAndLog + TVariableIdSet{vaUserInput, vaBackupSetName}), false, false,
      false};
  return table;
}

// The parameters a reference may take, as the help line shows them.
QString ParameterTemplate(TVariableId _id) {
  // Variables that take no parameters get an empty template, so their help line shows only the
  // bare name.
  switch (_id) {
  case vaRegistry:
    return QStringLiteral("key= value= [default= ]");
  case vaLibrary:
    return QStringLiteral("[name=][exclude=]");
  case vaBrowseFile:
    return QStringLiteral("[title=][dir=][filename=][ext=][owprompt]");
  case vaDrive:
    return QStringLiteral("[label=][serial=][file=][dir=][type=removable|fixed|network|dvd|ram]");
  case vaBrowsePath:
    return QStringLiteral("[prompt=][root=]");
  case vaSysPath:
    // A fresh GUID each time, ready to be replaced by the folder's.
    return QStringLiteral("guid=") + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
  case vaUserInput:
    return QStringLiteral("[prompt= ] [default= ] [password] [confirm]");
  case vaExcludePath:
    return QStringLiteral("\"file or dir with full path\"");
  default:
    return {};
  }
}

// The stored text that stands for one line break in the new-line modes.
QString NewLineReference() {
  return MakeVariableReference(vaNewLine, QString());
}

QStringList EditLines(const QString& _text) {
  // Keeps empty lines: "a\n\nb" gives three items, and an empty text gives one empty item.
  return _text.split(u'\n');
}

// _text with every _from replaced by _to in one pass: the toolkit's own replace moves the rest
// of the text again and again, which takes seconds with a long text of many lines.
QString ReplacedAll(const QString& _text, QStringView _from, QStringView _to) {
  qsizetype found = _text.indexOf(_from);
  // Without any occurrence the input is returned as it is.
  if (found < 0)
    return _text;
  const QStringView text(_text);
  QString result;
  const qsizetype growth = _to.size() - _from.size();
  // When the replacement is longer, the exact final size is reserved. For example, a 1-character
  // _from replaced by a 5-character _to at 3 places reserves the size plus 12. When it is shorter,
  // the original size is an upper bound.
  result.reserve(_text.size() + (growth > 0 ? text.count(_from) * growth : 0));
  qsizetype done = 0;
  // Each search starts after the last replacement, so replaced text is never scanned again.
  for (; found >= 0; found = _text.indexOf(_from, done)) {
    result.append(text.sliced(done, found - done));
    result.append(_to);
    done = found + _from.size();
  }
  result.append(text.sliced(done));
  return result;
}

} // namespace

// ---- Mode table and value texts ----

const TVariableModeRec& VariableModeRec(TVariableMode _mode) {
  // A function-local static, so the table is built once on the first call. There is no range
  // check: _mode must be below VariableModeCount.
  static const std::array<TVariableModeRec, VariableModeCount> table = BuildModeTable();
  return table[_mode];
}

// The list modes and the new-line modes do not overlap. Every other mode is a one-line value.
bool IsListMode(TVariableMode _mode) {
  return _mode == vmSourceDirs || _mode == vmExcludeDirs || _mode == vmExcludeFiles ||
         _mode == vmUserVars || _mode == vmEmailAttachment;
}

bool IsNewLineMode(TVariableMode _mode) {
  return _mode == vmZipComment || _mode == vmShowMsgText || _mode == vmEmailBody;
}

// A list value shows one item per line: "a;b" becomes "a\nb". In a new-line mode each stored
// newline reference becomes a line break. Any other value is shown unchanged.
QString ValueToEditText(TVariableMode _mode, const QString& _value) {
  if (IsListMode(_mode)) {
    QString text = _value;
    return text.replace(u';', u'\n');
  }
  if (IsNewLineMode(_mode))
    return ReplacedAll(_value, NewLineReference(), u"\n");
  return _value;
}

QString EditTextToValue(TVariableMode _mode, const QString& _text) {
  // Lines are trimmed and empty ones dropped, so " a \n\nb" becomes "a;b". A semicolon typed
  // inside one line stays, and the value is then shown back as two lines.
  if (IsListMode(_mode)) {
    QStringList items;
    for (const QString& line : EditLines(_text)) {
      const QString item = line.trimmed();
      if (!item.isEmpty())
        items.append(item);
    }
    return items.join(u';');
  }
  if (IsNewLineMode(_mode))
    return ReplacedAll(_text, u"\n", NewLineReference());
  // A one-line option cannot keep a line break (a pasted one): its files store one line.
  return EditLines(_text).join(u' ').trimmed();
}

QString VariableHelpLine(TVariableId _id) {
  if (_id == vaUnknown)
    return {};
  const QString parameters = ParameterTemplate(_id);
  // The line reads as "<Name params> - help". For vaSysPath it differs on every call, since each
  // call makes a new GUID.
  return QStringLiteral("<") + GetVariableName(_id) +
         (parameters.isEmpty() ? QString() : QStringLiteral(" ") + parameters) +
         QStringLiteral("> - ") + GetVariableHelpText(_id);
}

// ---- TfrmEditVariables ----

TfrmEditVariables::TfrmEditVariables(QWidget* _owner, TVariableMode _mode, const QString& _caption,
                                     TBackupSet* _backupSet)
    : QDialog(_owner), FMode(_mode), FCaption(_caption), FBackupSet(_backupSet) {
  setObjectName(QStringLiteral("frmEditVariables"));
  // The controls must exist before ApplyMode sizes them. SelectGroup(0) then fills the variable
  // list for the first group.
  BuildControls();
  setWindowTitle(_caption);
  ApplyMode();
  SelectGroup(0);
  ShowVariablesPanel(false);
}

void TfrmEditVariables::BuildControls() {
  const QFontMetrics metrics = fontMetrics();
  // The shared width of the header, value, help line and panel: 72 average character widths.
  const int contentWidth = metrics.averageCharWidth() * ContentColumns;

  lblTop = new QLabel(this);
  lblTop->setTextFormat(Qt::PlainText);
  lblTop->setWordWrap(true);
  lblTop->setFixedWidth(contentWidth);
  butBrowse = new QPushButton(this);
  butShowVars = new QPushButton(this);
  butTestVars = new QPushButton(LoadString(S_TEST_VARIABLES), this);
  txtInherited = new TLongTextEdit(this);
  txtInherited->setObjectName(QStringLiteral("txtInherited"));
  txtInherited->SetReadOnly(true);
  txtInherited->setToolTip(PlainToolTip(LoadString(S_INHERITED_VALUE_HINT)));
  txtValue = new TLongTextEdit(this);
  txtValue->setObjectName(QStringLiteral("txtValue"));
  txtSecretValue = new QLineEdit(this);
  txtSecretValue->setEchoMode(QLineEdit::Password);
  // A line edit holds 32767 characters unless told otherwise: a longer secret must come back
  // whole.
  txtSecretValue->setMaxLength(std::numeric_limits<int>::max());
  txtSecretValue->hide();
  lblVarHelp = new TEllipsisLabel(TEllipsisLabel::elWrapEnd, this);
  lblVarHelp->setFixedWidth(contentWidth);

  panVars = new QWidget(this);
  lbVarGroups = new TTextListBox(panVars);
  // The group list has a fixed row count; its rows are produced on demand from the group table.
  lbVarGroups->SetCount(VariableGroupCount);
  lbVarGroups->SetRowProvider([](int _row) {
    return TTextListBox::TRow{QString::fromLatin1(VariableGroups()[size_t(_row)].Name)};
  });
  lbVars = new TTextListBox(panVars);
  lbVars->SetRowProvider([this](int _row) {
    // Rows come from VisibleVars, so its count must be set again whenever that vector changes, as
    // FillVariables does. The second field marks variables that this mode does not allow.
    const TVariableRecord& record = VisibleVars[size_t(_row)];
    return TTextListBox::TRow{QStringLiteral("<") + QLatin1String(record.Name) +
                                  QStringLiteral(">"),
                              !EnabledVars.Contains(record.ID)};
  });

  butHelp = new QPushButton(LoadString(S_BTN_HELP), this);
  butOK = new QPushButton(LoadString(S_BTN_OK), this);
  butOK->setDefault(true);
  butCancel = new QPushButton(LoadString(S_BTN_CANCEL), this);
  // Only OK stays a default button, so Enter in the dialog never presses Browse, Help or Cancel.
  for (QPushButton* button : {butBrowse, butShowVars, butTestVars, butHelp, butCancel})
    button->setAutoDefault(false);

  // Layout: explanation, the row of tool buttons, inherited value beside the value, help line,
  // variables panel, dialog buttons.
  auto* tools = new QHBoxLayout;
  tools->addWidget(butBrowse);
  tools->addWidget(butShowVars);
  tools->addStretch();
  tools->addWidget(butTestVars);
  auto* values = new QHBoxLayout;
  values->addWidget(txtInherited, 1);
  values->addWidget(txtValue, 2);
  // The plain and the secret field share one slot; SetSecret keeps exactly one of them visible.
  values->addWidget(txtSecretValue, 2);
  auto* valuesBox = new QWidget(this);
  valuesBox->setLayout(values);
  values->setContentsMargins(0, 0, 0, 0);
  valuesBox->setFixedWidth(contentWidth);
  auto* panel = new QHBoxLayout(panVars);
  // The top margin is the gap minus half a line: a gap of 10 with a 16-pixel line height leaves 2
  // pixels.
  panel->setContentsMargins(0, PanelGap - metrics.height() / 2, 0, 0);
  panel->addWidget(lbVarGroups, 2);
  panel->addWidget(lbVars, 3);
  panVars->setFixedWidth(contentWidth);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(butHelp);
  buttons->addStretch();
  buttons->addWidget(butOK);
  buttons->addWidget(butCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblTop);
  layout->addLayout(tools);
  layout->addWidget(valuesBox);
  layout->addWidget(lblVarHelp);
  layout->addWidget(panVars);
  layout->addLayout(buttons);
  // The dialog's size follows its contents, which FitToContents relies on when the panel or help
  // line changes height.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Starts with the list's own row height; EditOptionValue may replace it with the caller's.
  SetListBoxItemHeight(lbVars->ItemHeight());

  connect(butBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(butShowVars, &QPushButton::clicked, this, [this] { ToggleVariablesPanel(); });
  connect(butTestVars, &QPushButton::clicked, this, [this] { TestVariables(); });
  connect(butHelp, &QPushButton::clicked, this, [this] { ShowHelp(); });
  connect(butOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lbVarGroups, &TVirtualListBox::CurrentRowChanged, this, [this] { FillVariables(); });
  connect(lbVars, &TVirtualListBox::CurrentRowChanged, this, [this](int _row) {
    if (_row >= 0 && _row < int(VisibleVars.size()))
      ShowVariableHelp(VisibleVars[size_t(_row)].ID);
  });
  // Also on mouse down: clicking a row that is already current raises no row change, but should
  // still show its help again.
  lbVars->OnMouseDown = [this] {
    const int row = lbVars->ItemIndex();
    if (row >= 0 && row < int(VisibleVars.size()))
      ShowVariableHelp(VisibleVars[size_t(row)].ID);
  };
  lbVars->OnDoubleClick = [this] { InsertSelectedVariable(); };
  // The viewport is watched as well because the edit's mouse events arrive there, not at the edit
  // itself.
  for (QObject* watched : std::initializer_list<QObject*>{lbVars, lbVarGroups, txtValue,
                                                          txtValue->viewport(), txtSecretValue})
    watched->installEventFilter(this);
}

void TfrmEditVariables::ApplyMode() {
  const TVariableModeRec& mode = VariableModeRec(FMode);
  FBrowseButtonBrowsesDir = mode.BrowsesDir;
  butBrowse->setText(LoadString(FBrowseButtonBrowsesDir ? S_INSERT_DIRECTORY : S_INSERT_FILE));
  EnabledVars = mode.Allowed;
  butBrowse->setVisible(mode.BrowseButton);

  const int lineHeight = fontMetrics().lineSpacing();
  const int rows = mode.MultiLine ? MultiLineRows : SingleLineRows;
  // For example, a line spacing of 17, 9 rows, a frame of 1 and a margin of 4 give 9*17 + 10 = 163
  // pixels.
  const int frame = 2 * (txtValue->frameWidth() + TLongTextEdit::DocumentMargin());
  for (TLongTextEdit* edit : {txtInherited, txtValue}) {
    edit->setFixedHeight(rows * lineHeight + frame);
    // A one-line value wraps inside its three rows without scroll bars. A multi-line one keeps its
    // lines whole and scrolls.
    edit->SetWrapping(!mode.MultiLine);
    const Qt::ScrollBarPolicy bars =
        mode.MultiLine ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    edit->setHorizontalScrollBarPolicy(bars);
    edit->setVerticalScrollBarPolicy(bars);
  }

  QString top;
  if (FMode == vmExcludeDirs)
    top = LoadString(S_VARS_EXCLUDE_DIRS_FORMS);
  else if (FMode == vmExcludeFiles)
    top = LoadString(S_VARS_EXCLUDE_FILES_FORMS);
  else
    top = LangStringFmt(S_VARS_ENTER_VALUE_FOR, FCaption);
  if (mode.MultiLine)
    top += QStringLiteral(" ") + LoadString(S_VARS_MULTIPLE_ITEMS);
  lblTop->setText(top);
}

void TfrmEditVariables::SetListBoxItemHeight(int _height) {
  // A height of zero or below is ignored, so the list's current item height stays.
  if (_height <= 0)
    return;
  lbVarGroups->SetItemHeight(_height);
  lbVars->SetItemHeight(_height);
  const int frame = 2 * lbVars->frameWidth();
  lbVarGroups->setFixedHeight(_height * PanelRows + frame);
  lbVars->setFixedHeight(_height * PanelRows + frame);
}

QString TfrmEditVariables::Value() const {
  return EditTextToValue(FMode, EditText());
}

void TfrmEditVariables::SetValue(const QString& _value) {
  SetEditText(ValueToEditText(FMode, _value));
}

void TfrmEditVariables::SetInheritedValue(const QString& _value) {
  // Semicolons become lines whatever the mode.
  QString text = _value;
  txtInherited->SetText(text.replace(u';', u'\n'));
}

void TfrmEditVariables::HideInheritedValue() {
  txtInherited->hide();
}

void TfrmEditVariables::SetSecret(bool _secret) {
  if (_secret == FSecret)
    return;
  // Read before FSecret changes, because EditText reads whichever field FSecret selects; the text
  // then moves into the other field.
  const QString text = EditText();
  FSecret = _secret;
  txtValue->setVisible(!FSecret);
  txtSecretValue->setVisible(FSecret);
  SetEditText(text);
  if (FSecret)
    txtSecretValue->setFixedHeight(txtSecretValue->sizeHint().height());
}

QString TfrmEditVariables::EditText() const {
  return FSecret ? txtSecretValue->text() : txtValue->Text();
}

void TfrmEditVariables::SetEditText(QString _text) {
  if (FSecret)
    txtSecretValue->setText(_text);
  else
    txtValue->SetText(std::move(_text));
}

int TfrmEditVariables::CaretPosition() const {
  return FSecret ? txtSecretValue->cursorPosition() : int(txtValue->CaretPosition());
}

void TfrmEditVariables::SetCaret(int _position) {
  if (FSecret) {
    txtSecretValue->setCursorPosition(_position);
  } else {
    txtValue->SetCaretPosition(_position);
  }
  // Moving the caret also refreshes the help line for any reference under it.
  ShowCaretHelp();
}

void TfrmEditVariables::InsertText(const QString& _text) {
  if (FSecret) {
    txtSecretValue->insert(_text);
    txtSecretValue->setFocus();
  } else {
    txtValue->InsertText(_text);
    txtValue->setFocus();
  }
}

// ---- Variables list ----

bool TfrmEditVariables::VariablesPanelShown() const {
  // isHidden rather than isVisible: it gives the panel's own state even before the dialog is on
  // screen.
  return !panVars->isHidden();
}

void TfrmEditVariables::ShowVariablesPanel(bool _show) {
  panVars->setVisible(_show);
  butShowVars->setText(LoadString(_show ? S_HIDE_VARIABLE_LIST : S_SHOW_VARIABLE_LIST));
  const int lineHeight = fontMetrics().boundingRect(QStringLiteral("Ij")).height();
  // Three help lines while the panel shows and one without it, plus 2 pixels.
  lblVarHelp->setFixedHeight((_show ? 3 : 1) * lineHeight + 2);
  FitToContents();
}

void TfrmEditVariables::ToggleVariablesPanel() {
  const bool show = !VariablesPanelShown();
  ShowVariablesPanel(show);
  // The hint appears only with editor options given and while it is still due. Ticking its check
  // box turns it off for good.
  if (show && FEditorOptions != nullptr && FEditorOptions->InsertVarHelpMsgShown()) {
    bool stop = false;
    ShowMessageDlgCheck(LoadString(S_VARS_INSERT_HINT), mtInformation, {mbOK}, 0, stop);
    if (stop)
      FEditorOptions->SetInsertVarHelpMsgShown(false);
  }
}

void TfrmEditVariables::SelectGroup(int _row) {
  lbVarGroups->SetItemIndex(_row);
  FillVariables();
}

void TfrmEditVariables::FillVariables() {
  const int row = lbVarGroups->ItemIndex();
  // A group's ID may differ from its row. A row of -1 or out of range lists the variables of all
  // groups.
  const int group = row >= 0 && row < VariableGroupCount ? VariableGroups()[size_t(row)].ID : -1;
  VisibleVars.clear();
  for (const TVariableRecord& record : VariableRecords()) {
    // Records that share a name are listed once, and the first one is kept.
    const bool named =
        std::any_of(VisibleVars.begin(), VisibleVars.end(), [&](const TVariableRecord& _listed) {
          return QLatin1String(_listed.Name) == QLatin1String(record.Name);
        });
    if ((group < 0 || record.GroupID == group) && !named)
      VisibleVars.push_back(record);
  }
  // Case-insensitive, and stable, so names that compare equal keep the order of the records.
  std::stable_sort(VisibleVars.begin(), VisibleVars.end(),
                   [](const TVariableRecord& _a, const TVariableRecord& _b) {
                     return QLatin1String(_a.Name).compare(QLatin1String(_b.Name),
                                                           Qt::CaseInsensitive) < 0;
                   });
  // The selection is cleared, the new count set and the list scrolled to the top. It is repainted
  // because rows are only fetched when drawn.
  lbVars->SetItemIndex(-1);
  lbVars->SetCount(int(VisibleVars.size()));
  lbVars->SetTopIndex(0);
  lbVars->viewport()->update();
}

// Only searches the current group's rows; the result is false when the variable is not among them.
bool TfrmEditVariables::SelectVariable(TVariableId _id) {
  for (size_t row = 0; row < VisibleVars.size(); ++row) {
    if (VisibleVars[row].ID == _id) {
      lbVars->SetItemIndex(int(row));
      lbVars->MakeVisible(int(row));
      return true;
    }
  }
  return false;
}

void TfrmEditVariables::InsertSelectedVariable() {
  const int row = lbVars->ItemIndex();
  if (row < 0 || row >= int(VisibleVars.size()))
    return;
  const TVariableRecord& record = VisibleVars[size_t(row)];
  // Inserts the bare <Name> without parameters. A variable this mode does not allow gives a
  // message naming it and the option instead.
  const QString reference = EncloseInAngleBrackets(QLatin1String(record.Name));
  if (EnabledVars.Contains(record.ID))
    InsertText(reference);
  else
    ShowMessageDlg(LangStringFmt(S_VARS_NOT_ALLOWED_IN_OPTION, reference, FCaption), mtInformation,
                   {mbOK}, 0);
}

void TfrmEditVariables::ShowVariableHelp(TVariableId _id) {
  lblVarHelp->SetText(VariableHelpLine(_id));
}

QString TfrmEditVariables::HelpLine() const {
  return lblVarHelp->Text();
}

void TfrmEditVariables::ShowCaretHelp() {
  // Looked for in the text near the caret, so a key costs the same in a text of any length.
  const QString text = EditText();
  const qsizetype caret = CaretPosition();
  // A window of 1024 characters on each side of the caret. The position passed counts from 1
  // within that window: a caret at 5000 gives a start of 3976 and a position of 1025. When the
  // caret is in no known reference, the help line stays as it was.
  const qsizetype from = std::max<qsizetype>(0, caret - cCaretHelpReach);
  const qsizetype to = std::min(text.size(), caret + cCaretHelpReach);
  TFindVariableRec found;
  if (IsInsideVariable(text.mid(from, to - from), int(caret - from) + 1, found) &&
      found.Variable.ID != vaUnknown)
    ShowVariableHelp(found.Variable.ID);
}

// ---- Commands ----

void TfrmEditVariables::Browse() {
  QString chosen;
  if (FBrowseButtonBrowsesDir) {
    // Starts at the last folder chosen, which is stored again only when a folder is picked.
    chosen = RegReadString(HKEY_CURRENT_USER, EditorRegistryKey, cLastBrowsedDirValue, QString());
    if (!BrowseForFolderFromPath(this, chosen, QString(), QString()))
      return;
    RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, cLastBrowsedDirValue, chosen);
  } else if (!BrowseForFile(this, chosen, QString())) {
    return;
  }
  if (!chosen.isEmpty())
    InsertText(chosen);
}

bool TfrmEditVariables::TestVariablesMessage(QString& _message) {
  // Values of the script and dialogs of interactive variables come from the context; the
  // editor's context is back in place afterwards.
  TBackupSet* const previousSet = VariablesBackupSet();
  QObject* const previousOwner = VariablesOwnerWindow();
  SetVariablesContext(FBackupSet, this);
  // Restores the previous context on every return path, including the failed expansion.
  const auto restore = qScopeGuard([&] { SetVariablesContext(previousSet, previousOwner); });

  QString value = EditText();
  // The inherited value comes first, on a line of its own, only when its field is shown and not
  // empty. isVisibleTo works even before the dialog is on screen.
  if (txtInherited->isVisibleTo(this) && !txtInherited->Text().isEmpty())
    value = txtInherited->Text() + QStringLiteral("\n") + value;

  QString result;
  QString error;
  bool ok;
  bool pseudoSource = false;
  if (FMode == vmFileNamingTemplate) {
    // A naming template is expanded for the fixed test file name and time.
    ok = ExpandFileVariables(cTestFileName, value, cTestFileTime, result, error);
  } else {
    QString first;
    ok = ExpandVariables(value, EnabledVars, first, error, SourceVariableSet + FileVariableSet) &&
         ExpandSourceVariables(first, TestBaseSourceDir, TestSourceDir, result, error);
    // If the second step changed the text, a source variable was filled from the test folders, and
    // the message says so.
    pseudoSource = ok && result != first;
  }
  if (!ok) {
    _message = LangStringFmt(S_VARS_TEST_ERROR, error);
    return false;
  }
  // A secret's result is shown as the mask, never in clear.
  _message = LangStringFmt(S_VARS_TEST_RESULT, FSecret ? SecretValueMask : result);
  if (pseudoSource)
    _message += QStringLiteral("\n\n") + LangStringFmt(S_VARS_TEST_PSEUDO_SOURCE, TestSourceDir);
  return true;
}

void TfrmEditVariables::TestVariables() {
  QString message;
  const bool ok = TestVariablesMessage(message);
  // A success shows as a custom message, a failure as an error.
  ShowMessageDlg(message, ok ? mtCustom : mtError, {mbOK}, 0);
}

void TfrmEditVariables::ShowHelp() {
  ShowHelpTopic(VariablesHelpTopic);
}

// ---- Events ----

bool TfrmEditVariables::eventFilter(QObject* _watched, QEvent* _event) {
  if (_event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(_event);
    if (_watched == lbVars) {
      switch (key->key()) {
      // Left and Right move the focus between the two lists. Right also selects the first variable
      // when none is selected yet.
      case Qt::Key_Left:
        lbVarGroups->setFocus();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        InsertSelectedVariable();
        return true;
      default:
        break;
      }
    } else if (_watched == lbVarGroups && key->key() == Qt::Key_Right) {
      lbVars->setFocus();
      if (lbVars->ItemIndex() < 0 && lbVars->Count() > 0)
        lbVars->SetItemIndex(0);
      return true;
    } else if (_watched == txtValue && !VariableModeRec(FMode).MultiLine &&
               (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // A one-line value takes no line break: Enter is the default button's.
      butOK->click();
      return true;
    }
  } else if ((_event->type() == QEvent::KeyRelease &&
              (_watched == txtValue || _watched == txtSecretValue)) ||
             (_event->type() == QEvent::MouseButtonRelease &&
              (_watched == txtValue->viewport() || _watched == txtSecretValue))) {
    // A key or mouse release may have moved the caret, so the help line is brought up to date.
    ShowCaretHelp();
  }
  return QDialog::eventFilter(_watched, _event);
}

void TfrmEditVariables::keyPressEvent(QKeyEvent* _event) {
  if (_event->key() == Qt::Key_F1) {
    ShowHelp();
    return;
  }
  QDialog::keyPressEvent(_event);
}

void TfrmEditVariables::showEvent(QShowEvent* _event) {
  QDialog::showEvent(_event);
  if (_event->spontaneous()) // shown again by the window system, not opened
    return;
  // The panel is hidden again each time the dialog opens.
  ShowVariablesPanel(false);
  // Typing at once replaces the value; without a focus of its own the dialog would give it to
  // the OK button, and a space would close the dialog.
  if (FSecret) {
    txtSecretValue->setFocus();
    txtSecretValue->selectAll();
  } else {
    txtValue->setFocus();
    txtValue->SelectAll();
  }
}

void TfrmEditVariables::FitToContents() {
  adjustSize();
  // The size always follows the contents; the position is only corrected when the dialog is on a
  // screen.
  if (!isVisible())
    return;
  const QScreen* screen = this->screen();
  if (screen == nullptr)
    return;
  const QRect area = screen->availableGeometry();
  QRect frame = frameGeometry();
  // Kept inside the screen's usable area. With an area from 0 to 1919 and a frame 800 wide at left
  // 1500, the left edge moves to 1120. A frame wider than the area starts at the area's left edge.
  frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
  frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  move(frame.topLeft());
}

// ---- Entry point ----

bool EditOptionValue(TCustomOption& _option, TVariableMode _mode, TBackupSet* _backupSet,
                     int _rowHeight, TEditorOptions* _editorOptions) {
  TfrmEditVariables dialog(QApplication::activeWindow(), _mode, _option.Caption(), _backupSet);
  dialog.SetListBoxItemHeight(_rowHeight);
  dialog.SetEditorOptions(_editorOptions);
  const auto* text = dynamic_cast<const TCustomInheritingStringOption*>(&_option);
  // Secret for the zip password mode, or when the option itself asks to be shown as a secret.
  dialog.SetSecret(_mode == vmZipPassword || (text != nullptr && text->ShowsSecret()));
  // The value as text, a secret's unmasked: the field itself hides it.
  dialog.SetValue(text != nullptr ? text->Value() : _option.GetValueAsText());
  const auto* combining = dynamic_cast<const TCombiningStringOption*>(&_option);
  // The inherited value appears only for a combining option that has a parent; otherwise the field
  // is hidden.
  if (combining != nullptr && combining->Parent() != nullptr)
    dialog.SetInheritedValue(combining->ParentValue());
  else
    dialog.HideInheritedValue();
  // Anything but Accepted leaves the option untouched and returns false.
  if (TDialogHookSeam<TfrmEditVariables>::Exec(dialog) != QDialog::Accepted)
    return false;
  // The text is converted to the stored form for the mode before it is set.
  SetEnteredValueAsText(_option, dialog.Value());
  return true;
}
