/*
 * Builds and runs the task selection dialog. The constructor lays out the task list, a hint and
 * the OK and Cancel buttons in a fixed-size layout. ShowModal then sets the texts, rebuilds a task
 * manager over the given backup set for the list to show, and runs the dialog modally. A test
 * hook, swapped in under a mutex, is copied when the dialog opens and runs in place of the user
 * once the event loop starts.
 */
#include "runner-gui/SelectTasksForm.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "widgets/TaskListBox.h"
#include "widgets/TaskManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {

// Guards gHook, which ShowModal reads and ExchangeDialogHook swaps.
std::mutex gHookMutex;
SelectTasksTesting::TDialogHook gHook;

constexpr int Margin = 20;

} // namespace

TfrmSelectTasks::TfrmSelectTasks(QWidget* _parent) : QDialog(_parent) {
  setObjectName(QStringLiteral("frmSelectTasks"));
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                 ~Qt::WindowContextHelpButtonHint);
  lbTasks = new TkTaskListBox(this);
  lbTasks->setObjectName(QStringLiteral("lbTasks"));
  lbTasks->setMinimumSize(469, 252);
  lblHint = new QLabel(this);
  lblHint->setObjectName(QStringLiteral("lblHint"));
  lblHint->setTextFormat(Qt::PlainText);
  lblHint->setWordWrap(true);
  lblHint->setMinimumHeight(65);
  lblHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  butOK = new QPushButton(this);
  butOK->setObjectName(QStringLiteral("butOK"));
  butOK->setDefault(true);
  butOK->setMinimumSize(100, 30);
  butCancel = new QPushButton(this);
  butCancel->setObjectName(QStringLiteral("butCancel"));
  butCancel->setMinimumSize(100, 30);
  connect(butOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(butCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Margin, Margin, Margin, Margin - 1);
  layout->setSpacing(7);
  layout->addWidget(lbTasks, 1);
  layout->addWidget(lblHint);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(butOK);
  buttons->addWidget(butCancel);
  layout->addLayout(buttons);
  // The dialog takes the layout's size hint, so the minimum sizes set above fix its size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

TModalResult TfrmSelectTasks::ShowModal(TBackupSet& _backupSet) {
  setWindowTitle(LoadString(S_SELECT_TASKS_CAPTION));
  lblHint->setText(LoadString(S_SELECT_TASKS_HINT));
  butOK->setText(LoadString(S_OPT_BUTTONS_OK));
  butCancel->setText(LoadString(S_OPT_BUTTONS_CANCEL));
  // The manager lives only in this call, which is why the guard below detaches the list before the
  // manager is destroyed.
  TTaskManager manager(_backupSet);
  manager.Rebuild();
  lbTasks->SetTaskManager(&manager);
  lbTasks->SetItemIndex(0);
  lbTasks->setFocus();
  // The list must not outlive its rows.
  const auto detach = qScopeGuard([this] { lbTasks->SetTaskManager(nullptr); });

  // The hook is copied under the lock, so it runs without holding the mutex.
  SelectTasksTesting::TDialogHook hook;
  {
    const std::lock_guard lock(gHookMutex);
    hook = gHook;
  }
  if (hook) {
    // A zero-delay shot fires only after exec has started its event loop.
    QTimer::singleShot(0, this, [this, hook] {
      hook(*this);
      if (isVisible())
        done(mrCancel);
    });
  }
  const int result = exec();
  // Any result other than mrOk, such as closing the window, becomes mrCancel.
  return result == mrOk ? mrOk : mrCancel;
}

namespace SelectTasksTesting {

namespace {

// Installs the new hook and returns the one it replaced.
TDialogHook ExchangeDialogHook(TDialogHook _hook) {
  const std::lock_guard lock(gHookMutex);
  std::swap(gHook, _hook);
  return _hook;
}

} // namespace

TDialogHookScope::TDialogHookScope(TDialogHook _hook)
    : TSeamScope(&ExchangeDialogHook, std::move(_hook)) {}

} // namespace SelectTasksTesting
