#pragma once

// The language editor's window under test: message boxes, file and folder choices, prompts and
// the language choice answered from queues the test fills, the desktop recorded, and the
// window's settings under a registry key of their own.

#include "editor/dialogs/LangSelectForm.h"
#include "editor/dialogs/TranslexDialogs.h"
#include "editor/translex/TranslexForm.h"
#include "foundation/gui/KestDialogs.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "widgets/DesktopActions.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

// Answers in the order the window asks; an empty queue cancels.
class TQueuedTranslexDialogs final : public TTranslexDialogs {
public:
  std::deque<QString> Files;
  std::deque<QString> Folders;
  std::deque<std::optional<QString>> Inputs;
  QStringList Asked; // the kind of every question, in order

  bool OpenFile(QWidget*, const TTranslexFileRequest& _request, QString& _fileName) override {
    Asked.append(QStringLiteral("open ") + _request.Filter);
    return Take(Files, _fileName);
  }
  bool SaveFile(QWidget*, const TTranslexFileRequest& _request, QString& _fileName) override {
    Asked.append(QStringLiteral("save ") + _request.FileName);
    return Take(Files, _fileName);
  }
  bool SelectFolder(QWidget*, const QString&, QString& _folder) override {
    Asked.append(QStringLiteral("folder ") + _folder);
    return Take(Folders, _folder);
  }
  bool InputQuery(QWidget*, const QString& _caption, const QString&, QString& _value) override {
    Asked.append(QStringLiteral("input ") + _caption);
    if (Inputs.empty())
      return false;
    const std::optional<QString> answer = Inputs.front();
    Inputs.pop_front();
    if (answer)
      _value = *answer;
    return answer.has_value();
  }

private:
  static bool Take(std::deque<QString>& _queue, QString& _value) {
    if (_queue.empty())
      return false;
    _value = _queue.front();
    _queue.pop_front();
    return true;
  }
};

class TRecordingTranslexDesktop final : public TDesktopActions {
public:
  void ShowInFileManager(const QString& _path) override { Opened.append(_path); }
  bool OpenDocument(const QString& _path) override {
    Opened.append(_path);
    return true;
  }
  QStringList Opened;
};

class TTranslexWindowTest : public TGuiTest {
protected:
  void SetUp() override {
    FDir = TestEnv::MakeTempDir(QStringLiteral("translex-window"));
    FRegistryKey =
        QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Translex-%1").arg(++FKeyCounter);
  }

  TfrmTranslex& OpenEmbedded() {
    FWindow = std::make_unique<TfrmTranslex>(nullptr, FRegistryKey, QStringLiteral("Zentavo"),
                                             QStringLiteral("ZT2"));
    return *FWindow;
  }

  TfrmTranslex& OpenStandAlone(const QString& _startFile = QString()) {
    FWindow = std::make_unique<TfrmTranslex>(nullptr, _startFile);
    return *FWindow;
  }

  QAction& Action(const char* _name) const {
    auto* action = FWindow->findChild<QAction*>(QLatin1String(_name));
    EXPECT_NE(action, nullptr) << _name;
    return *action;
  }

  template <typename TWidget> TWidget& Control(const char* _name) const {
    auto* widget = FWindow->findChild<TWidget*>(QLatin1String(_name));
    EXPECT_NE(widget, nullptr) << _name;
    return *widget;
  }

  // The captions of the visible items of a menu, separators left out.
  QStringList VisibleItems(const char* _menu) const {
    QStringList items;
    for (const QAction* action : FWindow->findChild<QMenu*>(QLatin1String(_menu))->actions())
      if (action->isVisible() && !action->isSeparator())
        items.append(action->text());
    return items;
  }

  // The next message box is answered with this button; boxes without an answer are cancelled.
  void Answer(TMsgDlgBtn _button) { FAnswers.push_back(_button); }

  QString FDir;
  QString FRegistryKey;
  QStringList FMessages;
  std::deque<TMsgDlgBtn> FAnswers;
  TQueuedTranslexDialogs FDialogs;
  TRecordingTranslexDesktop FDesktop;
  const TTranslexDialogsScope FDialogsScope{FDialogs};
  const TDesktopActionsScope FDesktopScope{FDesktop};
  const MessageDialogTesting::TDialogHookScope FMessageHook{[this](TMessageForm& _form) {
    FMessages.append(_form.Text());
    if (FAnswers.empty())
      return;
    QPushButton* button = _form.Button(FAnswers.front());
    FAnswers.pop_front();
    if (button != nullptr)
      button->click();
  }};
  // The language dialog chooses the next of these, or is cancelled.
  std::deque<uint32_t> FLanguages;
  const LangSelectTesting::TDialogHookScope FLanguageHook{[this](TfrmSelectLang& _dialog) {
    FDialogs.Asked.append(QStringLiteral("language"));
    if (FLanguages.empty())
      return;
    _dialog.SelectListBoxItem(FLanguages.front());
    FLanguages.pop_front();
    _dialog.accept();
  }};
  std::unique_ptr<TfrmTranslex> FWindow;
  static inline int FKeyCounter = 0;
};
