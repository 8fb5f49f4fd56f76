/*
 * Connects scripts to the network helpers. Wake-on-LAN settings are read from the backup set
 * options, and the running sender is handed back behind the TScriptWakeOnLan interface. Script
 * mail goes out through SendMail.
 */
#include "engine/core/ScriptNetServices.h"

#include "engine/core/BackupSetOptions.h"
#include "engine/net/KestMailer.h"
#include "engine/net/WakeLan.h"

namespace {

class TWakeLanHolder final : public TScriptWakeOnLan {
public:
  explicit TWakeLanHolder(std::unique_ptr<TWakeLanThread> _thread) : FThread(std::move(_thread)) {}
  // Destroying the holder stops the sender and waits for its thread to end.
  ~TWakeLanHolder() override { StopWakeOnLan(FThread); }
  TWakeLanHolder(const TWakeLanHolder&) = delete;
  TWakeLanHolder& operator=(const TWakeLanHolder&) = delete;

private:
  std::unique_ptr<TWakeLanThread> FThread;
};

} // namespace

std::unique_ptr<TScriptWakeOnLan> StartScriptWakeOnLan(const TBackupSetOptions& _options,
                                                       const TScriptLogEvent& _logEvent) {
  std::unique_ptr<TWakeLanThread> thread =
      StartWakeOnLan(_options.WakeLanIP(), _options.WakeLanMAC(), _options.WakeLanPort(),
                     _options.WakeLanInterval(), _logEvent);
  if (thread == nullptr)
    return nullptr;
  return std::make_unique<TWakeLanHolder>(std::move(thread));
}

void SendScriptMail(const TBackupSetOptions& _options, const QString& _subject,
                    const QString& _body, bool _highPriority) {
  // Sent with no attachments; a false flag means normal priority, never low.
  SendMail(_options, _subject, _body, _highPriority ? eprHigh : eprNormal, QString());
}
