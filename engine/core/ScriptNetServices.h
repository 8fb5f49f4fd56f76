#pragma once

// What a script's run needs of the network layer: the wake-on-LAN sender while the script runs,
// and the completion e-mail. Declared here and defined in engine/net, so the script object uses
// the network layer without depending on its headers (core sits below the folders it serves).

#include "foundation/LogEvent.h"

#include <QString>

#include <functional>
#include <memory>

class TBackupSetOptions;

// A running wake-on-LAN sender; freeing it stops it and waits for its thread.
class TScriptWakeOnLan {
public:
  virtual ~TScriptWakeOnLan() = default;
};

using TScriptLogEvent = std::function<void(TLogEventType _type, TLogEventPriority _priority,
                                           const QString& _text, TLogEventInvoker _invoker)>;

// Starts the sender of the script's wake-on-LAN options; null when the options name no target
// or a target that cannot be reached (logged). Raises as the option check does.
std::unique_ptr<TScriptWakeOnLan> StartScriptWakeOnLan(const TBackupSetOptions& _options,
                                                       const TScriptLogEvent& _logEvent);

// Sends one mail with the script's e-mail options and no attachment; raises on failure.
void SendScriptMail(const TBackupSetOptions& _options, const QString& _subject,
                    const QString& _body, bool _highPriority);
