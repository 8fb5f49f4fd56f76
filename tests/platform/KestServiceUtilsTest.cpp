// The service routines with the real systemd module, pointed at a bus address where no bus is:
// the module loads on demand and a missing bus is a clear failure, never a hang. What the task
// does with each answer is tested with a fake manager (tests/engine/tasks/ProcessTaskTest).
#include "platform/KestServiceUtils.h"

#include "foundation/runtime/LastError.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(KestServiceUtilsTest, NoBusIsNoManager) {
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

TEST(KestServiceUtilsTest, ActiveStates) {
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("active")), TServiceState::Running);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("reloading")), TServiceState::Running);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("inactive")), TServiceState::Stopped);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("failed")), TServiceState::Failed);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("activating")), TServiceState::Pending);
  EXPECT_EQ(ServiceStateFromActiveState(QStringLiteral("deactivating")), TServiceState::Pending);
}

} // namespace
