/*
 * Carries the engine's dialogs from worker threads to the GUI thread. Each public front-end call
 * copies its request into a shared answer record, hands a closure to TGuiThreadHandOver::Run and
 * blocks. The hand-over queues the closure and posts ServePending to a receiver object on the GUI
 * thread, then wakes the caller when the work is done or dropped. The virtual Do* methods show the
 * actual Qt dialogs there. While a worker waits inside a run, TTerminateWhileAsking switches on
 * the task's Terminate button and restores both buttons afterwards.
 */
#include "engine/gui/GuiFrontEnd.h"

#include "engine/core/TaskSharedSection.h"
#include "engine/gui/UserInputDialog.h"
#include "foundation/gui/BrowseForFolder.h"
#include "foundation/gui/FileDialogColumns.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/gui/KestUtilsDisplay.h"

#include <QApplication>
#include <QFileDialog>
#include <QThread>
#include <QWidget>

#include <array>
#include <memory>
#include <utility>

// ---- TGuiThreadHandOver ----

TGuiThreadHandOver::TGuiThreadHandOver() {
  // With no application object the receiver stays on the creating thread, which then counts as the
  // GUI thread.
  if (QCoreApplication* app = QCoreApplication::instance())
    FReceiver.moveToThread(app->thread());
}

TGuiThreadHandOver::~TGuiThreadHandOver() {
  Close();
  std::unique_lock lock(FMutex);
  // Close has already released the queued callers. This waits for every caller still inside Run,
  // including one whose work is running, so none touches the mutex or condition variable after
  // they are destroyed.
  FChanged.wait(lock, [this] { return FWaiters == 0; });
}

bool TGuiThreadHandOver::OnGuiThread() const {
  return QThread::currentThread() == FReceiver.thread();
}

bool TGuiThreadHandOver::Run(std::function<void()> _work) {
  // On the GUI thread the work runs at once, even after Close, since only the queued path checks
  // FClosed.
  if (OnGuiThread()) {
    _work();
    return true;
  }
  // The item is shared with the queue and FRunning, so it stays valid for ServePending even after
  // an abandoned caller has returned.
  auto item = std::make_shared<TItem>();
  item->Work = std::move(_work);
  {
    const std::lock_guard lock(FMutex);
    if (FClosed)
      return false;
    FQueue.push_back(item);
    ++FWaiters;
  }
  // Each item posts one call. ServePending drains the whole queue, so a later call can find it
  // empty and return at once.
  QMetaObject::invokeMethod(
      &FReceiver, [this] { ServePending(); }, Qt::QueuedConnection);
  std::unique_lock lock(FMutex);
  // Released by ServePending marking the item Done, or by Close or Abandon marking it Dropped; the
  // predicate also covers spurious wake-ups.
  FChanged.wait(lock, [&] { return item->State == TItem::Done || item->State == TItem::Dropped; });
  --FWaiters;
  // Under the lock: a closing hand-over may be destroyed as soon as it is released.
  FChanged.notify_all();
  return item->State == TItem::Done;
}

// Takes items one by one and releases the mutex while each work runs, so workers can queue more
// and Abandon can mark running items. A work item that runs its own event loop, such as a modal
// dialog, can enter ServePending again, which is why several items can be Running at once.
void TGuiThreadHandOver::ServePending() {
  for (;;) {
    std::shared_ptr<TItem> item;
    {
      const std::lock_guard lock(FMutex);
      if (FQueue.empty())
        return;
      item = FQueue.front();
      FQueue.pop_front();
      item->State = TItem::Running;
      FRunning.push_back(item);
    }
    try {
      item->Work();
    } catch (...) {
      // Nothing may escape into the event loop; the caller sees its defaults.
    }
    const std::lock_guard lock(FMutex);
    std::erase(FRunning, item);
    // A caller released meanwhile has left: its answer stays not done.
    if (item->State == TItem::Running)
      item->State = TItem::Done;
    FChanged.notify_all();
  }
}

void TGuiThreadHandOver::Close() {
  {
    const std::lock_guard lock(FMutex);
    FClosed = true;
    // Items already running are left alone: their callers wait until the work ends, and the
    // destructor waits for those callers.
    for (const auto& item : FQueue)
      item->State = TItem::Dropped;
    FQueue.clear();
  }
  FChanged.notify_all();
}

// Unlike Close, this leaves FClosed unset, so later Run calls queue and wait as before.
void TGuiThreadHandOver::Abandon() {
  {
    const std::lock_guard lock(FMutex);
    for (const auto& item : FQueue)
      item->State = TItem::Dropped;
    FQueue.clear();
    // Running work goes on. ServePending then sees the Dropped state and does not overwrite it
    // with Done.
    for (const auto& item : FRunning)
      item->State = TItem::Dropped;
  }
  FChanged.notify_all();
}

// ---- TGuiFrontEnd ----

namespace {

// A widget owner is used as it is. Any other owner, or none, falls back to the active window,
// which may be null.
QWidget* OwnerWidget(QObject* _owner) {
  if (auto* widget = qobject_cast<QWidget*>(_owner))
    return widget;
  return QApplication::activeWindow();
}

// The front end's buttons and the message dialog's, in the same order.
constexpr std::array<std::pair<TMessageButton, TMsgDlgBtn>, 12> ButtonMap{{
    {TMessageButton::Yes, mbYes},
    {TMessageButton::No, mbNo},
    {TMessageButton::OK, mbOK},
    {TMessageButton::Cancel, mbCancel},
    {TMessageButton::Abort, mbAbort},
    {TMessageButton::Retry, mbRetry},
    {TMessageButton::Ignore, mbIgnore},
    {TMessageButton::All, mbAll},
    {TMessageButton::NoToAll, mbNoToAll},
    {TMessageButton::YesToAll, mbYesToAll},
    {TMessageButton::Help, mbHelp},
    {TMessageButton::Close, mbClose},
}};

TMsgDlgType DialogTypeOf(TMessageKind _kind) {
  switch (_kind) {
  case TMessageKind::Warning:
    return mtWarning;
  case TMessageKind::Error:
    return mtError;
  case TMessageKind::Information:
    return mtInformation;
  case TMessageKind::Confirmation:
    return mtConfirmation;
  case TMessageKind::Custom:
    break;
  }
  return mtCustom;
}

// While a run's worker waits for the user's answer, the run can be stopped: the task offers
// Terminate for that time, and what it offered comes back afterwards. A dialog asked on the GUI
// thread, or outside a run, changes nothing.
class TTerminateWhileAsking final {
public:
  explicit TTerminateWhileAsking(bool _worker)
      : FActive(_worker && TaskSharedSection().RunActive()) {
    if (!FActive)
      return;
    TTaskSharedSection& shared = TaskSharedSection();
    // Saves both button states for the destructor. Pause keeps its state while Terminate is
    // switched on.
    FPause = shared.PauseButtonEnabled();
    FTerminate = shared.TerminateButtonEnabled();
    shared.EnableUiButtons(FPause, true);
  }
  ~TTerminateWhileAsking() {
    if (FActive)
      TaskSharedSection().EnableUiButtons(FPause, FTerminate);
  }
  TTerminateWhileAsking(const TTerminateWhileAsking&) = delete;
  TTerminateWhileAsking& operator=(const TTerminateWhileAsking&) = delete;

private:
  bool FActive;
  bool FPause = false;
  bool FTerminate = false;
};

} // namespace

QString FileDialogFilter(const QString& _filter) {
  const QStringList parts = _filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    filters.append(
        QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' ')));
  return filters.join(QStringLiteral(";;"));
}

TGuiFrontEnd::TGuiFrontEnd() = default;

TGuiFrontEnd::~TGuiFrontEnd() = default;

bool TGuiFrontEnd::InputQuery(const TInputQueryRequest& _request, QStringList& _values) {
  const TTerminateWhileAsking asking(!FHandOver.OnGuiThread());
  struct TAnswer {
    TInputQueryRequest Request;
    QStringList Values;
    bool Result = false;
  };
  // The closure works on its own copies of the request and values, never on the caller's
  // references. It therefore stays valid when the caller was released early and has already
  // returned.
  const auto answer = std::make_shared<TAnswer>(TAnswer{_request, _values});
  // On false, _values keeps the value it had before the call.
  if (!FHandOver.Run(
          [this, answer] { answer->Result = DoInputQuery(answer->Request, answer->Values); }))
    return false;
  _values = answer->Values;
  return answer->Result;
}

bool TGuiFrontEnd::BrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) {
  const TTerminateWhileAsking asking(!FHandOver.OnGuiThread());
  struct TAnswer {
    TBrowseFolderRequest Request;
    QString Path;
    bool Result = false;
  };
  const auto answer = std::make_shared<TAnswer>(TAnswer{_request, {}});
  if (!FHandOver.Run(
          [this, answer] { answer->Result = DoBrowseForFolder(answer->Request, answer->Path); }))
    return false;
  _path = answer->Path;
  return answer->Result;
}

bool TGuiFrontEnd::BrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) {
  const TTerminateWhileAsking asking(!FHandOver.OnGuiThread());
  struct TAnswer {
    TBrowseFileRequest Request;
    QString FileName;
    bool Result = false;
  };
  const auto answer = std::make_shared<TAnswer>(TAnswer{_request, {}});
  if (!FHandOver.Run([this, answer] {
        answer->Result = DoBrowseForSaveFile(answer->Request, answer->FileName);
      }))
    return false;
  _fileName = answer->FileName;
  return answer->Result;
}

TMessageButton TGuiFrontEnd::ShowMessage(const TMessageRequest& _request) {
  const TTerminateWhileAsking asking(!FHandOver.OnGuiThread());
  struct TAnswer {
    TMessageRequest Request;
    TMessageButton Button = TMessageButton::Cancel;
  };
  // Button starts as Cancel, which is also the answer when the work throws inside ServePending.
  const auto answer = std::make_shared<TAnswer>(TAnswer{_request});
  // A caller released before the box closed leaves the answer to the box alone.
  if (!FHandOver.Run([this, answer] {
        // Attention is asked for only when no window of the application is active.
        if (answer->Request.Attention && QApplication::activeWindow() == nullptr)
          DoRequestAttention(OwnerWidget(answer->Request.Owner));
        answer->Button = DoShowMessage(answer->Request);
      }))
    return TMessageButton::Cancel;
  return answer->Button;
}

bool TGuiFrontEnd::DoInputQuery(const TInputQueryRequest& _request, QStringList& _values) {
  return ExecuteUserInputDialog(OwnerWidget(_request.Owner), _request, _values);
}

bool TGuiFrontEnd::DoBrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) {
  // The path is cleared first, so a value left in it never reaches the folder dialog.
  _path.clear();
  return BrowseForFolderFromPath(OwnerWidget(_request.Owner), _path, _request.Title, _request.Root);
}

bool TGuiFrontEnd::DoBrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) {
  QFileDialog dialog(OwnerWidget(_request.Owner), _request.Title, _request.InitialDir);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !_request.OverwritePrompt);
  if (!_request.Filter.isEmpty())
    dialog.setNameFilter(FileDialogFilter(_request.Filter));
  if (!_request.FileName.isEmpty())
    dialog.selectFile(_request.FileName);
  FitFileDialogColumns(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  _fileName = dialog.selectedFiles().first();
  return true;
}

void TGuiFrontEnd::DoRequestAttention(QWidget* _window) {
  FlashTaskbarButton(_window);
}

TMessageButton TGuiFrontEnd::DoShowMessage(const TMessageRequest& _request) {
  TMsgDlgButtons buttons;
  for (const auto& [button, dialogButton] : ButtonMap)
    if (_request.Buttons.testFlag(button))
      buttons.Include(dialogButton);
  const TModalResult result =
      ShowMessageDlg(_request.Text, DialogTypeOf(_request.Kind), buttons, 0, _request.Caption);
  // The modal result is matched only against the buttons that were shown, in ButtonMap order, so
  // the first shown button with that result wins. For example, with Yes and No shown, a No answer
  // gives TMessageButton::No.
  for (const auto& [button, dialogButton] : ButtonMap)
    if (buttons.Contains(dialogButton) && ModalResultOf(dialogButton) == result)
      return button;
  // Closed without a button.
  return TMessageButton::Cancel;
}
