/*
 * Supplies the desktop actions the rest of the program reaches through DesktopActions(). The
 * system implementation asks the file manager over the session D-Bus and falls back to opening the
 * containing folder. An atomic slot holds other actions that a TDesktopActionsScope installs.
 * DesktopActions() reads the slot on each call, so a scope affects later calls but not references
 * already obtained.
 */
#include "widgets/DesktopActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <atomic>

namespace {

bool OpenFolderOf(const QString& _path) {
  const QFileInfo info(_path);
  // A folder is opened as it is; for a file, its parent folder is opened, e.g. /a/b/c.txt opens
  // /a/b.
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

class TSystemDesktopActions final : public TDesktopActions {
public:
  void ShowInFileManager(const QString& _path) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      OpenFolderOf(_path);
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is passed empty here.
    call << QStringList{QUrl::fromLocalFile(_path).toString()} << QString();
    // Asynchronous: starting a file manager may take a while, and the window keeps drawing.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher is also the connection's context, so the lambda cannot outlive it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [_path](QDBusPendingCallWatcher* _watcher) {
                       // Any error reply falls back to opening the folder, including one for a
                       // name no file manager serves.
                       if (_watcher->isError())
                         OpenFolderOf(_path);
                       // The watcher is allocated per call and frees itself after the finished
                       // slot returns.
                       _watcher->deleteLater();
                     });
  }

  bool OpenDocument(const QString& _path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(_path));
  }
};

std::atomic<TDesktopActions*> GActions{nullptr};

// Returns the previously installed pointer, or null when none was installed.
TDesktopActions* ExchangeDesktopActions(TDesktopActions* _actions) {
  return GActions.exchange(_actions);
}

} // namespace

TDesktopActions& DesktopActions() {
  // This is built on the first call, lives until program exit, and is used whenever the slot is
  // null.
  static TSystemDesktopActions system;
  TDesktopActions* actions = GActions.load();
  return actions ? *actions : system;
}

TDesktopActionsScope::TDesktopActionsScope(TDesktopActions& _actions)
    : TSeamScope(&ExchangeDesktopActions, &_actions) {}
