/*
 * Builds the wake-on-LAN frame from MAC text and sends it over UDP from a background thread.
 * StartWakeOnLan checks the option values and creates a TWakeLanThread. Its constructor builds the
 * packet and starts Execute. Execute resolves the target once, sends at once and then once per
 * interval. It stops when Terminate sets the shared flag under FLock and signals FWakeUp. Resolve
 * and send failures end the thread with one logged error and never reach the caller.
 */
#include "engine/net/WakeLan.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/LastError.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Six address bytes written as twelve hexadecimal digits; with six sync bytes and sixteen repeats
// the frame is 6 + 16 × 6 = 102 bytes.
constexpr int MacLength = 6;
constexpr int MacRepeats = 16;
constexpr int SyncLength = 6;
// The nice value of the sender: it must never compete with the backup it runs beside.
constexpr int LowestPriorityNice = 19;

[[noreturn]] void RaiseErrno(int _errno) {
  SetLastErrorFromErrno(_errno);
  throw Exception(LastErrorText());
}

// For example 'B' and 'b' both give 11; -1 marks a character that is not a digit.
int HexDigitValue(QChar _char) {
  const char16_t c = _char.unicode();
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

// Names under the reserved top-level domain "invalid" never resolve; they are answered here
// without a query leaving the machine.
bool IsReservedInvalidName(const QString& _host) {
  // The trailing dot of a fully qualified name is dropped, so "Host.Invalid." matches as
  // "host.invalid".
  QString host = _host.toLower();
  if (host.endsWith(QLatin1Char('.')))
    host.chop(1);
  return host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid"));
}

sockaddr_in ResolveIPv4(const QString& _host, int _port) {
  // The option keeps ports within 16 bits; anything else must not wrap to another port.
  if (_port < 0 || _port > 0xFFFF)
    throw Exception(SysErrorMessage(ERROR_INVALID_PARAMETER));
  if (IsReservedInvalidName(_host))
    throw Exception(QString::fromUtf8(gai_strerror(EAI_NONAME)));

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Only IPv4 results are requested; the port is set on the chosen address afterwards rather than
  // passed as a service.
  const int rc = getaddrinfo(_host.toUtf8().constData(), nullptr, &hints, &found);
  if (rc == EAI_SYSTEM)
    RaiseErrno(errno);
  if (rc != 0 || found == nullptr)
    throw Exception(QString::fromUtf8(gai_strerror(rc != 0 ? rc : EAI_NONAME)));
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

  sockaddr_in target{};
  // With AF_INET the address is a sockaddr_in, so the whole of the first result is copied.
  std::memcpy(&target, found->ai_addr, sizeof(target));
  target.sin_port = htons(static_cast<uint16_t>(_port));
  return target;
}

// A UDP socket that may send to broadcast addresses.
class TBroadcastSocket {
public:
  // SOCK_CLOEXEC keeps the handle from being inherited by programs the process executes.
  TBroadcastSocket() : FHandle(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (FHandle < 0)
      RaiseErrno(errno);
    const int on = 1;
    // Without SO_BROADCAST, sendto refuses a broadcast target such as a subnet's broadcast
    // address.
    if (setsockopt(FHandle, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
      const int error = errno;
      // A throwing constructor runs no destructor, so the handle is closed here. errno is saved
      // first because close may change it.
      close(FHandle);
      RaiseErrno(error);
    }
  }
  ~TBroadcastSocket() { close(FHandle); }
  TBroadcastSocket(const TBroadcastSocket&) = delete;
  TBroadcastSocket& operator=(const TBroadcastSocket&) = delete;

  void Send(const sockaddr_in& _target, const QByteArray& _data) const {
    const ssize_t sent =
        sendto(FHandle, _data.constData(), static_cast<size_t>(_data.size()), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&_target), sizeof(_target));
    if (sent < 0)
      RaiseErrno(errno);
  }

private:
  int FHandle;
};

} // namespace

// For example "00-1A:2B-3C-4D-5E" becomes "001A2B3C4D5E". Any other separator stays and later
// fails the length or digit check.
QString WakeLanMacDigits(const QString& _mac) {
  QString digits = _mac;
  digits.remove(QLatin1Char('-'));
  digits.remove(QLatin1Char(':'));
  return digits;
}

QByteArray BuildWakeLanPacket(const QString& _macDigits) {
  if (_macDigits.size() != MacLength * 2)
    throw EConvertError(QStringLiteral("'%1' is not a valid MAC address").arg(_macDigits));
  QByteArray mac(MacLength, '\0');
  for (int k = 0; k < MacLength; ++k) {
    const int high = HexDigitValue(_macDigits[2 * k]);
    const int low = HexDigitValue(_macDigits[2 * k + 1]);
    if (high < 0 || low < 0)
      throw EConvertError(
          QStringLiteral("'%1' is not a valid hexadecimal value").arg(_macDigits.mid(2 * k, 2)));
    // High digit first: "1A" gives 1 × 16 + 10 = 26.
    mac[k] = static_cast<char>(high * 16 + low);
  }
  QByteArray packet(SyncLength, '\xFF');
  packet.reserve(WakeLanPacketSize);
  for (int i = 0; i < MacRepeats; ++i)
    packet.append(mac);
  return packet;
}

// An interval of 0 or less becomes WakeLanDefaultInterval. FThread is declared last, so Execute
// may start at once and still see every other member built.
TWakeLanThread::TWakeLanThread(const QString& _ipAddress, const QString& _macDigits, int _port,
                               int _interval, TWakeLanLogEvent _logEvent)
    : FInterval(_interval < 1 ? WakeLanDefaultInterval : _interval), FPort(_port),
      FIpAddress(_ipAddress), FPacket(BuildWakeLanPacket(_macDigits)),
      FLogEvent(std::move(_logEvent)), FThread([this] { Execute(); }) {}

TWakeLanThread::~TWakeLanThread() {
  Terminate();
}

void TWakeLanThread::Terminate() {
  {
    const std::lock_guard lock(FLock);
    // Setting the flag under the lock means the waiter cannot test it and then miss the
    // notification.
    FTerminated = true;
  }
  FWakeUp.notify_all();
  // After the first join the thread is no longer joinable, so the destructor's call returns at
  // once.
  if (FThread.joinable())
    FThread.join();
}

void TWakeLanThread::Execute() {
  // Failing to lower the priority is harmless: the thread sleeps nearly all the time.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LowestPriorityNice);
  try {
    // Resolved once, so a stop never waits for a name lookup after the first packet.
    const sockaddr_in target = ResolveIPv4(FIpAddress, FPort);
    const TBroadcastSocket socket;
    socket.Send(target, FPacket);
    // The interval counts from the end of each send. With 10 seconds, a send ending at t schedules
    // the next near t + 10.
    auto last = std::chrono::steady_clock::now();
    std::unique_lock lock(FLock);
    // The predicate absorbs spurious wake-ups. A false result means the interval expired, so
    // another packet goes out; true means FTerminated was set.
    while (!FWakeUp.wait_until(lock, last + std::chrono::seconds(FInterval),
                               [this] { return FTerminated; })) {
      // Releasing the lock during the send lets Terminate set the flag meanwhile; the next
      // wait_until then returns without sleeping.
      lock.unlock();
      socket.Send(target, FPacket);
      last = std::chrono::steady_clock::now();
      lock.lock();
    }
  } catch (const Exception& e) {
    // No further packets; the thread ends and the run goes on.
    LogSendFailed(e.Message());
  } catch (const std::exception& e) {
    // Nothing may leave a thread body.
    LogSendFailed(QString::fromUtf8(e.what()));
  }
}

void TWakeLanThread::LogSendFailed(const QString& _message) const {
  if (FLogEvent)
    FLogEvent(ltError, lpHigh, LangStringFmt(S_WOL_SEND_FAILED, FIpAddress, FPort, _message),
              liTaskOutput);
}

std::unique_ptr<TWakeLanThread> StartWakeOnLan(const QString& _ipOption, const QString& _macOption,
                                               int _port, int _intervalOption,
                                               const TWakeLanLogEvent& _logEvent) {
  const QString ip = _ipOption.trimmed();
  const QString mac = WakeLanMacDigits(_macOption.trimmed());
  // Both empty means wake-on-LAN is not configured: no log line and no sender.
  if (ip.isEmpty() && mac.isEmpty())
    return nullptr;
  // Used only for the log line; the constructor applies the same default itself.
  const int interval = _intervalOption < 1 ? WakeLanDefaultInterval : _intervalOption;
  // Only a dot and the digit count are tested here. "nas" is rejected and "nas.local" passes. The
  // hexadecimal check happens when the packet is built.
  if (!ip.contains(QLatin1Char('.')) || mac.size() != MacLength * 2) {
    if (_logEvent)
      _logEvent(ltError, lpHigh, LangStringFmt(S_WOL_INVALID_ADDRESS, ip, mac), liTaskOutput);
    return nullptr;
  }
  if (_logEvent)
    _logEvent(ltInfo, lpDebug, LangStringFmt(S_WOL_STARTING, ip, _port, _macOption, interval),
              liTaskOutput);
  return std::make_unique<TWakeLanThread>(ip, mac, _port, interval, _logEvent);
}

void StopWakeOnLan(std::unique_ptr<TWakeLanThread>& _thread) {
  if (_thread == nullptr)
    return;
  // Terminating before the reset ends the thread while the object is whole; the destructor's own
  // Terminate then does nothing.
  _thread->Terminate();
  _thread.reset();
}
