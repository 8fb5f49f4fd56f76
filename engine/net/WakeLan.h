#pragma once

// Wake-on-LAN while a script runs: a low-priority thread sends the wake-up frame to a remote
// machine over UDP at once and then at a fixed interval, until the run ends. The script object
// starts and stops it; the sender touches nothing of the script but its logging.

#include "foundation/LogEvent.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Writes one line to the script's log; called on the sender's own thread, so it must be safe
// to call from any thread (the log dispatcher is).
using TWakeLanLogEvent = std::function<void(TLogEventType _type, TLogEventPriority _priority,
                                            const QString& _text, TLogEventInvoker _invoker)>;

inline constexpr int WakeLanPacketSize = 102;
// Seconds between packets when the script asks for less than one.
inline constexpr int WakeLanDefaultInterval = 10;

// The MAC text with every "-" and ":" removed; a valid address then has 12 hexadecimal digits.
QString WakeLanMacDigits(const QString& _mac);

// The wake-up frame: six 0xFF bytes, then the six address bytes sixteen times. _macDigits is
// the text WakeLanMacDigits gives; digits that are not 12 hexadecimal characters (either
// letter case) raise EConvertError.
QByteArray BuildWakeLanPacket(const QString& _macDigits);

class TWakeLanThread {
public:
  // Builds the packet (raising EConvertError for a bad address, before any thread exists) and
  // starts sending at once. _ipAddress is an IPv4 address or a host name; an interval below one
  // second means WakeLanDefaultInterval.
  TWakeLanThread(const QString& _ipAddress, const QString& _macDigits, int _port, int _interval,
                 TWakeLanLogEvent _logEvent);
  // Stops the thread when still running.
  ~TWakeLanThread();
  TWakeLanThread(const TWakeLanThread&) = delete;
  TWakeLanThread& operator=(const TWakeLanThread&) = delete;

  // Wakes the thread and waits until it has ended: at once while it waits for the next packet,
  // after the send in progress otherwise. A second call does nothing.
  void Terminate();

  const QByteArray& Packet() const { return FPacket; }

private:
  void Execute();
  void LogSendFailed(const QString& _message) const;

  const int FInterval;
  const int FPort;
  const QString FIpAddress;
  const QByteArray FPacket;
  const TWakeLanLogEvent FLogEvent;

  std::mutex FLock;
  std::condition_variable FWakeUp;
  bool FTerminated = false; // guarded by FLock
  std::thread FThread;      // last: starts once everything above exists
};

// The script's start of wake-on-LAN, with the four option values as entered. Nothing happens
// when the trimmed address and MAC are both empty. A target with a "." in the address and a MAC
// of 12 characters (without separators) is logged and gets a running sender; any other target
// is logged as an error and gets none, and the run goes on. A MAC of 12 characters that are
// not all hexadecimal raises EConvertError.
std::unique_ptr<TWakeLanThread> StartWakeOnLan(const QString& _ipOption, const QString& _macOption,
                                               int _port, int _intervalOption,
                                               const TWakeLanLogEvent& _logEvent);

// Stops and frees the sender, if any.
void StopWakeOnLan(std::unique_ptr<TWakeLanThread>& _thread);
