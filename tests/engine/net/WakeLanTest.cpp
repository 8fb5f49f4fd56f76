#include "engine/net/WakeLan.h"

#include "foundation/runtime/Exception.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A UDP socket bound to a free port on 127.0.0.1: the only place these tests send to.
class TLoopbackReceiver {
public:
  TLoopbackReceiver() : FHandle(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(FHandle, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(FHandle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    EXPECT_EQ(getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &length), 0);
    FPort = ntohs(address.sin_port);
  }
  ~TLoopbackReceiver() { close(FHandle); }
  TLoopbackReceiver(const TLoopbackReceiver&) = delete;
  TLoopbackReceiver& operator=(const TLoopbackReceiver&) = delete;

  int Port() const { return FPort; }

  // The next datagram within the time; empty when none came.
  QByteArray Receive(milliseconds _timeout) const {
    pollfd entry{FHandle, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(_timeout.count())) != 1)
      return {};
    QByteArray data(2048, '\0');
    const ssize_t size = recv(FHandle, data.data(), static_cast<size_t>(data.size()), 0);
    data.resize(size < 0 ? 0 : size);
    return data;
  }

private:
  int FHandle;
  int FPort = 0;
};

struct TLogLine {
  TLogEventType Type;
  TLogEventPriority Priority;
  QString Text;
  TLogEventInvoker Invoker;
};

// Collects the lines the sender logs, from whichever thread logs them.
class TLogRecorder {
public:
  TWakeLanLogEvent Callback() {
    return [this](TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                  TLogEventInvoker _invoker) {
      {
        const std::lock_guard lock(FLock);
        FLines.push_back({_type, _priority, _text, _invoker});
      }
      FAdded.notify_all();
    };
  }

  std::vector<TLogLine> WaitForLines(size_t _count, milliseconds _timeout) {
    std::unique_lock lock(FLock);
    FAdded.wait_for(lock, _timeout, [&] { return FLines.size() >= _count; });
    return FLines;
  }
  std::vector<TLogLine> Lines() {
    const std::lock_guard lock(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  std::condition_variable FAdded;
  std::vector<TLogLine> FLines;
};

QByteArray ExpectedPacket() {
  QByteArray packet(6, '\xFF');
  for (int i = 0; i < 16; ++i)
    packet.append(QByteArray::fromHex("0011a2b3c4ff"));
  return packet;
}

int64_t MsSince(Clock::time_point _start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - _start).count();
}

// The interval a thread falls back to, which a lost interval or a stop that does not wake the
// thread would make it wait.
constexpr milliseconds cDefaultInterval(WakeLanDefaultInterval * 1000);

TEST(WakeLanPacket, EverySeparatorFormAndLetterCaseGiveTheSameFrame) {
  for (const char* mac : {"00-11-A2-B3-C4-FF", "00:11:a2:b3:c4:ff", "0011A2b3C4fF"}) {
    SCOPED_TRACE(mac);
    const QByteArray packet = BuildWakeLanPacket(WakeLanMacDigits(QString::fromLatin1(mac)));
    EXPECT_EQ(packet.size(), WakeLanPacketSize);
    EXPECT_EQ(packet.toHex(), ExpectedPacket().toHex());
  }
}

TEST(WakeLanPacket, DigitsThatAreNotTwelveHexCharactersRaiseTheConversionError) {
  for (const char* digits : {"0011223344GG", "00112233445", "0011223344556", " 01122334455", ""}) {
    SCOPED_TRACE(digits);
    EXPECT_THROW(BuildWakeLanPacket(QString::fromLatin1(digits)), EConvertError);
  }
}

TEST(WakeLan, SendsAtOnceAndAgainAfterEachInterval) {
  const TLoopbackReceiver receiver;
  TLogRecorder log;
  // Long enough that a first packet sent only after an interval fails the bound of "at once".
  constexpr int interval = 3;
  const Clock::time_point start = Clock::now();
  std::unique_ptr<TWakeLanThread> thread =
      StartWakeOnLan(QStringLiteral(" 127.0.0.1 "), QStringLiteral("00-11-a2-b3-c4-ff"),
                     receiver.Port(), interval, log.Callback());
  ASSERT_NE(thread, nullptr);

  EXPECT_EQ(receiver.Receive(TestEnv::Scaled(milliseconds(1000))).toHex(),
            ExpectedPacket().toHex());
  const int64_t first = MsSince(start);
  EXPECT_LT(first,
            TestEnv::ScaledAtOnce(milliseconds(1000), milliseconds(interval * 1000)).count());
  EXPECT_EQ(receiver.Receive(TestEnv::Scaled(milliseconds(interval * 1000 + 2000))).toHex(),
            ExpectedPacket().toHex());
  const int64_t second = MsSince(start);
  // The second packet cannot leave before one whole interval after the start; the gap between
  // the two receipts is no measure, as a loaded machine may deliver the first one late. Loose
  // upper bound: a loaded machine delays the thread, but always less than halfway to the default
  // interval that a lost interval would give.
  EXPECT_GE(second, interval * 1000 - 10);
  EXPECT_LT(second - first,
            std::min(interval * 1000 + 900 + TestEnv::Scaled(milliseconds(1000)).count(),
                     (interval * 1000 + cDefaultInterval.count()) / 2));
  StopWakeOnLan(thread);
  EXPECT_EQ(thread, nullptr);

  const std::vector<TLogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Type, ltInfo);
  EXPECT_EQ(lines[0].Priority, lpDebug);
  EXPECT_EQ(lines[0].Invoker, liTaskOutput);
  EXPECT_EQ(lines[0].Text,
            QStringLiteral("Starting to send Wake-on-LAN notifications to device 127.0.0.1:%1 / "
                           "00-11-a2-b3-c4-ff in %2 second intervals")
                .arg(receiver.Port())
                .arg(interval));
}

TEST(WakeLan, StopWakesTheWaitingThreadAtOnce) {
  const TLoopbackReceiver receiver;
  TLogRecorder log;
  // Interval 0 stands for the default of 10 seconds, far longer than the test.
  std::unique_ptr<TWakeLanThread> thread =
      StartWakeOnLan(QStringLiteral("127.0.0.1"), QStringLiteral("0011A2B3C4FF"), receiver.Port(),
                     0, log.Callback());
  ASSERT_NE(thread, nullptr);
  ASSERT_FALSE(receiver.Receive(TestEnv::Scaled(milliseconds(1000))).isEmpty());

  const Clock::time_point stop = Clock::now();
  StopWakeOnLan(thread);
  // Far below the 10 second interval it would otherwise sleep, with room for a loaded machine.
  EXPECT_LT(MsSince(stop), TestEnv::ScaledAtOnce(milliseconds(1000), cDefaultInterval).count());
  EXPECT_TRUE(receiver.Receive(milliseconds(100)).isEmpty());
  const std::vector<TLogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].Text.endsWith(QStringLiteral(" in 10 second intervals")))
      << lines[0].Text.toStdString();
}

TEST(WakeLan, InvalidTargetsGetTheErrorLineOrNothingAndNoSender) {
  struct TCase {
    const char* Ip;
    const char* Mac;
    const char* Line; // null: no line at all
  };
  const TCase cases[] = {
      {"", "", nullptr},
      {"  ", " -: ", nullptr},
      {"127001", "00-11-22-33-44-55",
       "Unable to send Wake-on-LAN packets because IP address '127001' or MAC address "
       "'001122334455' is invalid"},
      {" 127.0.0.1", "00:11:22:33:44:5",
       "Unable to send Wake-on-LAN packets because IP address '127.0.0.1' or MAC address "
       "'00112233445' is invalid"},
      {"127.0.0.1", "",
       "Unable to send Wake-on-LAN packets because IP address '127.0.0.1' or MAC address '' is "
       "invalid"},
  };
  const TLoopbackReceiver receiver;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ip);
    TLogRecorder log;
    const std::unique_ptr<TWakeLanThread> thread = StartWakeOnLan(
        QString::fromLatin1(c.Ip), QString::fromLatin1(c.Mac), receiver.Port(), 10, log.Callback());
    EXPECT_EQ(thread, nullptr);
    const std::vector<TLogLine> lines = log.Lines();
    if (c.Line == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Type, ltError);
    EXPECT_EQ(lines[0].Priority, lpHigh);
    EXPECT_EQ(lines[0].Invoker, liTaskOutput);
    EXPECT_EQ(lines[0].Text, QString::fromLatin1(c.Line));
  }
  EXPECT_TRUE(receiver.Receive(milliseconds(200)).isEmpty());
}

TEST(WakeLan, NonHexadecimalMacRaisesAfterTheStartLine) {
  const TLoopbackReceiver receiver;
  TLogRecorder log;
  EXPECT_THROW(StartWakeOnLan(QStringLiteral("127.0.0.1"), QStringLiteral("00-11-22-33-44-XY"),
                              receiver.Port(), 10, log.Callback()),
               EConvertError);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(receiver.Receive(milliseconds(200)).isEmpty());
}

TEST(WakeLan, UnresolvableHostLogsTheSendFailureAndStillStops) {
  TLogRecorder log;
  // The default interval: a thread that went on waiting after the failure would hold a stop
  // that does not wake it far beyond the bound.
  std::unique_ptr<TWakeLanThread> thread =
      StartWakeOnLan(QStringLiteral("wol-target.invalid"), QStringLiteral("00-11-22-33-44-55"), 9,
                     0, log.Callback());
  ASSERT_NE(thread, nullptr);
  const std::vector<TLogLine> lines = log.WaitForLines(2, TestEnv::Scaled(milliseconds(10000)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Type, ltError);
  EXPECT_EQ(lines[1].Priority, lpHigh);
  EXPECT_TRUE(lines[1].Text.startsWith(
      QStringLiteral("Failed to send Wake-on-LAN packet to device wol-target.invalid:9. ")))
      << lines[1].Text.toStdString();
  EXPECT_GT(lines[1].Text.size(), 62) << "the cause is missing";

  const Clock::time_point stop = Clock::now();
  StopWakeOnLan(thread);
  EXPECT_LT(MsSince(stop), TestEnv::ScaledAtOnce(milliseconds(1000), cDefaultInterval).count());
  EXPECT_EQ(log.Lines().size(), 2u) << "one failure line, no retries";
}

} // namespace
