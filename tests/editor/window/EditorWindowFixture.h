#pragma once

// The editor's main window under test: the user's answers to its questions and dialogs are
// scripted, the programs it starts and the documents it opens are recorded, and stray message
// boxes are closed and recorded too, so nothing waits for a person.

#include "editor/dialogs/EditorUi.h"
#include "editor/window/EditorFormMain.h"
#include "editor/window/ProcessStarter.h"
#include "engine/core/BackupSet.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/gui/KestDialogs.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "widgets/DesktopActions.h"

#include <QLabel>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct TEditorQuestion {
  QString Text;
  TMsgDlgType Type = mtCustom;
  TMsgDlgButtons Buttons;
  int HelpContext = 0;
  TMsgDlgBtn DefaultButton = mbOK;
  bool CheckBox = false;
};

// Plays the user. A box without a scripted answer is cancelled (closed), as closing it would.
class TScriptedEditorUi final : public IEditorUi {
public:
  std::vector<TEditorQuestion> Questions;
  std::deque<TModalResult> Answers;
  bool TickCheckBox = false;
  // Answers of the file dialogs; empty: cancelled.
  std::deque<QString> SaveAnswers;
  std::deque<QString> OpenAnswers;
  QString FolderAnswer;
  int SaveDialogs = 0;
  int OpenDialogs = 0;
  QStringList SaveDialogFolders; // the folder each save dialog started in
  QStringList SaveDialogNames;   // the name each save dialog offered
  QStringList SaveDialogFilters;
  QStringList OpenDialogFilters;
  QStringList OpenDialogFolders; // the folder each open dialog started in
  QStringList FolderTitles;

  TModalResult MessageDlg(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                          int _helpContext, TMsgDlgBtn _defaultButton) override {
    Questions.push_back({_text, _type, _buttons, _helpContext, _defaultButton, false});
    return NextAnswer();
  }
  TModalResult MessageDlgCheck(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                               int _helpContext, bool& _checked) override {
    Questions.push_back({_text, _type, _buttons, _helpContext, GetDefaultButton(_buttons), true});
    const TModalResult result = NextAnswer();
    _checked = result != mrCancel && TickCheckBox;
    return result;
  }
  QString OpenFileName(QWidget* /*_owner*/, const QString& _folder,
                       const QString& _filter) override {
    ++OpenDialogs;
    OpenDialogFolders.append(_folder);
    OpenDialogFilters.append(_filter);
    return Take(OpenAnswers);
  }
  QString SaveFileName(QWidget* /*_owner*/, const QString& _fileName, const QString& _folder,
                       const QString& _filter, const QString& /*_defaultSuffix*/) override {
    ++SaveDialogs;
    SaveDialogNames.append(_fileName);
    SaveDialogFolders.append(_folder);
    SaveDialogFilters.append(_filter);
    return Take(SaveAnswers);
  }
  QString FolderName(QWidget* /*_owner*/, const QString& _title) override {
    FolderTitles.append(_title);
    return FolderAnswer;
  }

  // The texts asked so far, in order.
  QStringList Texts() const {
    QStringList texts;
    for (const TEditorQuestion& question : Questions)
      texts.append(question.Text);
    return texts;
  }

private:
  TModalResult NextAnswer() {
    if (Answers.empty())
      return mrCancel;
    const TModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  static QString Take(std::deque<QString>& _answers) {
    if (_answers.empty())
      return {};
    QString answer = _answers.front();
    _answers.pop_front();
    return answer;
  }
};

struct TStartedProgram {
  QString Program;
  QStringList Arguments;
  bool Detached = false;
};

// Records every start; a detached start fails when told to, a waited-for one ends with the
// scripted exit code and error output at once.
class TRecordingStarter final : public IProcessStarter {
public:
  std::vector<TStartedProgram> Started;
  QString FailReason; // non-empty: detached starts fail with it
  int ExitCode = 0;
  QString ErrorOutput;

  bool StartDetached(const QString& _program, const QStringList& _arguments,
                     QString& _error) override {
    Started.push_back({_program, _arguments, true});
    _error = FailReason;
    return FailReason.isEmpty();
  }
  void Start(const QString& _program, const QStringList& _arguments, TFinished _finished) override {
    Started.push_back({_program, _arguments, false});
    _finished(ExitCode, ErrorOutput);
  }
};

class TRecordingDesktop final : public TDesktopActions {
public:
  QStringList Opened;
  bool Opens = true; // false: the desktop fails to open documents
  void ShowInFileManager(const QString& _path) override { Opened.append(_path); }
  bool OpenDocument(const QString& _path) override {
    Opened.append(_path);
    return Opens;
  }
};

class TEditorWindowTest : public TGuiTest {
protected:
  void SetUp() override { FFolder = TestEnv::MakeTempDir(QStringLiteral("editor")); }

  // The window as the program makes it, with _arguments after the program path; the start-up
  // timer is stopped (tests call what it does themselves).
  std::unique_ptr<TfrmEditor> MakeEditor(const QStringList& _arguments = {}) {
    auto window =
        std::make_unique<TfrmEditor>(QStringList{QStringLiteral("zentavo-editor")} + _arguments);
    window->StartupTimer()->stop();
    return window;
  }

  // A script file in the test's folder, made by _build on a new script (one copy task).
  QString WriteScript(const QString& _name,
                      const std::function<void(TBackupSet&)>& _build = {}) const {
    TBackupSet script;
    script.NewFile(true);
    if (_build)
      _build(script);
    QString fileName = FFolder + QLatin1Char('/') + _name;
    script.SaveFileAs(fileName);
    return fileName;
  }

  // Changes the script as typing in the grid would: the first task's name.
  static void Modify(TfrmEditor& _window) {
    _window.BackupSet()
        .Tasks(0)
        ->UserOptions()
        .OptionStore()
        .FindByName(QStringLiteral("TaskName"))
        ->SetValueAsText(QStringLiteral("Changed"));
  }

  QString FFolder;
  TScriptedEditorUi Ui;
  TRecordingStarter Starter;
  TRecordingDesktop Desktop;
  std::vector<QString> StrayMessages;

private:
  TEditorUiScope FUiScope{Ui};
  TProcessStarterScope FStarterScope{Starter};
  TDesktopActionsScope FDesktopScope{Desktop};
  // A box shown past the seam (a dialog's own) is recorded and closed.
  MessageDialogTesting::TDialogHookScope FStrayMessages{[this](TMessageForm& _form) {
    StrayMessages.push_back(_form.Text());
    _form.reject();
  }};
};
