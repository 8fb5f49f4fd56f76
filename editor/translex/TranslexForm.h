#pragma once

// The language editor's window: every string of a project in a list above an edit panel for the
// selected string and its translation, with menus for projects, translations and strings.
//
// Embedded mode edits translations of the running program's own texts (the editor's Tools menu
// opens it through ShowTranslexEmbedded); stand-alone mode edits project files and can write the
// generated source files. The mode is fixed when the window is made.

#include "editor/translex/Selection.h"
#include "editor/translex/Translex.h"
#include "foundation/KestProgramOptions.h"

#include <QDialog>
#include <QString>

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QWidget;
class TBooleanOption;
class TStringOption;
class TTranslexStringsModel;

// The window's settings under its registry key (HKEY_CURRENT_USER), with the recently used
// project files and, in stand-alone mode, the window position "Window".
class TTranslexorOptions final : public TProgramOptions {
public:
  explicit TTranslexorOptions(const QString& _registryKey);

  TBooleanOption* AutoLoadLastProject = nullptr;
  TBooleanOption* GenerateSourceFilesOnSave = nullptr;
  TStringOption* LastUsedLangFile = nullptr;
};

// Registry key of the stand-alone window's settings.
inline const QString TranslexStandAloneRegistryKey =
    QStringLiteral("Software\\Kest Software\\Translex\\1.0");

class TfrmTranslex final : public QDialog {
  Q_OBJECT

public:
  // Stand-alone mode. The program that hosts it passes its first command-line argument as
  // _startFile, which is opened in place of the last used project.
  explicit TfrmTranslex(QWidget* _owner, const QString& _startFile = QString());
  // Embedded mode: the running program's texts, settings under _registryKey.
  TfrmTranslex(QWidget* _owner, const QString& _registryKey, const QString& _baseFileName,
               const QString& _appID);
  ~TfrmTranslex() override;

  bool Embedded() const { return FEmbedded; }
  // Selects the next string (from the selected one, wrapping) that holds _text in any field.
  void FindAndSelect(const QString& _text);

  TTranslexProject& GetProject() const { return *Project; }
  const TSelection& GetSelectedItem() const { return *SelectedItem; }
  TTranslexorOptions& GetEditorOptions() const { return *EditorOptions; }

  // Closing asks to save what changed (Cancel keeps the window open), then saves the settings.
  void reject() override;

private:
  TfrmTranslex(QWidget* _owner, bool _embedded, const QString& _registryKey,
               const QString& _baseFileName, const QString& _appID, const QString& _startFile);

  void CreateControls();
  QWidget* CreateEditPanel();
  void CreateMenus();
  QAction* NewAction(QMenu* _menu, const char* _name, const QString& _caption,
                     void (TfrmTranslex::*_command)());
  void Start(const QString& _startFile);
  void HideStandAloneCommands();

  // The refresh every command ends with: list, edit panel, menus and caption, shortcuts.
  void FullRefresh();
  void RefreshList();
  void RefreshEditPanel();
  void RefreshMenusAndCaption();
  void RefreshShortcuts();
  QString Caption() const;

  // Runs a command, then the full refresh (also after a failure), then shows the failure.
  template <typename TAction> void RunCommand(TAction&& _action, bool _refresh = true);
  void ShowError(const QString& _message);

  // False when the user cancels; a failed save raises.
  bool TranslationQuery();
  bool ProjectQuery();
  void OpenProject(const QString& _fileName);
  void SaveProject();
  void SaveTranslation();
  bool AskAppID(QString& _appID);
  bool AskSaveFile(const QString& _filter, const QString& _extension, const QString& _offered,
                   QString& _fileName);
  bool AskOpenFile(const QString& _filter, const QString& _extension, QString& _fileName);

  void OnListCurrentChanged(int _row);
  void OnEditChanged(QObject* _sender);
  void OnProjectMenuShow();
  void OnTranslationMenuShow();
  void OnOptionsMenuShow();

  // Menu commands.
  void FileNew();
  void FileOpen();
  void FileSave();
  void FileSaveAs();
  void FileEditAppID();
  void FileExportToTextFile();
  void FileDeleteAllDisabledStrings();
  void FileClose();
  void FileExit();
  void TranslationNew();
  void TranslationOpen();
  void TranslationReOpenLast();
  void TranslationSave();
  void TranslationCredits();
  void TranslationExportToTextFile();
  void TranslationClose();
  void ItemInsert();
  void ItemInsertLast();
  void ItemDelete();
  void ItemCopyName();
  void ItemFind();
  void ItemFindNext();
  void ItemPrevious();
  void ItemNext();
  void OptionsAutoLoadLastProject();
  void OptionsGenerateSourceFilesOnSave();
  void OptionsResetToDefaults();
  void Instructions();

  bool FEmbedded;
  std::unique_ptr<TTranslexorOptions> EditorOptions;
  std::unique_ptr<TTranslexProject> Project;
  std::unique_ptr<TSelection> SelectedItem;
  QString lastBrowsedDir;
  QString lastUsedFindText;
  bool lastTranslationIsOpenState = true;

  // Controls, owned by the window.
  QListView* lbStrings = nullptr;
  TTranslexStringsModel* FModel = nullptr;
  QWidget* panEdit = nullptr;
  QLineEdit* txtName = nullptr;
  QLineEdit* txtID = nullptr;
  QCheckBox* chkGroup = nullptr;
  QCheckBox* chkDisabled = nullptr;
  QPlainTextEdit* txtNativeText = nullptr;
  QPlainTextEdit* txtTranslation = nullptr;
  QPlainTextEdit* txtComments = nullptr;
  QMenu* mnuProject = nullptr;
  QMenu* mnuFileReopen = nullptr;
  QMenu* mnuTranslation = nullptr;
  QMenu* mnuString = nullptr;
  QMenu* mnuOptions = nullptr;
  QAction* mnuFileNew = nullptr;
  QAction* mnuFileOpen = nullptr;
  QAction* mnuFileReopenItem = nullptr;
  QAction* mnuFileSave = nullptr;
  QAction* mnuFileSaveAs = nullptr;
  QAction* mnuFileEditAppID = nullptr;
  QAction* mnuFileExportToTextFile = nullptr;
  QAction* mnuFileDeleteAllDisabledStrings = nullptr;
  QAction* mnuFileClose = nullptr;
  QAction* mnuFileExit = nullptr;
  QAction* mnuTranslationNew = nullptr;
  QAction* mnuTranslationOpen = nullptr;
  QAction* mnuTranslationReOpenLast = nullptr;
  QAction* mnuTranslationSave = nullptr;
  QAction* mnuTranslationCredits = nullptr;
  QAction* mnuTranslationExportToTextFile = nullptr;
  QAction* mnuTranslationClose = nullptr;
  QAction* mnuItemInsert = nullptr;
  QAction* mnuItemInsertLast = nullptr;
  QAction* mnuItemDelete = nullptr;
  QAction* mnuItemCopyName = nullptr;
  QAction* mnuItemFind = nullptr;
  QAction* mnuItemFindNext = nullptr;
  QAction* mnuItemPrevious = nullptr;
  QAction* mnuItemNext = nullptr;
  QAction* mnuOptionsMenu = nullptr;
  QAction* mnuOptionsAutoLoadLastProject = nullptr;
  QAction* mnuOptionsGenerateSourceFilesOnSave = nullptr;
  QAction* mnuOptionsResetToDefaults = nullptr;
  QAction* mnuInstructions = nullptr;
  QAction* FPreviousKey = nullptr; // Alt+Left
  QAction* FNextKey = nullptr;     // Alt+Right
};

// Shows the embedded window modally over the active window and frees it when it closes.
void ShowTranslexEmbedded(const QString& _baseFileName, const QString& _appID,
                          const QString& _registryKey);
