#pragma once

// The language selection dialog: one list of languages sorted by name, OK and Cancel. It chooses
// the editor's user-interface language among the built-in one and the language files of a folder,
// or any locale the system knows for a new translation of the language editor. It lives in the
// editor: the runners choose no language, they load the file the editor's setting names.

#include "foundation/gui/DialogHook.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <vector>

class QPushButton;
class TTextListBox;

enum TLangSelectionMode : uint8_t { mdSelectInstalledLangModule, mdSelectAnySystemLang };

// The built-in texts are English (United States).
inline constexpr uint32_t BuiltInLangLocaleID = 1033;
// What a caller stores for the choice of the built-in language.
inline constexpr uint32_t BuiltInLangStoredID = 5555;

struct TLangItem {
  QString Name;             // shown in the list
  QString Extension;        // abbreviated language name of the locale ("DEU")
  uint32_t localeID = 0;    // Windows locale id, as language files carry it
  QString FileNameLessPath; // the language file's name; empty for the built-in language
  bool BuiltIn = false;
};

class TSortedLangList final {
public:
  // Refills the list. Installed mode: the built-in entry, then one entry per readable language
  // file of _folder (not recursive) whose application id is _appID (any id when _appID is
  // empty). System mode: one entry per locale of the system's list. Sorted by name, comparing
  // UTF-16 code units.
  void EnumLanguages(TLangSelectionMode _mode, const QString& _folder, const QString& _appID);

  int Count() const { return int(FLangList.size()); }
  bool ValidIndex(int _index) const { return _index >= 0 && _index < Count(); }
  // The entry at a valid index.
  const TLangItem& Item(int _index) const { return FLangList[size_t(_index)]; }
  const QString& Name(int _index) const { return Item(_index).Name; }
  const QString& Extension(int _index) const { return Item(_index).Extension; }
  uint32_t LocaleID(int _index) const { return Item(_index).localeID; }
  const QString& FileName(int _index) const { return Item(_index).FileNameLessPath; }
  bool IsBuiltIn(int _index) const { return Item(_index).BuiltIn; }

  // First match in list order; -1 when none. File names compare exactly, as Linux names do.
  int GetIndexByID(uint32_t _localeID) const;
  int GetIndexByFileName(const QString& _fileName) const;
  int GetIndexOfBuiltInLang() const;

private:
  std::vector<TLangItem> FLangList;
};

// The dialog's texts; a caller may replace them before showing it (the editor puts its language
// texts there). GUI thread only.
struct TUITextRecord {
  QString Caption;
  QString BuiltInLangFormat; // %s = the built-in language's name
  QString ButtonOK;
  QString ButtonCancel;
};
TUITextRecord& UIText();

class TfrmSelectLang final : public QDialog {
public:
  TfrmSelectLang(QWidget* _owner, TLangSelectionMode _mode, const QString& _langFileDir,
                 const QString& _appID);

  TLangSelectionMode Mode() const { return FMode; }
  const QString& LangFileDir() const { return FLangFileDir; }
  const QString& AppID() const { return FAppID; }
  const TSortedLangList& Languages() const { return sortedLangList; }

  // BuiltInLangStoredID selects the built-in entry, any other id the first entry with it; no
  // match leaves nothing selected.
  void SelectListBoxItem(uint32_t _localeID);
  // Empty selects the built-in entry, any other name the first entry with that file name.
  void SelectListBoxItem(const QString& _fileName);
  // Selects a row as a click does (-1: none).
  void SelectRow(int _row);
  int SelectedRow() const;
  // The text a row shows.
  QString RowText(int _row) const;

  // Of the selected entry; 0, empty or false when nothing is selected.
  uint32_t SelectedLangID() const;
  QString SelectedExtension() const;
  QString SelectedFileName() const;
  bool BuiltInLangSelected() const;

  bool IsOkEnabled() const;
  // Presses OK; only while it is enabled.
  void ClickOk();

  // Type-to-find: _text typed in the list within the keyboard input interval of the last key
  // extends what is sought, and the first row from the current one whose text begins with it
  // (ignoring case, wrapping) is selected; a new search, or the same letter again, starts after
  // the current row. False when no row matches (the selection stays).
  bool FindTyped(const QString& _text);

protected:
  bool eventFilter(QObject* _watched, QEvent* _event) override;

private:
  void UpdateOkButton();

  TSortedLangList sortedLangList;
  TLangSelectionMode FMode;
  QString FLangFileDir;
  QString FAppID;
  TTextListBox* lbLanguages = nullptr;
  QPushButton* butOK = nullptr;
  QPushButton* butCancel = nullptr;
  QString FTyped;
  QElapsedTimer FTypedTimer; // since the last typed key
};

// The dialog over the language files of _langFileDir, preselecting _fileName (the built-in entry
// when empty). True only when another entry than _fileName's was chosen: then for the built-in
// language _localeID := BuiltInLangStoredID and _fileName := empty, else the entry's locale id and
// its file name without folder.
bool SelectInstalledLanguage(const QString& _langFileDir, const QString& _appID,
                             uint32_t& _localeID, QString& _fileName);
// The dialog over the system's locales, preselecting the user's default locale. OK: true with
// the chosen locale id and abbreviated language name; Cancel: false with an empty extension.
bool SelectSystemLanguage(uint32_t& _localeID, QString& _extension);
// The language files ("*.lang") directly in _folder.
int CountLanguageFiles(const QString& _folder);

namespace LangSelectTesting {
using TDialogHookScope = TDialogHookSeam<TfrmSelectLang>::TScope;
} // namespace LangSelectTesting
