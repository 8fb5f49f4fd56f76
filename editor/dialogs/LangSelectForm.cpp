/*
 * A language picker over a sorted list that holds either the built-in language plus the installed
 * .lang translation files, or every system locale. TSortedLangList fills and sorts the items, and
 * the dialog's virtual list box asks RowText for each row's text. All selection queries go through
 * SelectedRow, which accepts only a valid row that is actually selected. UpdateOkButton uses
 * SelectedRow to enable OK, and ClickOk accepts only while OK is enabled. Typing in the list runs
 * an incremental search over the row texts. The entry points build the dialog, preselect the
 * current choice, run it and copy the result back into the caller's variables.
 */
#include "editor/dialogs/LangSelectForm.h"

#include "editor/grid/TextListBox.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangFile.h"
#include "foundation/LocaleInfo.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/Format.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString cLangFileMask = QStringLiteral("*.lang");

// The texts used until a caller changes UIText; also the fallback when the caller's built-in
// format does not fit its argument.
TUITextRecord DefaultUIText() {
  return {QStringLiteral("Select language"), QStringLiteral("%s - built-in"), QStringLiteral("OK"),
          QStringLiteral("Cancel")};
}

TLangItem LocaleItem(uint32_t _localeID) {
  TLangItem item;
  item.localeID = _localeID;
  item.Name = TTranslationFileInfo::GetLanguageDisplayName(_localeID);
  item.Extension = LocaleAbbreviatedLanguageName(_localeID);
  return item;
}

TLangItem BuiltInItem() {
  TLangItem item;
  item.localeID = BuiltInLangLocaleID;
  item.Name = LocaleEnglishName(BuiltInLangLocaleID);
  item.Extension = LocaleAbbreviatedLanguageName(BuiltInLangLocaleID);
  item.BuiltIn = true;
  return item;
}

// Rows the list shows without scrolling, and its width in average characters.
constexpr int ListRows = 14;
constexpr int ListColumns = 44;

} // namespace

// ---- TSortedLangList ----

void TSortedLangList::EnumLanguages(TLangSelectionMode _mode, const QString& _folder,
                                    const QString& _appID) {
  // The list is rebuilt from scratch on each call.
  FLangList.clear();
  if (_mode == mdSelectInstalledLangModule) {
    // The built-in entry is offered only in the installed-module mode; it is added before the
    // files and sorted along with them.
    FLangList.push_back(BuiltInItem());
    QStringList files;
    GetFiles(_folder, cLangFileMask, false, files);
    for (const QString& file : files) {
      TTranslationFileInfo info;
      // A file that throws ETranslationLoad is skipped; any other exception propagates to the
      // caller.
      try {
        info.AquireFromFile(file, QString());
      } catch (const ETranslationLoad&) {
        continue; // not a language file we can read: not offered
      }
      // With an empty _appID, every readable file is accepted.
      if (!_appID.isEmpty() && info.AppID() != _appID)
        continue;
      TLangItem item = LocaleItem(info.LocaleID());
      item.FileNameLessPath = QFileInfo(file).fileName();
      FLangList.push_back(std::move(item));
    }
  } else {
    // The system mode offers no built-in entry and no file names.
    for (const TSystemLocale& locale : SystemLocales())
      FLangList.push_back(LocaleItem(locale.LocaleID));
  }
  // QString's order is that of the UTF-16 code units.
  std::stable_sort(FLangList.begin(), FLangList.end(),
                   [](const TLangItem& _a, const TLangItem& _b) { return _a.Name < _b.Name; });
}

int TSortedLangList::GetIndexByID(uint32_t _localeID) const {
  // This is a linear search that returns the first match, so two files of one locale resolve to
  // the earlier one in sort order; -1 when there is no match.
  for (int i = 0; i < Count(); ++i)
    if (LocaleID(i) == _localeID)
      return i;
  return -1;
}

int TSortedLangList::GetIndexByFileName(const QString& _fileName) const {
  for (int i = 0; i < Count(); ++i)
    if (FileName(i) == _fileName)
      return i;
  return -1;
}

int TSortedLangList::GetIndexOfBuiltInLang() const {
  for (int i = 0; i < Count(); ++i)
    if (IsBuiltIn(i))
      return i;
  return -1;
}

TUITextRecord& UIText() {
  // One record is shared by every dialog in the process. The caption and button texts are read
  // when a dialog is built; the built-in format is read each time a row's text is asked for.
  static TUITextRecord text = DefaultUIText();
  return text;
}

// ---- TfrmSelectLang ----

TfrmSelectLang::TfrmSelectLang(QWidget* _owner, TLangSelectionMode _mode,
                               const QString& _langFileDir, const QString& _appID)
    : QDialog(_owner), FMode(_mode), FLangFileDir(_langFileDir), FAppID(_appID) {
  setObjectName(QStringLiteral("frmSelectLang"));
  // The list is filled before the list box is made, so SetCount gets the final count.
  sortedLangList.EnumLanguages(FMode, FLangFileDir, FAppID);

  lbLanguages = new TTextListBox(this);
  lbLanguages->setObjectName(QStringLiteral("lbLanguages"));
  lbLanguages->SetItemHeight(CalcLineHeight(*this));
  lbLanguages->SetCount(sortedLangList.Count());
  // Rows are not stored in the box: each row's text is produced on demand from the sorted list.
  lbLanguages->SetRowProvider([this](int _row) { return TTextListBox::TRow{RowText(_row)}; });
  const QFontMetrics metrics = fontMetrics();
  // The minimum size is 44 average characters wide and 14 rows tall, plus the frame at the top and
  // bottom.
  lbLanguages->setMinimumSize(metrics.averageCharWidth() * ListColumns,
                              lbLanguages->ItemHeight() * ListRows + 2 * lbLanguages->frameWidth());
  connect(lbLanguages, &TVirtualListBox::CurrentRowChanged, this, [this] { UpdateOkButton(); });
  lbLanguages->OnDoubleClick = [this] { ClickOk(); };
  // The filter sees typed characters before the list does, which routes them to the incremental
  // search.
  lbLanguages->installEventFilter(this);

  butOK = new QPushButton(UIText().ButtonOK, this);
  butOK->setObjectName(QStringLiteral("butOK"));
  butOK->setDefault(true);
  connect(butOK, &QPushButton::clicked, this, [this] { ClickOk(); });
  butCancel = new QPushButton(UIText().ButtonCancel, this);
  butCancel->setObjectName(QStringLiteral("butCancel"));
  // With autoDefault off, focusing Cancel does not make it the default button, so Enter still
  // means OK.
  butCancel->setAutoDefault(false);
  connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(butOK);
  buttons->addWidget(butCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbLanguages);
  layout->addLayout(buttons);
  // The dialog takes its layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setWindowTitle(UIText().Caption);
  lbLanguages->setFocus();
  UpdateOkButton();
}

void TfrmSelectLang::SelectListBoxItem(uint32_t _localeID) {
  // BuiltInLangStoredID is matched by the built-in flag rather than by locale ID; an ID with no
  // row clears the selection.
  SelectRow(_localeID == BuiltInLangStoredID ? sortedLangList.GetIndexOfBuiltInLang()
                                             : sortedLangList.GetIndexByID(_localeID));
}

void TfrmSelectLang::SelectListBoxItem(const QString& _fileName) {
  // An empty file name stands for the built-in language.
  SelectRow(_fileName.isEmpty() ? sortedLangList.GetIndexOfBuiltInLang()
                                : sortedLangList.GetIndexByFileName(_fileName));
}

void TfrmSelectLang::SelectRow(int _row) {
  if (sortedLangList.ValidIndex(_row)) {
    // MakeVisible scrolls the chosen row into view; an invalid row, such as -1 from a failed
    // lookup, clears the selection instead of keeping an old one.
    lbLanguages->SetItemIndex(_row);
    lbLanguages->MakeVisible(_row);
  } else {
    lbLanguages->SetItemIndex(-1);
  }
  UpdateOkButton();
}

int TfrmSelectLang::SelectedRow() const {
  const int row = lbLanguages->ItemIndex();
  // A current row that is not selected counts as no selection.
  return sortedLangList.ValidIndex(row) && lbLanguages->Selected(row) ? row : -1;
}

QString TfrmSelectLang::RowText(int _row) const {
  if (!sortedLangList.ValidIndex(_row))
    return {};
  const QString& name = sortedLangList.Name(_row);
  if (!sortedLangList.IsBuiltIn(_row))
    return name;
  try {
    // The caller's format gets the language name as its only argument.
    return Format(UIText().BuiltInLangFormat, name);
  } catch (const EFormatError&) {
    // A caller's text whose specifiers do not fit: the default form still names the language.
    return Format(DefaultUIText().BuiltInLangFormat, name);
  }
}

uint32_t TfrmSelectLang::SelectedLangID() const {
  const int row = SelectedRow();
  // 0 stands for no selection.
  return row < 0 ? 0 : sortedLangList.LocaleID(row);
}

QString TfrmSelectLang::SelectedExtension() const {
  const int row = SelectedRow();
  return row < 0 ? QString() : sortedLangList.Extension(row);
}

QString TfrmSelectLang::SelectedFileName() const {
  const int row = SelectedRow();
  return row < 0 ? QString() : sortedLangList.FileName(row);
}

bool TfrmSelectLang::BuiltInLangSelected() const {
  const int row = SelectedRow();
  return row >= 0 && sortedLangList.IsBuiltIn(row);
}

bool TfrmSelectLang::IsOkEnabled() const {
  return butOK->isEnabled();
}

void TfrmSelectLang::ClickOk() {
  // Double-clicks come through here as well, so nothing is accepted while OK is disabled.
  if (IsOkEnabled())
    accept();
}

bool TfrmSelectLang::FindTyped(const QString& _text) {
  // Keys typed more than keyboardInputInterval apart start a new search.
  if (!FTypedTimer.isValid() || FTypedTimer.elapsed() >= QApplication::keyboardInputInterval())
    FTyped.clear();
  FTypedTimer.start();
  const bool newSearch = FTyped.isEmpty();
  FTyped += _text;
  // "ggg" steps through the rows that begin with "g".
  const bool sameKey = FTyped.size() > 1 && FTyped.count(FTyped.front()) == FTyped.size();
  const QString sought = sameKey ? FTyped.left(1) : FTyped;
  const int count = sortedLangList.Count();
  const int current = SelectedRow();
  // A new or repeated-key search starts after the current row, so it moves on. An extended prefix
  // ("en" after "e") starts at the current row, so a row that still matches stays selected.
  const int first = current < 0 ? 0 : (newSearch || sameKey ? current + 1 : current);
  // The search wraps around and tries each row once.
  for (int i = 0; i < count; ++i) {
    const int row = (first + i) % count;
    if (RowText(row).startsWith(sought, Qt::CaseInsensitive)) {
      SelectRow(row);
      return true;
    }
  }
  // On no match the selection is unchanged, and the typed text is kept, so the next key extends
  // it.
  return false;
}

bool TfrmSelectLang::eventFilter(QObject* _watched, QEvent* _event) {
  if (_watched != lbLanguages || _event->type() != QEvent::KeyPress)
    return QDialog::eventFilter(_watched, _event);
  const auto* key = static_cast<QKeyEvent*>(_event);
  const QString text = key->text();
  // Text typed with Ctrl, Alt or Meta held, and keys without printable text such as the arrows or
  // Enter, go to the list unchanged.
  const bool typed =
      !text.isEmpty() && text.front().isPrint() &&
      (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
  // A blank only continues a search ("English (United"): alone it stays the list's key.
  const bool continues =
      FTypedTimer.isValid() && FTypedTimer.elapsed() < QApplication::keyboardInputInterval();
  if (!typed || (text.front().isSpace() && !continues))
    return QDialog::eventFilter(_watched, _event);
  // The key is consumed even when nothing matches.
  FindTyped(text);
  return true;
}

void TfrmSelectLang::UpdateOkButton() {
  butOK->setEnabled(SelectedRow() >= 0);
}

// ---- Entry points ----

bool SelectInstalledLanguage(const QString& _langFileDir, const QString& _appID,
                             uint32_t& _localeID, QString& _fileName) {
  TfrmSelectLang dialog(QApplication::activeWindow(), mdSelectInstalledLangModule, _langFileDir,
                        _appID);
  dialog.SelectListBoxItem(_fileName);
  // Anything but Accepted leaves the caller's values unchanged.
  if (TDialogHookSeam<TfrmSelectLang>::Exec(dialog) != QDialog::Accepted)
    return false;
  const QString chosen = dialog.SelectedFileName();
  // Picking the file that is already in use also returns false and changes nothing.
  if (chosen == _fileName)
    return false;
  if (dialog.BuiltInLangSelected()) {
    // The built-in language is stored as the marker ID with an empty file name, which
    // SelectListBoxItem reads back as the built-in row.
    _localeID = BuiltInLangStoredID;
    _fileName.clear();
  } else {
    _localeID = dialog.SelectedLangID();
    _fileName = chosen;
  }
  return true;
}

bool SelectSystemLanguage(uint32_t& _localeID, QString& _extension) {
  TfrmSelectLang dialog(QApplication::activeWindow(), mdSelectAnySystemLang, QString(), QString());
  dialog.SelectListBoxItem(UserDefaultLocaleID());
  if (TDialogHookSeam<TfrmSelectLang>::Exec(dialog) != QDialog::Accepted) {
    // On cancel, _extension is cleared but _localeID keeps its value.
    _extension.clear();
    return false;
  }
  _localeID = dialog.SelectedLangID();
  _extension = dialog.SelectedExtension();
  return true;
}

int CountLanguageFiles(const QString& _folder) {
  QStringList files;
  // Files are counted by their mask only, without being read, so the count can exceed the entries
  // EnumLanguages offers.
  GetFiles(_folder, cLangFileMask, false, files);
  return int(files.size());
}
