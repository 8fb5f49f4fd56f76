#include "engine/gui/GuiFrontEnd.h"

#include "engine/gui/UserInputDialog.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/BrowseForFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <array>

// ---- TGuiThreadHandOver ----

TGuiThreadHandOver::TGuiThreadHandOver() {
  if (QCoreApplication* app = QCoreApplication::instance())
    FReceiver.moveToThread(app->thread());
}

TGuiThreadHandOver::~TGuiThreadHandOver() {
  Close();
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [this] { return FWaiters == 0; });
}

bool TGuiThreadHandOver::Run(const std::function<void()>& _work) {
  if (QThread::currentThread() == FReceiver.thread()) {
    _work();
    return true;
  }
  auto item = std::make_shared<TItem>();
  item->Work = _work;
  {
    const std::lock_guard lock(FMutex);
    if (FClosed)
      return false;
    FQueue.push_back(item);
    ++FWaiters;
  }
  QMetaObject::invokeMethod(
      &FReceiver, [this] { ServePending(); }, Qt::QueuedConnection);
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [&] { return item->State == TItem::Done || item->State == TItem::Dropped; });
  --FWaiters;
  // Under the lock: a closing hand-over may be destroyed as soon as it is released.
  FChanged.notify_all();
  return item->State == TItem::Done;
}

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
    }
    try {
      item->Work();
    } catch (...) {
      // Nothing may escape into the event loop; the caller sees its defaults.
    }
    const std::lock_guard lock(FMutex);
    item->State = TItem::Done;
    FChanged.notify_all();
  }
}

void TGuiThreadHandOver::Close() {
  {
    const std::lock_guard lock(FMutex);
    FClosed = true;
    for (const auto& item : FQueue)
      item->State = TItem::Dropped;
    FQueue.clear();
  }
  FChanged.notify_all();
}

// ---- TGuiFrontEnd ----

namespace {

QWidget* OwnerWidget(QObject* _owner) {
  if (auto* widget = qobject_cast<QWidget*>(_owner))
    return widget;
  return QApplication::activeWindow();
}

struct TButtonInfo {
  TMessageButton Button;
  QMessageBox::ButtonRole Role;
  uint32_t TextID; // 0: fixed caption
  const char* Caption;
};

constexpr std::array<TButtonInfo, 12> ButtonInfos{{
    {TMessageButton::Yes, QMessageBox::YesRole, S_BTN_YES, "&Yes"},
    {TMessageButton::No, QMessageBox::NoRole, S_BTN_NO, "&No"},
    {TMessageButton::OK, QMessageBox::AcceptRole, S_BTN_OK, "OK"},
    {TMessageButton::Cancel, QMessageBox::RejectRole, S_BTN_CANCEL, "Cancel"},
    {TMessageButton::Abort, QMessageBox::RejectRole, S_BTN_ABORT, "&Abort"},
    {TMessageButton::Retry, QMessageBox::AcceptRole, S_BTN_RETRY, "&Retry"},
    {TMessageButton::Ignore, QMessageBox::AcceptRole, S_BTN_IGNORE, "&Ignore"},
    {TMessageButton::All, QMessageBox::YesRole, 0, "&All"},
    {TMessageButton::NoToAll, QMessageBox::NoRole, 0, "N&o to All"},
    {TMessageButton::YesToAll, QMessageBox::YesRole, 0, "Yes to &All"},
    {TMessageButton::Help, QMessageBox::HelpRole, S_BTN_HELP, "&Help"},
    {TMessageButton::Close, QMessageBox::RejectRole, S_BTN_CLOSE, "&Close"},
}};

QMessageBox::Icon IconOf(TMessageKind _kind) {
  switch (_kind) {
  case TMessageKind::Warning:
    return QMessageBox::Warning;
  case TMessageKind::Error:
    return QMessageBox::Critical;
  case TMessageKind::Information:
    return QMessageBox::Information;
  case TMessageKind::Confirmation:
    return QMessageBox::Question;
  case TMessageKind::Custom:
    break;
  }
  return QMessageBox::NoIcon;
}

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
  bool result = false;
  FHandOver.Run([&] { result = DoInputQuery(_request, _values); });
  return result;
}

bool TGuiFrontEnd::BrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) {
  bool result = false;
  FHandOver.Run([&] { result = DoBrowseForFolder(_request, _path); });
  return result;
}

bool TGuiFrontEnd::BrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) {
  bool result = false;
  FHandOver.Run([&] { result = DoBrowseForSaveFile(_request, _fileName); });
  return result;
}

TMessageButton TGuiFrontEnd::ShowMessage(const TMessageRequest& _request) {
  TMessageButton result = TMessageButton::Cancel;
  FHandOver.Run([&] { result = DoShowMessage(_request); });
  return result;
}

bool TGuiFrontEnd::DoInputQuery(const TInputQueryRequest& _request, QStringList& _values) {
  return ExecuteUserInputDialog(OwnerWidget(_request.Owner), _request, _values);
}

bool TGuiFrontEnd::DoBrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) {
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
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  _fileName = dialog.selectedFiles().first();
  return true;
}

TMessageButton TGuiFrontEnd::DoShowMessage(const TMessageRequest& _request) {
  QMessageBox box(OwnerWidget(_request.Owner));
  box.setIcon(IconOf(_request.Kind));
  box.setText(_request.Text);
  box.setWindowTitle(_request.Caption.isEmpty() ? QGuiApplication::applicationDisplayName()
                                                : _request.Caption);
  QList<std::pair<QAbstractButton*, TMessageButton>> buttons;
  for (const TButtonInfo& info : ButtonInfos) {
    if (!_request.Buttons.testFlag(info.Button))
      continue;
    const QString caption =
        info.TextID != 0 ? LoadString(info.TextID) : QString::fromLatin1(info.Caption);
    buttons.append({box.addButton(caption, info.Role), info.Button});
  }
  const auto find = [&](TMessageButton _button) -> QPushButton* {
    for (const auto& [widget, button] : buttons)
      if (button == _button)
        return qobject_cast<QPushButton*>(widget);
    return nullptr;
  };
  QPushButton* defaultButton = find(TMessageButton::OK);
  if (!defaultButton)
    defaultButton = find(TMessageButton::Yes);
  if (!defaultButton)
    defaultButton = find(TMessageButton::Retry);
  if (defaultButton)
    box.setDefaultButton(defaultButton);
  QPushButton* escapeButton = find(TMessageButton::Cancel);
  if (!escapeButton)
    escapeButton = find(TMessageButton::No);
  if (!escapeButton)
    escapeButton = find(TMessageButton::OK);
  if (escapeButton)
    box.setEscapeButton(escapeButton);
  box.exec();
  for (const auto& [widget, button] : buttons)
    if (widget == box.clickedButton())
      return button;
  return TMessageButton::Cancel;
}
