// The service routines with the real systemd module: pointed at a bus address where no bus is,
// the module loads on demand and a missing bus is a clear failure, never a hang; on a private bus
// that a stand-in of the service manager serves, starts, stops and status queries go over D-Bus
// as they do to systemd. What the task does with each answer is tested with a fake manager
// (tests/engine/tasks/ProcessTaskTest).
#include "platform/KestServiceUtils.h"

#include "foundation/runtime/LastError.h"
#include "tests/common/PrintQString.h"
#include "tests/common/SystemdStandIn.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The bus library reads the system bus's address once per process, so only the first case of a
// process that uses the system bus gets the bus it asks for (CTest runs each case alone).
bool ClaimSystemBus() {
  static bool claimed = false;
  return !std::exchange(claimed, true);
}

TEST(KestServiceUtilsTest, NoBusIsNoManager) {
  if (!ClaimSystemBus())
    GTEST_SKIP() << "another case of this process chose the system bus; run this one alone";
  const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS",
          "unix:path=" + TestEnv::MakeTempDir(QStringLiteral("bus")).toLocal8Bit() + "/none");
  std::unique_ptr<TServiceManager> manager;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(StartServiceByName(QStringLiteral("cups"), manager), cServiceNoManager);
  EXPECT_EQ(manager, nullptr);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(LastErrorText().isEmpty());
  // The module that failed to connect is still loaded and answers the same again.
  EXPECT_EQ(StopServiceByName(QStringLiteral("cups"), manager), cServiceNoManager);
  if (previous.isNull())
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  else
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
}

class ServiceManagerOnABusTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (TSystemdStandIn::DaemonProgram().isEmpty())
      GTEST_SKIP() << "no dbus-daemon (Debian package dbus-daemon)";
    if (!ClaimSystemBus())
      GTEST_SKIP() << "another case of this process chose the system bus; run this one alone";
    const QString error =
        FBus.Start({QStringLiteral("web.service=inactive"), QStringLiteral("db.socket=active"),
                    QStringLiteral("broken.service=inactive:fails"),
                    QStringLiteral("guarded.service=active:denied")});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }

  // The start and stop requests the service manager received since the last look.
  QStringList Requests() {
    QStringList requests;
    for (const QString& call : FBus.Calls())
      if (call.startsWith(QLatin1String("StartUnit")) || call.startsWith(QLatin1String("StopUnit")))
        requests.append(call);
    return requests;
  }

  // The states a unit goes through until it settles.
  static std::vector<TServiceState> StatesUntilSettled(TServiceManager& _manager,
                                                       const QString& _unit) {
    std::vector<TServiceState> states;
    for (int i = 0; i < 5; ++i) {
      TServiceState state = TServiceState::Pending;
      QString message;
      EXPECT_EQ(_manager.QueryState(_unit, state, message), ERROR_SUCCESS) << message.toStdString();
      states.push_back(state);
      if (state != TServiceState::Pending)
        break;
    }
    return states;
  }

  TSystemdStandIn FBus;
};

TEST_F(ServiceManagerOnABusTest, StartStopAndStatus) {
  using S = TServiceState;
  std::unique_ptr<TServiceManager> manager;
  ASSERT_EQ(StartServiceByName(QStringLiteral("web"), manager), cServiceRequested)
      << LastErrorText().toStdString();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Requests(), QStringList{QStringLiteral("StartUnit web.service replace")});
  EXPECT_EQ(StatesUntilSettled(*manager, QStringLiteral("web.service")),
            (std::vector<S>{S::Pending, S::Running}));

  ASSERT_EQ(StopServiceByName(QStringLiteral("web"), manager), cServiceRequested)
      << LastErrorText().toStdString();
  EXPECT_EQ(Requests(), QStringList{QStringLiteral("StopUnit web.service replace")});
  EXPECT_EQ(StatesUntilSettled(*manager, QStringLiteral("web.service")),
            (std::vector<S>{S::Pending, S::Stopped}));

  // Nothing is asked of a unit that is where it should be.
  EXPECT_EQ(StartServiceByName(QStringLiteral("db.socket"), manager), cServiceAlreadyRunning);
  EXPECT_EQ(StopServiceByName(QStringLiteral("web"), manager), cServiceAlreadyStopped);
  EXPECT_TRUE(Requests().isEmpty());
}

TEST_F(ServiceManagerOnABusTest, RefusalsAndFailuresComeBackAsSuch) {
  using S = TServiceState;
  std::unique_ptr<TServiceManager> manager;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(StartServiceByName(QStringLiteral("missing"), manager), cServiceOpenFailed);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST) << LastErrorText().toStdString();

  EXPECT_EQ(StopServiceByName(QStringLiteral("guarded"), manager), cServiceControlFailed);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << LastErrorText().toStdString();

  // A start that the manager takes and that then fails settles as failed.
  ASSERT_EQ(StartServiceByName(QStringLiteral("broken"), manager), cServiceRequested);
  EXPECT_EQ(StatesUntilSettled(*manager, QStringLiteral("broken.service")),
            (std::vector<S>{S::Pending, S::Failed}));
}

TEST(KestServiceUtilsTest, ActiveStates) {
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("active")), TServiceState::Running);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("reloading")), TServiceState::Running);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("inactive")), TServiceState::Stopped);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("failed")), TServiceState::Failed);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("activating")), TServiceState::Pending);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("deactivating")), TServiceState::Pending);
}

} // namespace
