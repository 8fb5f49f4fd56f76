/*
 * Runs the Translex editor window over one TTranslexProject. A list view takes its rows from
 * TTranslexStringsModel, and TTranslexStringsDelegate draws them straight from the project. Below
 * it, an edit panel writes every change into the selected string at once. The window, model,
 * delegate and commands share the project, the TSelection over it and the options; the selection's
 * index is what RefreshList, RefreshEditPanel and the commands all read. Each menu command runs
 * inside RunCommand, which catches any exception, redraws everything and only then shows the
 * message. In embedded mode the project comes from the built-in table and the commands that change
 * the project are hidden.
 */
#include "editor/translex/TranslexForm.h"

#include "editor/dialogs/LangSelectForm.h"
#include "editor/dialogs/TranslexDialogs.h"
#include "foundation/Globals.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/gui/DialogFields.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "foundation/gui/WindowPosition.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "widgets/DesktopActions.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QValidator>

#include <cerrno>

namespace {

const QString cTranslexTitle = QStringLiteral("Translex");
const QString cWindowPositionName = QStringLiteral("Window");
const QString cProjectFilter = QStringLiteral("Project file (*.tlx)");
const QString cProjectExtension = QStringLiteral("tlx");
const QString cTranslationFilter = QStringLiteral("Translation file (*.lang)");
const QString cTranslationExtension = QStringLiteral("lang");
const QString cTextFilter = QStringLiteral("*.txt (*.txt)");
const QString cTextExtension = QStringLiteral("txt");
const QString cInstructionsFile = QStringLiteral("Translex.txt");
// Colour of the "missing translation" label drawn after an untranslated string.
const QColor cMissingTranslationColour(255, 170, 170);
// Pixels left blank between two pieces that DrawPiece draws on one row.
constexpr int cPieceGap = 3;
// Pixels between a heading bar's left edge and its title.
constexpr int cHeadingIndent = 5;

// Callers pass the extension with its leading dot, as ".txt".
QString ReplaceExtension(const QString& _fileName, const QString& _extension) {
  return RemoveFileExt(_fileName) + _extension;
}

// The instructions: beside the program, else in its data folder (share/zentavo beside bin/).
QString InstructionsPath() {
  QString beside = GetProgramDir() + QLatin1Char('/') + cInstructionsFile;
  if (FileExists(beside))
    return beside;
  // cleanPath folds the "bin/.." step, so the path that Instructions shows in an error has no ".."
  // in it.
  return QDir::cleanPath(GetProgramDir() + QStringLiteral("/../share/zentavo/") +
                         cInstructionsFile);
}

// Turns typed letters into upper case, as constant names are written.
class TUpperCaseValidator final : public QValidator {
public:
  using QValidator::QValidator;
  // Never rejects any input. It only rewrites the whole input in upper case, so letters reach
  // SetName already upper case, and OnEditChanged still trims the result.
  State validate(QString& _input, int& _position) const override {
    static_cast<void>(_position);
    _input = _input.toUpper();
    return Acceptable;
  }
};

// A read-only edit shows the button face, an editable one the usual edit background.
void SetEditColour(QWidget& _edit, bool _readOnly) {
  QPalette palette = _edit.palette();
  // The colour comes from the application's palette, not the widget's own. Switching back to
  // editable therefore restores the standard Base colour rather than the button face set earlier.
  const QPalette standard = QApplication::palette(&_edit);
  palette.setColor(QPalette::Base,
                   _readOnly ? standard.color(QPalette::Button) : standard.color(QPalette::Base));
  _edit.setPalette(palette);
}

// Two overloads because QLineEdit and QPlainTextEdit share no base class that has setReadOnly.
void SetReadOnly(QLineEdit& _edit, bool _readOnly) {
  _edit.setReadOnly(_readOnly);
  SetEditColour(_edit, _readOnly);
}

void SetReadOnly(QPlainTextEdit& _edit, bool _readOnly) {
  _edit.setReadOnly(_readOnly);
  SetEditColour(_edit, _readOnly);
}

// A hidden action is disabled as well. In embedded mode RefreshMenusAndCaption never touches the
// actions hidden this way, so they stay off.
void SetShown(QAction* _action, bool _shown) {
  _action->setVisible(_shown);
  _action->setEnabled(_shown);
}

// A file name as a menu caption: "&" would otherwise mark the next letter as the item's key.
QString MenuCaption(const QString& _fileName) {
  // "A&B.tlx" becomes "A&&B.tlx", which the menu shows as "A&B.tlx".
  QString caption = _fileName;
  return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A list text on one line: its breaks show as blanks.
QString OneLine(const QString& _text) {
  // Breaks are made LF first, so "a\r\nb" gives "a b" with one blank, not two.
  QString text = LineBreaksToLF(_text);
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

} // namespace

// The rows of the string list: one per project string; the delegate draws them from the project.
class TTranslexStringsModel final : public QAbstractListModel {
public:
  // Only the row count is kept here. The project is read on every data call, and rows come and go
  // only through SetCount.
  TTranslexStringsModel(const TTranslexProject& _project, QObject* _parent)
      : QAbstractListModel(_parent), FProject(_project) {}

  // A flat list: the invisible root has FCount rows, and no row has children.
  int rowCount(const QModelIndex& _parent) const override { return _parent.isValid() ? 0 : FCount; }

  // The delegate paints rows without this text. A heading gives its text, a string gives "NAME :
  // text". The ValidIndex test covers a view whose FCount lags behind the project until the next
  // RefreshList.
  QVariant data(const QModelIndex& _index, int _role) const override {
    if (_role != Qt::DisplayRole || !FProject.ValidIndex(_index.row()))
      return {};
    const TLangString& string = FProject.Get(_index.row());
    return string.IsGroupHeading() ? string.Text()
                                   : string.Name() + QStringLiteral(" : ") + string.Text();
  }

  // Resets only when the count differs.
  bool SetCount(int _count) {
    // Returns whether a reset happened, so RefreshList can restore the scroll position that a
    // reset loses. Edits that keep the count only need a repaint.
    if (_count == FCount)
      return false;
    beginResetModel();
    FCount = _count;
    endResetModel();
    return true;
  }

private:
  const TTranslexProject& FProject;
  // The row count the view was last told about.
  int FCount = 0;
};

namespace {

// Draws a row: a heading as a bar with its title, a string as its name in italic, then
// " : text : translation", with a red marker where a translation is missing.
class TTranslexStringsDelegate final : public QStyledItemDelegate {
public:
  // Every row gets the height the window measured from its font.
  TTranslexStringsDelegate(const TTranslexProject& _project, int _rowHeight, QObject* _parent)
      : QStyledItemDelegate(_parent), FProject(_project), FRowHeight(_rowHeight) {}

  // All rows have the same height and fill the view's width; the list view's uniform-size setting
  // relies on this.
  QSize sizeHint(const QStyleOptionViewItem& _option, const QModelIndex& _index) const override {
    static_cast<void>(_index);
    return {_option.rect.width(), FRowHeight};
  }

  void paint(QPainter* _painter, const QStyleOptionViewItem& _option,
             const QModelIndex& _index) const override {
    if (!FProject.ValidIndex(_index.row()))
      return;
    const TLangString& string = FProject.Get(_index.row());
    // The heading and string painters change pen and font. Saving and restoring keeps those
    // changes out of the next row.
    _painter->save();
    if (string.IsGroupHeading())
      PaintHeading(*_painter, _option, string);
    else
      PaintString(*_painter, _option, string);
    _painter->restore();
  }

private:
  static bool Selected(const QStyleOptionViewItem& _option) {
    return _option.state.testFlag(QStyle::State_Selected);
  }

  // Draws one piece from _left on and gives where the next one starts.
  static int DrawPiece(QPainter& _painter, const QRect& _row, int _left, const QString& _text) {
    // A piece that would start at or past the right edge is skipped, and _left is passed on
    // unchanged.
    if (_left >= _row.right())
      return _left;
    // The area runs from _left to the row's right edge, so a long piece is clipped there.
    const QRect area(_left, _row.top(), _row.right() - _left + 1, _row.height());
    QRect used;
    _painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _text, &used);
    // The next piece starts after the drawn width plus the gap: left 20 and a 50-pixel text give
    // 73.
    return _left + used.width() + cPieceGap;
  }

  static void PaintHeading(QPainter& _painter, const QStyleOptionViewItem& _option,
                           const TLangString& _string) {
    const QPalette& palette = _option.palette;
    const bool selected = Selected(_option);
    // A heading is a Dark bar with BrightText. When selected it takes the highlight colours
    // instead.
    _painter.fillRect(_option.rect, palette.color(selected ? QPalette::Highlight : QPalette::Dark));
    QFont font = _option.font;
    font.setBold(true);
    _painter.setFont(font);
    _painter.setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::BrightText));
    // A heading's text is flattened to one line before it is drawn.
    DrawPiece(_painter, _option.rect, _option.rect.left() + cHeadingIndent,
              OneLine(_string.Text()));
  }

  void PaintString(QPainter& _painter, const QStyleOptionViewItem& _option,
                   const TLangString& _string) const {
    const QPalette& palette = _option.palette;
    const bool selected = Selected(_option);
    const QRect& row = _option.rect;
    _painter.fillRect(row, palette.color(selected ? QPalette::Highlight : QPalette::Base));
    // A disabled string keeps the disabled text colour even when it is selected.
    const QColor textColour =
        !_string.Enabled() ? palette.color(QPalette::Disabled, QPalette::Text)
                           : palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    _painter.setPen(textColour);
    QFont italic = _option.font;
    italic.setItalic(true);
    _painter.setFont(italic);
    // The name starts one row-height from the left plus a pixel, leaving a square for the marker.
    // With rows 18 high the name starts at left + 19 and the red square is 10 by 10 at left + 4.
    int left = DrawPiece(_painter, row, row.left() + row.height() + 1, _string.Name());
    _painter.setFont(_option.font);
    // Read once, because each call asks the translation by id. The same value serves both the
    // drawn piece and the missing test.
    const QString translated = _string.TranslatedText();
    left = DrawPiece(_painter, row, left,
                     QStringLiteral(" : ") + OneLine(_string.Text()) + QStringLiteral(" : ") +
                         OneLine(translated));
    // The marker appears only with an open translation and only for enabled strings. Headings
    // never reach this method.
    if (FProject.TranslationIsOpen() && _string.Enabled() && translated.isEmpty()) {
      _painter.fillRect(row.left() + 4, row.top() + 4, row.height() - 8, row.height() - 8, Qt::red);
      _painter.setFont(italic);
      _painter.setPen(cMissingTranslationColour);
      // The label follows the translation piece and is clipped like any other piece.
      DrawPiece(_painter, row, left, QStringLiteral("missing translation"));
    }
  }

  const TTranslexProject& FProject;
  int FRowHeight;
};

} // namespace

// ---- TTranslexorOptions ----

TTranslexorOptions::TTranslexorOptions(const QString& _registryKey)
    : TProgramOptions(_registryKey) {
  TOptionStore& store = OptionStore();
  // Start reads this to decide whether the most recent project opens without a start file.
  AutoLoadLastProject =
      store.CreateBooleanOption(true, QStringLiteral("AutoLoadLastUsedProject"), QString(), 0);
  // SaveProject and FileSaveAs read this to decide whether source files are written on save.
  GenerateSourceFilesOnSave =
      store.CreateBooleanOption(true, QStringLiteral("GenerateSourceFilesOnSave"), QString(), 0);
  // Set after a translation loads or saves; OnTranslationMenuShow offers it as the Reopen item.
  LastUsedLangFile =
      store.CreateStringOption(QString(), QStringLiteral("LastUsedLangFile"), QString(), 0);
}

// ---- TfrmTranslex: creation ----

TfrmTranslex::TfrmTranslex(QWidget* _owner, const QString& _startFile)
    : TfrmTranslex(_owner, false, TranslexStandAloneRegistryKey, QString(), QString(), _startFile) {
}

// Embedded mode never has a start file: Start fills the project from the built-in table.
TfrmTranslex::TfrmTranslex(QWidget* _owner, const QString& _registryKey,
                           const QString& _baseFileName, const QString& _appID)
    : TfrmTranslex(_owner, true, _registryKey, _baseFileName, _appID, QString()) {}

TfrmTranslex::TfrmTranslex(QWidget* _owner, bool _embedded, const QString& _registryKey,
                           const QString& _baseFileName, const QString& _appID,
                           const QString& _startFile)
    : QDialog(_owner), FEmbedded(_embedded),
      EditorOptions(std::make_unique<TTranslexorOptions>(_registryKey)),
      Project(std::make_unique<TTranslexProject>(_embedded, _baseFileName, _appID)),
      SelectedItem(std::make_unique<TSelection>(*Project)) {
  setWindowTitle(cTranslexTitle);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setMinimumSize(600, 400);
  resize(860, 620);
  // Controls come first, because CreateMenus puts the menu bar into the layout CreateControls
  // made, and Start refreshes both.
  CreateControls();
  CreateMenus();
  Start(_startFile);
}

TfrmTranslex::~TfrmTranslex() = default;

void TfrmTranslex::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  lbStrings = new QListView(this);
  lbStrings->setObjectName(QStringLiteral("lbStrings"));
  lbStrings->setFrameShape(QFrame::NoFrame);
  // Every row has the delegate's one fixed height, so the view can size all rows from the first.
  lbStrings->setUniformItemSizes(true);
  lbStrings->setSelectionMode(QAbstractItemView::SingleSelection);
  lbStrings->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FModel = new TTranslexStringsModel(*Project, this);
  lbStrings->setModel(FModel);
  // "Ij" covers both ascender and descender height; 2 pixels are added as spacing.
  const int rowHeight = lbStrings->fontMetrics().boundingRect(QStringLiteral("Ij")).height() + 2;
  // Parented to the list view, so it is freed with it.
  lbStrings->setItemDelegate(new TTranslexStringsDelegate(*Project, rowHeight, lbStrings));
  // Clicks and keys that move the current row reach OnListCurrentChanged. RefreshList blocks this
  // signal while it sets the current row itself, so a selection made in code does not come back
  // here.
  connect(lbStrings->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& _current) { OnListCurrentChanged(_current.row()); });
  // Stretch 1 gives the list all spare height, and the edit panel keeps its natural height.
  layout->addWidget(lbStrings, 1);
  panEdit = CreateEditPanel();
  layout->addWidget(panEdit);
}

QWidget* TfrmTranslex::CreateEditPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("panEdit"));
  auto* grid = new QGridLayout(panel);
  // The buddy lets the caption's "&" key move focus to its field.
  const auto label = [panel](const QString& _caption, QWidget* _buddy) {
    auto* result = new QLabel(_caption, panel);
    result->setBuddy(_buddy);
    return result;
  };
  const auto multiLine = [panel](const char* _name) {
    auto* edit = new QPlainTextEdit(panel);
    edit->setObjectName(QLatin1String(_name));
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MakeTabMoveFocus(*edit);
    // Three text lines high, plus 12 pixels for the frame and margins.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 12);
    return edit;
  };
  txtName = new QLineEdit(panel);
  txtName->setObjectName(QStringLiteral("txtName"));
  txtName->setValidator(new TUpperCaseValidator(txtName));
  txtID = new QLineEdit(panel);
  txtID->setObjectName(QStringLiteral("txtID"));
  // The id and both check boxes take focus only by click, so Tab passes between the text fields.
  txtID->setFocusPolicy(Qt::ClickFocus);
  // Ten digits wide, room for any 32-bit id.
  txtID->setFixedWidth(txtID->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 12);
  chkGroup = new QCheckBox(QStringLiteral("Group"), panel);
  chkGroup->setObjectName(QStringLiteral("chkGroup"));
  chkGroup->setFocusPolicy(Qt::ClickFocus);
  chkDisabled = new QCheckBox(QStringLiteral("Not in use"), panel);
  chkDisabled->setObjectName(QStringLiteral("chkDisabled"));
  chkDisabled->setFocusPolicy(Qt::ClickFocus);
  txtNativeText = multiLine("txtNativeText");
  txtTranslation = multiLine("txtTranslation");
  txtComments = multiLine("txtComments");

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(txtName, 1);
  nameRow->addWidget(txtID);
  nameRow->addWidget(chkGroup);
  nameRow->addWidget(chkDisabled);
  grid->addWidget(label(QStringLiteral("Na&me:"), txtName), 0, 0);
  grid->addLayout(nameRow, 0, 1);
  grid->addWidget(label(QStringLiteral("T&ext:"), txtNativeText), 1, 0, Qt::AlignTop);
  grid->addWidget(txtNativeText, 1, 1);
  grid->addWidget(label(QStringLiteral("Tra&nslation:"), txtTranslation), 2, 0, Qt::AlignTop);
  grid->addWidget(txtTranslation, 2, 1);
  grid->addWidget(label(QStringLiteral("Comments:"), txtComments), 3, 0, Qt::AlignTop);
  grid->addWidget(txtComments, 3, 1);
  grid->setColumnStretch(1, 1);

  // One handler for every field: the value goes straight into the selected string.
  for (QLineEdit* edit : {txtName, txtID})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { OnEditChanged(edit); });
  for (QPlainTextEdit* edit : {txtNativeText, txtTranslation, txtComments})
    connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] { OnEditChanged(edit); });
  // The handlers listen to toggled, which also fires on setChecked from code. RefreshEditPanel
  // blocks these signals while it fills the panel.
  for (QCheckBox* box : {chkGroup, chkDisabled})
    connect(box, &QCheckBox::toggled, this, [this, box] { OnEditChanged(box); });
  return panel;
}

// A null command leaves the action unconnected. A null menu puts the action on the window itself,
// where only its key reaches it.
QAction* TfrmTranslex::NewAction(QMenu* _menu, const char* _name, const QString& _caption,
                                 void (TfrmTranslex::*_command)()) {
  auto* action = new QAction(_caption, this);
  action->setObjectName(QLatin1String(_name));
  if (_menu != nullptr)
    _menu->addAction(action);
  else
    addAction(action); // keys of the window that no menu shows
  if (_command != nullptr)
    connect(action, &QAction::triggered, this, _command);
  return action;
}

void TfrmTranslex::CreateMenus() {
  auto* bar = new QMenuBar(this);
  // The bar goes into the layout's menu slot, above the list.
  layout()->setMenuBar(bar);

  mnuProject = bar->addMenu(QStringLiteral("&Project"));
  mnuProject->setObjectName(QStringLiteral("mnuProject"));
  connect(mnuProject, &QMenu::aboutToShow, this, &TfrmTranslex::OnProjectMenuShow);
  mnuFileNew =
      NewAction(mnuProject, "mnuFileNew", QStringLiteral("&New..."), &TfrmTranslex::FileNew);
  mnuFileOpen =
      NewAction(mnuProject, "mnuFileOpen", QStringLiteral("&Open..."), &TfrmTranslex::FileOpen);
  mnuFileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  // OnProjectMenuShow rebuilds this submenu's items each time the Project menu opens.
  mnuFileReopen = mnuProject->addMenu(QStringLiteral("&Reopen"));
  mnuFileReopen->setObjectName(QStringLiteral("mnuFileReopen"));
  // The submenu's own action is kept so HideStandAloneCommands can hide the whole submenu.
  mnuFileReopenItem = mnuFileReopen->menuAction();
  // Its Ctrl+S comes from RefreshShortcuts, which hands the key to the translation's Save while
  // one is open.
  mnuFileSave =
      NewAction(mnuProject, "mnuFileSave", QStringLiteral("&Save"), &TfrmTranslex::FileSave);
  mnuFileSaveAs = NewAction(mnuProject, "mnuFileSaveAs", QStringLiteral("Save &as..."),
                            &TfrmTranslex::FileSaveAs);
  mnuProject->addSeparator();
  mnuFileEditAppID = NewAction(mnuProject, "mnuFileEditAppID", QStringLiteral("Edit AppID..."),
                               &TfrmTranslex::FileEditAppID);
  mnuFileDeleteAllDisabledStrings = NewAction(mnuProject, "mnuFileDeleteAllDisabledStrings",
                                              QStringLiteral("Delete all disabled strings..."),
                                              &TfrmTranslex::FileDeleteAllDisabledStrings);
  mnuFileExportToTextFile =
      NewAction(mnuProject, "mnuFileExportToTextFile", QStringLiteral("E&xport to text file..."),
                &TfrmTranslex::FileExportToTextFile);
  // Ctrl+W is given or taken by RefreshShortcuts, like Save's key.
  mnuFileClose =
      NewAction(mnuProject, "mnuFileClose", QStringLiteral("&Close"), &TfrmTranslex::FileClose);
  mnuProject->addSeparator();
  mnuFileExit =
      NewAction(mnuProject, "mnuFileExit", QStringLiteral("E&xit"), &TfrmTranslex::FileExit);

  mnuTranslation = bar->addMenu(QStringLiteral("&Translation"));
  mnuTranslation->setObjectName(QStringLiteral("mnuTranslation"));
  connect(mnuTranslation, &QMenu::aboutToShow, this, &TfrmTranslex::OnTranslationMenuShow);
  mnuTranslationNew = NewAction(mnuTranslation, "mnuTranslationNew", QStringLiteral("&New..."),
                                &TfrmTranslex::TranslationNew);
  mnuTranslationOpen = NewAction(mnuTranslation, "mnuTranslationOpen", QStringLiteral("&Open..."),
                                 &TfrmTranslex::TranslationOpen);
  mnuTranslationReOpenLast =
      NewAction(mnuTranslation, "mnuTranslationReOpenLast", QStringLiteral("&Reopen"),
                &TfrmTranslex::TranslationReOpenLast);
  mnuTranslationSave = NewAction(mnuTranslation, "mnuTranslationSave", QStringLiteral("&Save"),
                                 &TfrmTranslex::TranslationSave);
  mnuTranslation->addSeparator();
  mnuTranslationCredits =
      NewAction(mnuTranslation, "mnuTranslationCredits", QStringLiteral("Cr&edits..."),
                &TfrmTranslex::TranslationCredits);
  mnuTranslationExportToTextFile = NewAction(mnuTranslation, "mnuTranslationExportToTextFile",
                                             QStringLiteral("E&xport to text file..."),
                                             &TfrmTranslex::TranslationExportToTextFile);
  mnuTranslation->addSeparator();
  mnuTranslationClose = NewAction(mnuTranslation, "mnuTranslationClose", QStringLiteral("&Close"),
                                  &TfrmTranslex::TranslationClose);

  mnuString = bar->addMenu(QStringLiteral("&String"));
  mnuString->setObjectName(QStringLiteral("mnuString"));
  mnuItemInsert =
      NewAction(mnuString, "mnuItemInsert", QStringLiteral("I&nsert"), &TfrmTranslex::ItemInsert);
  mnuItemInsert->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Insert));
  mnuItemInsertLast = NewAction(mnuString, "mnuItemInsertLast", QStringLiteral("Insert as &last"),
                                &TfrmTranslex::ItemInsertLast);
  mnuItemDelete =
      NewAction(mnuString, "mnuItemDelete", QStringLiteral("&Delete"), &TfrmTranslex::ItemDelete);
  mnuItemDelete->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Delete));
  mnuItemCopyName = NewAction(mnuString, "mnuItemCopyName", QStringLiteral("C&opy name"),
                              &TfrmTranslex::ItemCopyName);
  mnuItemCopyName->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  mnuString->addSeparator();
  mnuItemFind =
      NewAction(mnuString, "mnuItemFind", QStringLiteral("&Find..."), &TfrmTranslex::ItemFind);
  mnuItemFind->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  mnuItemFindNext = NewAction(mnuString, "mnuItemFindNext", QStringLiteral("Find &next"),
                              &TfrmTranslex::ItemFindNext);
  mnuItemFindNext->setShortcut(QKeySequence(Qt::Key_F3));
  mnuString->addSeparator();
  mnuItemPrevious = NewAction(mnuString, "mnuItemPrevious", QStringLiteral("Select pre&vious"),
                              &TfrmTranslex::ItemPrevious);
  mnuItemPrevious->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  mnuItemNext =
      NewAction(mnuString, "mnuItemNext", QStringLiteral("Select ne&xt"), &TfrmTranslex::ItemNext);
  mnuItemNext->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));

  mnuOptions = bar->addMenu(QStringLiteral("&Options"));
  mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
  // Kept so embedded mode can hide the whole Options menu.
  mnuOptionsMenu = mnuOptions->menuAction();
  connect(mnuOptions, &QMenu::aboutToShow, this, &TfrmTranslex::OnOptionsMenuShow);
  mnuOptionsAutoLoadLastProject = NewAction(mnuOptions, "mnuOptionsAutoLoadLastProject",
                                            QStringLiteral("Load last used project at start-up"),
                                            &TfrmTranslex::OptionsAutoLoadLastProject);
  mnuOptionsGenerateSourceFilesOnSave = NewAction(mnuOptions, "mnuOptionsGenerateSourceFilesOnSave",
                                                  QStringLiteral("Generate source files on save"),
                                                  &TfrmTranslex::OptionsGenerateSourceFilesOnSave);
  // Checkable so the menu shows each option's state; OnOptionsMenuShow sets the checks from the
  // options.
  for (QAction* toggle : {mnuOptionsAutoLoadLastProject, mnuOptionsGenerateSourceFilesOnSave})
    toggle->setCheckable(true);
  mnuOptions->addSeparator();
  mnuOptionsResetToDefaults =
      NewAction(mnuOptions, "mnuOptionsResetToDefaults", QStringLiteral("Reset to defaults"),
                &TfrmTranslex::OptionsResetToDefaults);

  // In no menu but placed straight on the bar, so a single click opens the instructions.
  mnuInstructions = NewAction(nullptr, "mnuInstructions", QStringLiteral("&Instructions"),
                              &TfrmTranslex::Instructions);
  bar->addAction(mnuInstructions);

  // Captionless actions on the window: Alt+Left and Alt+Right move like Alt+Up and Alt+Down.
  FPreviousKey = NewAction(nullptr, "keyPrevious", QString(), &TfrmTranslex::ItemPrevious);
  FPreviousKey->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
  FNextKey = NewAction(nullptr, "keyNext", QString(), &TfrmTranslex::ItemNext);
  FNextKey->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
}

void TfrmTranslex::Start(const QString& _startFile) {
  try {
    // Options that fail to load fall back to their defaults. The error is shown, but start-up goes
    // on.
    EditorOptions->Load();
  } catch (...) {
    EditorOptions->LoadDefaults();
    ShowError(ExceptionMessage(std::current_exception()));
  }
  if (FEmbedded) {
    try {
      Project->LoadFromResource();
      // The first string is selected only when the table has strings.
      if (Project->StringCount() > 0)
        SelectedItem->SelectFirst();
    } catch (...) {
      ShowError(ExceptionMessage(std::current_exception()));
    }
    HideStandAloneCommands();
  } else {
    // A start file wins over the last project. With auto-load off and no start file, nothing
    // opens.
    QString file = EditorOptions->AutoLoadLastProject->Value()
                       ? EditorOptions->RecentlyUsedFiles().MostRecentFile()
                       : QString();
    if (!_startFile.isEmpty())
      file = _startFile;
    if (!file.isEmpty()) {
      try {
        // A failed open only shows its error, and the window starts with no project.
        OpenProject(file);
      } catch (...) {
        ShowError(ExceptionMessage(std::current_exception()));
      }
    }
  }
  // One refresh after the load, so list, panel, menus and caption all show the state reached.
  FullRefresh();
  if (!FEmbedded) {
    try {
      // Only the stand-alone window remembers its place; the embedded one keeps Qt's default
      // placement.
      LoadFormPosition(*EditorOptions, this, cWindowPositionName, true);
    } catch (...) {
      // A position that cannot be read leaves the default one.
    }
  }
}

void TfrmTranslex::HideStandAloneCommands() {
  for (QAction* action :
       {mnuFileNew, mnuFileOpen, mnuFileReopenItem, mnuFileSave, mnuFileSaveAs, mnuFileEditAppID,
        mnuFileDeleteAllDisabledStrings, mnuFileExportToTextFile, mnuFileClose, mnuItemInsert,
        mnuItemInsertLast, mnuItemDelete, mnuOptionsMenu})
    SetShown(action, false);
  // Embedded projects only get translated, so a string's group and in-use flags cannot be changed
  // there.
  chkGroup->hide();
  chkDisabled->hide();
}

// ---- Refresh ----

void TfrmTranslex::FullRefresh() {
  // The list goes first because it validates the selection, which the panel and menus then read.
  RefreshList();
  RefreshEditPanel();
  RefreshMenusAndCaption();
  RefreshShortcuts();
}

void TfrmTranslex::RefreshList() {
  SelectedItem->Validate();
  // With neither an open nor an embedded project there is nothing to show, and the list is hidden.
  lbStrings->setVisible(Project->IsOpen() || Project->IsEmbedded());
  // The scroll position is taken before SetCount, because a model reset loses it. It is put back
  // only when a reset happened.
  const int top = lbStrings->verticalScrollBar()->value();
  if (FModel->SetCount(Project->StringCount()))
    lbStrings->verticalScrollBar()->setValue(top);
  {
    // Setting the current row here must not run OnListCurrentChanged, which would refresh the
    // panel a second time.
    const QSignalBlocker blocker(lbStrings->selectionModel());
    const QModelIndex current = FModel->index(SelectedItem->Index(), 0);
    if (current.isValid()) {
      lbStrings->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
      lbStrings->scrollTo(current);
    } else {
      // No valid selection leaves no row current.
      lbStrings->selectionModel()->clear();
    }
  }
  // A changed text or translation keeps the count, so no reset redraws it; the rows are repainted
  // here instead.
  lbStrings->viewport()->update();
}

void TfrmTranslex::RefreshEditPanel() {
  // The blockers stop OnEditChanged while the fields are filled. Otherwise the shown values,
  // trimmed or with LF breaks, would be written back into the string and could mark the project
  // modified.
  const QSignalBlocker blockName(txtName);
  const QSignalBlocker blockID(txtID);
  const QSignalBlocker blockText(txtNativeText);
  const QSignalBlocker blockTranslation(txtTranslation);
  const QSignalBlocker blockComments(txtComments);
  const QSignalBlocker blockGroup(chkGroup);
  const QSignalBlocker blockDisabled(chkDisabled);
  if (SelectedItem->Valid()) {
    const TLangString& string = Project->Get(SelectedItem->Index());
    txtName->setText(string.Name());
    txtID->setText(QString::number(string.ID()));
    // The panel shows LF breaks; OnEditChanged turns text and comments back into CR LF.
    txtNativeText->setPlainText(LineBreaksToLF(string.Text()));
    txtTranslation->setPlainText(LineBreaksToLF(string.TranslatedText()));
    txtComments->setPlainText(LineBreaksToLF(string.Comment()));
    // An embedded string only takes a translation; its name, id, text and comment stay read-only.
    SetReadOnly(*txtName, FEmbedded);
    SetReadOnly(*txtID, FEmbedded);
    SetReadOnly(*txtNativeText, FEmbedded);
    // Only an enabled ordinary string with an open translation can be translated.
    SetReadOnly(*txtTranslation,
                string.IsGroupHeading() || !string.Enabled() || !Project->TranslationIsOpen());
    SetReadOnly(*txtComments, FEmbedded);
    chkDisabled->setChecked(!string.Enabled());
    // The boxes are enabled whenever a string is selected; in embedded mode they are hidden
    // anyway.
    chkDisabled->setEnabled(true);
    chkGroup->setChecked(string.IsGroupHeading());
    chkGroup->setEnabled(true);
  } else {
    // Without a selection every field is empty and read-only, and both boxes are off.
    for (QLineEdit* edit : {txtName, txtID}) {
      edit->clear();
      SetReadOnly(*edit, true);
    }
    for (QPlainTextEdit* edit : {txtNativeText, txtTranslation, txtComments}) {
      edit->clear();
      SetReadOnly(*edit, true);
    }
    for (QCheckBox* box : {chkDisabled, chkGroup}) {
      box->setChecked(false);
      box->setEnabled(false);
    }
  }
}

void TfrmTranslex::RefreshMenusAndCaption() {
  // "open" means a project file is open. Embedded projects count as open only for translation,
  // find and moving between strings.
  const bool open = Project->IsOpen();
  const bool standAloneOpen = open && !Project->IsEmbedded();
  const bool openOrEmbedded = open || Project->IsEmbedded();
  const bool translationOpen = Project->TranslationIsOpen();
  const bool selected = SelectedItem->Valid();
  // In embedded mode the stand-alone commands stay as HideStandAloneCommands left them, hidden and
  // disabled.
  if (!FEmbedded) {
    mnuFileNew->setEnabled(true);
    mnuFileOpen->setEnabled(true);
    for (QAction* action : {mnuFileSave, mnuFileSaveAs, mnuFileEditAppID, mnuFileExportToTextFile,
                            mnuFileDeleteAllDisabledStrings, mnuFileClose})
      action->setEnabled(standAloneOpen);
    mnuItemInsert->setEnabled(open);
    mnuItemInsertLast->setEnabled(open);
    mnuItemDelete->setEnabled(open && selected);
  }
  mnuFileExit->setEnabled(true);
  // A new or reopened translation needs strings to translate: an open project or the embedded
  // table.
  for (QAction* action : {mnuTranslationNew, mnuTranslationOpen, mnuTranslationReOpenLast})
    action->setEnabled(openOrEmbedded);
  for (QAction* action : {mnuTranslationSave, mnuTranslationCredits, mnuTranslationExportToTextFile,
                          mnuTranslationClose})
    action->setEnabled(translationOpen);
  mnuItemCopyName->setEnabled(selected);
  mnuItemFind->setEnabled(openOrEmbedded);
  // Find next needs a text from an earlier search.
  mnuItemFindNext->setEnabled(openOrEmbedded && !lastUsedFindText.isEmpty());
  for (QAction* action : {mnuItemPrevious, mnuItemNext, FPreviousKey, FNextKey})
    action->setEnabled(openOrEmbedded);
  setWindowTitle(Caption());
}

// With a translation open: "Translex | /p/AppDE.lang* <German (Germany)>, 85% translated". With a
// project: "Translex - /p/App.tlx*". Otherwise just "Translex".
QString TfrmTranslex::Caption() const {
  const auto modifiedMark = [](bool _modified) {
    return _modified ? QStringLiteral("*") : QString();
  };
  // A translation takes the caption, so the project's modified mark is not shown while a
  // translation is open.
  if (Project->TranslationIsOpen())
    return Format(QStringLiteral("%s | %s <%s>, %d%% translated"), cTranslexTitle,
                  Project->TranslationFileName() + modifiedMark(Project->TranslationIsModified()),
                  Project->TranslationLocaleName(), Project->PercentTranslated());
  if (Project->IsOpen())
    return Format(QStringLiteral("%s - %s"), cTranslexTitle,
                  Project->FileName() + modifiedMark(Project->IsModified()));
  return cTranslexTitle;
}

// Ctrl+S and Ctrl+W belong to the translation while one is open, else to the project. Two actions
// holding one key would make that key ambiguous.
void TfrmTranslex::RefreshShortcuts() {
  const bool translationOpen = Project->TranslationIsOpen();
  // Keys are reassigned only when the translation's open state changes.
  if (translationOpen == lastTranslationIsOpenState)
    return;
  lastTranslationIsOpenState = translationOpen;
  const QKeySequence save(Qt::CTRL | Qt::Key_S);
  const QKeySequence close(Qt::CTRL | Qt::Key_W);
  mnuTranslationSave->setShortcut(translationOpen ? save : QKeySequence());
  mnuTranslationClose->setShortcut(translationOpen ? close : QKeySequence());
  mnuFileSave->setShortcut(translationOpen ? QKeySequence() : save);
  mnuFileClose->setShortcut(translationOpen ? QKeySequence() : close);
}

// ---- Commands: frame ----

template <typename TAction> void TfrmTranslex::RunCommand(TAction&& _action, bool _refresh) {
  // The error is held back until after the refresh. The screen then shows the state after the
  // failure, such as the failing string that SaveProject or SaveTranslation selected, beneath the
  // message.
  std::exception_ptr error;
  try {
    _action();
  } catch (...) {
    error = std::current_exception();
  }
  // Commands that change nothing shown, such as the exports, pass false and skip the refresh.
  if (_refresh)
    FullRefresh();
  if (error)
    ShowError(ExceptionMessage(error));
}

void TfrmTranslex::ShowError(const QString& _message) {
  ShowMessageDlg(_message, mtError, {mbOK}, 0);
}

// Returns false only when the user cancels. A failing save on Yes throws out of here, so the
// caller's command does not go on.
bool TfrmTranslex::TranslationQuery() {
  if (!Project->TranslationIsModified())
    return true;
  switch (ShowMessageDlg(QStringLiteral("Save changes to translation?"), mtConfirmation,
                         {mbYes, mbNo, mbCancel}, 0)) {
  case mrYes:
    SaveTranslation();
    return true;
  case mrNo:
    return true;
  default:
    return false;
  }
}

// The translation is asked about first. An embedded project is never saved from here.
bool TfrmTranslex::ProjectQuery() {
  if (!TranslationQuery())
    return false;
  if (FEmbedded || !Project->IsModified())
    return true;
  switch (ShowMessageDlg(QStringLiteral("Save changes to project file?"), mtConfirmation,
                         {mbYes, mbNo, mbCancel}, 0)) {
  case mrYes:
    SaveProject();
    return true;
  case mrNo:
    return true;
  default:
    return false;
  }
}

void TfrmTranslex::OpenProject(const QString& _fileName) {
  // A failing load throws before the selection moves or the file enters the recent list.
  Project->LoadFromFile(_fileName);
  SelectedItem->SelectFirst();
  EditorOptions->RecentlyUsedFiles().Add(_fileName);
}

void TfrmTranslex::SaveProject() {
  try {
    // Source files are generated only in stand-alone mode with the option on.
    Project->SaveToFile(!FEmbedded && EditorOptions->GenerateSourceFilesOnSave->Value());
  } catch (const EProjectValidate&) {
    // The failing string is selected before rethrowing; RunCommand's refresh then shows it beneath
    // the message.
    SelectedItem->Select(Project->ValidationFailedIndex());
    throw;
  }
}

void TfrmTranslex::SaveTranslation() {
  try {
    Project->SaveTranslationToFile();
  } catch (const EProjectValidateTranslation&) {
    SelectedItem->Select(Project->ValidationFailedIndex());
    throw;
  }
  // The last used file is recorded only after a successful save.
  EditorOptions->LastUsedLangFile->SetValue(Project->TranslationFileName());
}

bool TfrmTranslex::AskAppID(QString& _appID) {
  QString input = _appID;
  if (!TranslexDialogs().InputQuery(this, QStringLiteral("Edit AppID"),
                                    QStringLiteral("3 characters, like \"ZT2\":"), input))
    return false;
  // Trimmed, then at most three characters: "  zt2x " gives "zt2", and case is kept.
  const QString appID = input.trimmed().left(3);
  // A blank answer counts as cancel, and _appID keeps its old value.
  if (appID.isEmpty())
    return false;
  _appID = appID;
  return true;
}

bool TfrmTranslex::AskSaveFile(const QString& _filter, const QString& _extension,
                               const QString& _offered, QString& _fileName) {
  // The folder offered is the last one browsed by AskOpenFile; a save does not change it.
  const TTranslexFileRequest request{_filter, _extension, lastBrowsedDir, _offered};
  return TranslexDialogs().SaveFile(this, request, _fileName);
}

bool TfrmTranslex::AskOpenFile(const QString& _filter, const QString& _extension,
                               QString& _fileName) {
  // The first open starts in the program's folder.
  const QString folder = lastBrowsedDir.isEmpty() ? GetProgramDir() : lastBrowsedDir;
  if (!TranslexDialogs().OpenFile(this, {_filter, _extension, folder, QString()}, _fileName))
    return false;
  lastBrowsedDir = ExtractFilePath(_fileName);
  return true;
}

// ---- Events ----

void TfrmTranslex::OnListCurrentChanged(int _row) {
  // The view already shows the new row, so only the panel and the menus need refreshing.
  SelectedItem->Select(_row);
  RefreshEditPanel();
  RefreshMenusAndCaption();
}

// Each field writes only its own property into the selected string. Read-only fields and disabled
// boxes are skipped, so embedded strings keep their name, text and comment.
void TfrmTranslex::OnEditChanged(QObject* _sender) {
  if (!SelectedItem->Valid())
    return;
  TLangString& string = Project->Get(SelectedItem->Index());
  // Name and comment are stored trimmed, text and comment with CR LF breaks, and the translation
  // as typed with LF breaks.
  if (_sender == txtName && !txtName->isReadOnly())
    string.SetName(txtName->text().trimmed());
  else if (_sender == txtNativeText && !txtNativeText->isReadOnly())
    string.SetText(LineBreaksToCRLF(txtNativeText->toPlainText()));
  else if (_sender == txtTranslation && !txtTranslation->isReadOnly())
    string.SetTranslatedText(txtTranslation->toPlainText());
  else if (_sender == txtComments && !txtComments->isReadOnly())
    string.SetComment(LineBreaksToCRLF(txtComments->toPlainText().trimmed()));
  else if (_sender == chkDisabled && chkDisabled->isEnabled())
    string.SetEnabled(!chkDisabled->isChecked());
  else if (_sender == chkGroup && chkGroup->isEnabled())
    string.SetIsGroupHeading(chkGroup->isChecked());
}

void TfrmTranslex::OnProjectMenuShow() {
  // Rebuilt on every show, so the submenu follows the recent list. clear frees the actions made
  // here, since the menu owns them.
  mnuFileReopen->clear();
  const TRecentlyUsedList& recent = EditorOptions->RecentlyUsedFiles();
  for (int i = 0; i < recent.Count(); ++i) {
    const QString file = recent.GetItem(i);
    QAction* item = mnuFileReopen->addAction(MenuCaption(file));
    // The file name is captured by value; each item opens its own file.
    connect(item, &QAction::triggered, this, [this, file] {
      RunCommand([&] {
        if (ProjectQuery())
          OpenProject(file);
      });
    });
  }
}

void TfrmTranslex::OnTranslationMenuShow() {
  const QString last = EditorOptions->LastUsedLangFile->Value();
  // Hidden while no language file has been used yet.
  mnuTranslationReOpenLast->setVisible(!last.isEmpty());
  mnuTranslationReOpenLast->setText(QStringLiteral("&Reopen ") + MenuCaption(last));
}

void TfrmTranslex::OnOptionsMenuShow() {
  // The checks are set from the options on every show, because OptionsResetToDefaults changes the
  // values without touching the menu.
  mnuOptionsAutoLoadLastProject->setChecked(EditorOptions->AutoLoadLastProject->Value());
  mnuOptionsGenerateSourceFilesOnSave->setChecked(
      EditorOptions->GenerateSourceFilesOnSave->Value());
}

// QDialog sends Escape and the close button here, so every way of closing asks to save first.
// Cancel keeps the window open.
void TfrmTranslex::reject() {
  try {
    if (!(FEmbedded ? TranslationQuery() : ProjectQuery()))
      return;
  } catch (...) {
    // A failed save keeps the window open and shows why.
    FullRefresh();
    ShowError(ExceptionMessage(std::current_exception()));
    return;
  }
  try {
    EditorOptions->Save();
    // Only the stand-alone window stores its position, matching Start.
    if (!FEmbedded)
      SaveFormPosition(*EditorOptions, this, cWindowPositionName, true);
  } catch (...) {
    // Settings that cannot be written must not keep the window open.
  }
  QDialog::reject();
}

// ---- Commands: project ----

void TfrmTranslex::FileNew() {
  // Asks in order: save the old work, choose the file, then the app id. Cancelling any step leaves
  // the current project as it is.
  RunCommand([this] {
    QString file;
    QString appID;
    if (!ProjectQuery() || !AskSaveFile(cProjectFilter, cProjectExtension, QString(), file) ||
        !AskAppID(appID))
      return;
    Project->New(file, appID);
    // The new file enters the recent list right away, so Reopen offers it.
    EditorOptions->RecentlyUsedFiles().Add(file);
  });
}

void TfrmTranslex::FileOpen() {
  RunCommand([this] {
    QString file;
    if (ProjectQuery() && AskOpenFile(cProjectFilter, cProjectExtension, file))
      OpenProject(file);
  });
}

void TfrmTranslex::FileSave() {
  RunCommand([this] { SaveProject(); });
}

void TfrmTranslex::FileSaveAs() {
  RunCommand([this] {
    QString file;
    // The current file's name is offered as the new one.
    if (!AskSaveFile(cProjectFilter, cProjectExtension, ExtractFileName(Project->FileName()), file))
      return;
    Project->SaveToFileAs(file, EditorOptions->GenerateSourceFilesOnSave->Value());
    EditorOptions->RecentlyUsedFiles().Add(file);
  });
}

void TfrmTranslex::FileEditAppID() {
  RunCommand([this] {
    // The current id is offered. A cancelled or blank answer keeps it.
    QString appID = Project->AppID();
    if (AskAppID(appID))
      Project->SetAppID(appID);
  });
}

void TfrmTranslex::FileExportToTextFile() {
  RunCommand(
      [this] {
        QString file;
        if (AskSaveFile(
                cTextFilter, cTextExtension,
                ReplaceExtension(ExtractFileName(Project->FileName()), QStringLiteral(".txt")),
                file))
          Project->ExportToTextFile(file);
      },
      false);
}

void TfrmTranslex::FileDeleteAllDisabledStrings() {
  RunCommand([this] {
    // Disabled headings count too: 40 strings with 35 enabled, headings included, give 5.
    const int disabled = Project->StringCount() - Project->GetEnabledStringCount(true);
    if (disabled <= 0) {
      ShowMessageDlg(QStringLiteral("No disabled strings found."), mtInformation, {mbOK}, 0);
      return;
    }
    if (ShowMessageDlg(Format(QStringLiteral("All %d disabled strings will be deleted!"), disabled),
                       mtWarning, {mbOK, mbCancel}, 0) == mrOk)
      Project->DeleteAllDisabledStrings();
  });
}

void TfrmTranslex::FileClose() {
  RunCommand([this] {
    if (ProjectQuery())
      Project->Close();
  });
}

void TfrmTranslex::FileExit() {
  // Closing goes through reject, which asks about unsaved work.
  close();
}

// ---- Commands: translation ----

void TfrmTranslex::TranslationNew() {
  RunCommand([this] {
    uint32_t localeID = 0;
    QString extension;
    if (!TranslationQuery() || !SelectSystemLanguage(localeID, extension))
      return;
    // The new file goes beside the project by default. An embedded project has no file name, so
    // the program's folder is offered.
    QString folder = ExtractFilePath(Project->FileName());
    if (folder.isEmpty())
      folder = GetProgramDir();
    if (!TranslexDialogs().SelectFolder(
            this,
            QStringLiteral("Select directory where to save new language file. At runtime it must "
                           "be in application directory but for editing you can store it in any "
                           "location."),
            folder))
      return;
    const QString file = Project->MakeTranslationFileName(folder, localeID);
    // An existing language file is never replaced. The user is told to open it, and the current
    // translation stays as it was.
    if (QFileInfo::exists(file))
      ShowMessageDlg(Format(QStringLiteral("Translation file \"%s\" for this language already "
                                           "exists. You can open it for editing."),
                            file),
                     mtInformation, {mbOK}, 0);
    else
      Project->NewTranslationFile(file, localeID);
  });
}

void TfrmTranslex::TranslationOpen() {
  RunCommand([this] {
    QString file;
    if (!TranslationQuery() || !AskOpenFile(cTranslationFilter, cTranslationExtension, file))
      return;
    Project->LoadTranslationFromFile(file);
    // Recorded only after the load succeeded, so Reopen offers a file that loaded.
    EditorOptions->LastUsedLangFile->SetValue(file);
  });
}

void TfrmTranslex::TranslationReOpenLast() {
  RunCommand([this] {
    // Reloads the file OnTranslationMenuShow shows in the item's caption.
    if (TranslationQuery())
      Project->LoadTranslationFromFile(EditorOptions->LastUsedLangFile->Value());
  });
}

void TfrmTranslex::TranslationSave() {
  RunCommand([this] { SaveTranslation(); });
}

void TfrmTranslex::TranslationCredits() {
  RunCommand([this] {
    QString credits = Project->TranslationCredits();
    // A cancelled query keeps the credits.
    if (TranslexDialogs().InputQuery(this, QStringLiteral("Translation credits"),
                                     QStringLiteral("Translator name/e-mail etc."), credits))
      Project->SetTranslationCredits(credits);
  });
}

void TfrmTranslex::TranslationExportToTextFile() {
  RunCommand(
      [this] {
        QString file;
        // The offer is the language file's name with ".txt" in place of its extension.
        if (AskSaveFile(cTextFilter, cTextExtension,
                        ReplaceExtension(ExtractFileName(Project->TranslationFileName()),
                                         QStringLiteral(".txt")),
                        file))
          Project->ExportTranslationToTextFile(file);
      },
      false);
}

void TfrmTranslex::TranslationClose() {
  RunCommand([this] {
    if (TranslationQuery())
      Project->CloseTranslation();
  });
}

// ---- Commands: strings ----

void TfrmTranslex::ItemInsert() {
  RunCommand([this] {
    // The new string takes the selected position and the old one moves down; the same index then
    // selects the new one. With no selection (-1) the string is appended and the last row is
    // selected.
    const int position = SelectedItem->Index();
    Project->NewString(position);
    SelectedItem->Select(position >= 0 ? position : Project->StringCount() - 1);
  });
}

void TfrmTranslex::ItemInsertLast() {
  RunCommand([this] {
    Project->NewString(-1);
    // The appended string is the last one, so it becomes the selection.
    SelectedItem->SelectLast();
  });
}

void TfrmTranslex::ItemDelete() {
  RunCommand([this] {
    if (!SelectedItem->Valid())
      return;
    // NameOrUntitled keeps the question readable for a string without a name.
    const TLangString& string = Project->Get(SelectedItem->Index());
    if (ShowMessageDlg(Format(QStringLiteral("Are you sure you want to delete item \"%s\"?"),
                              string.NameOrUntitled()),
                       mtConfirmation, {mbYes, mbCancel}, 0) != mrYes)
      return;
    Project->DeleteString(SelectedItem->Index());
    // After deleting the last row the old index is out of range; Validate brings the selection
    // back into range.
    SelectedItem->Validate();
  });
}

void TfrmTranslex::ItemCopyName() {
  // Changes nothing in the project, so it runs without RunCommand's refresh.
  if (SelectedItem->Valid())
    SetClipboardText(Project->Get(SelectedItem->Index()).Name(), false);
}

void TfrmTranslex::ItemFind() {
  QString text = lastUsedFindText;
  // A cancelled query falls back to the last search text, so the search still runs with it.
  if (!TranslexDialogs().InputQuery(this, QStringLiteral("Find"),
                                    QStringLiteral("All fields will be searched for:"), text))
    text = lastUsedFindText;
  FindAndSelect(text);
}

void TfrmTranslex::ItemFindNext() {
  FindAndSelect(lastUsedFindText);
}

void TfrmTranslex::FindAndSelect(const QString& _text) {
  // An empty text starts no search.
  if (_text.isEmpty())
    return;
  RunCommand([&] {
    // The search starts after the current row and wraps to the top; with no selection (-1) it
    // starts at row 0.
    const int index = Project->Find(_text, SelectedItem->Index() + 1);
    // The text is kept even when nothing matches, so Find next stays available.
    lastUsedFindText = _text;
    if (index >= 0)
      SelectedItem->Select(index);
  });
}

void TfrmTranslex::ItemPrevious() {
  // TSelection does the moving; RunCommand refreshes list, panel and menus afterwards.
  RunCommand([this] { SelectedItem->SelectPrevious(); });
}

void TfrmTranslex::ItemNext() {
  RunCommand([this] { SelectedItem->SelectNext(); });
}

// ---- Commands: options and instructions ----

void TfrmTranslex::OptionsAutoLoadLastProject() {
  // The check is set from the stored value, so menu and option cannot disagree.
  EditorOptions->AutoLoadLastProject->SetValue(!EditorOptions->AutoLoadLastProject->Value());
  mnuOptionsAutoLoadLastProject->setChecked(EditorOptions->AutoLoadLastProject->Value());
}

void TfrmTranslex::OptionsGenerateSourceFilesOnSave() {
  EditorOptions->GenerateSourceFilesOnSave->SetValue(
      !EditorOptions->GenerateSourceFilesOnSave->Value());
  mnuOptionsGenerateSourceFilesOnSave->setChecked(
      EditorOptions->GenerateSourceFilesOnSave->Value());
}

void TfrmTranslex::OptionsResetToDefaults() {
  // The menu checks pick up the defaults at the next OnOptionsMenuShow.
  EditorOptions->LoadDefaults();
}

void TfrmTranslex::Instructions() {
  const QString path = InstructionsPath();
  QString reason;
  // A missing file reports the system's file-not-found reason, and a file the desktop cannot open
  // reports the open-failed reason.
  if (!FileExists(path))
    reason = SysErrorMessage(ERROR_FILE_NOT_FOUND);
  else if (!DesktopActions().OpenDocument(path))
    reason = SysErrorMessage(ERROR_OPEN_FAILED);
  else
    return;
  // The message puts the quoted path first, then a blank line, then the reason.
  ShowError(QLatin1Char('"') + path + QStringLiteral("\"\n\n") + reason);
}

// ---- Embedded window ----

void ShowTranslexEmbedded(const QString& _baseFileName, const QString& _appID,
                          const QString& _registryKey) {
  // The window is modal over the active window; exec returns when it closes, and the form is freed
  // on leaving this function.
  TfrmTranslex form(QApplication::activeWindow(), _registryKey, _baseFileName, _appID);
  form.exec();
}
