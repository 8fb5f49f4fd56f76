#include "runner-gui/TaskbarButton.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <optional>

namespace {

class TLauncherEntryTaskbarButton final : public TTaskbarButton {
public:
  explicit TLauncherEntryTaskbarButton(const QString& _desktopFileId)
      : FAppUri(QStringLiteral("application://") + _desktopFileId) {}

  void SetProgress(TTaskbarProgressState /*_state*/, int _value) override {
    // The signal has no paused or error look; the window shows those.
    if (FProgress == _value && FVisible)
      return;
    FProgress = _value;
    FVisible = true;
    // The signal takes a fraction rather than a percentage: a _value of 50 is sent as 0.5.
    Send(
        {{QStringLiteral("progress"), _value / 100.0}, {QStringLiteral("progress-visible"), true}});
  }

  void SetUrgent(bool _urgent) override {
    if (FUrgent == _urgent)
      return;
    FUrgent = _urgent;
    Send({{QStringLiteral("urgent"), _urgent}});
  }

  void Clear() override {
    if (!FVisible && !FUrgent.value_or(false))
      return;
    FVisible = false;
    FUrgent = false;
    Send({{QStringLiteral("progress-visible"), false}, {QStringLiteral("urgent"), false}});
  }

private:
  void Send(const QVariantMap& _properties) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the update is dropped silently.
    if (!bus.isConnected())
      return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/zentavo/gui"), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    signal << FAppUri << _properties;
    bus.send(signal);
  }

  QString FAppUri;
  int FProgress = -1;
  bool FVisible = false;
  // Stays unset until the first SetUrgent, so even a first SetUrgent(false) is sent.
  std::optional<bool> FUrgent;
};

} // namespace

std::unique_ptr<TTaskbarButton> CreateLauncherEntryTaskbarButton(const QString& _desktopFileId) {
  return std::make_unique<TLauncherEntryTaskbarButton>(_desktopFileId);
}
