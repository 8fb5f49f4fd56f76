// Several programs share one hive: two real processes increment the same value through
// read-modify-write transactions, and no increment is lost.
#include "platform/RegistryStore.h"

#include "tests/common/TestEnv.h"
#include "tests/platform/RegistryFixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

class RegistryMultiProcessSlowTest : public RegistryFixture {};

pid_t Spawn(const std::vector<std::string>& _args) {
  std::vector<char*> argv;
  argv.reserve(_args.size() + 1);
  for (const std::string& arg : _args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

// The exit code, or -1 when the process did not end by the deadline (it is killed then). Only a
// hung helper meets the deadline: each step's commit waits for the disk, which a busy machine
// makes slow.
int WaitFor(pid_t _pid, std::chrono::steady_clock::time_point _deadline) {
  int status = 0;
  while (::waitpid(_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > _deadline) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(RegistryMultiProcessSlowTest, TwoProcessesIncrementingOneValueEndAtTheSum) {
  constexpr int cSteps = 1000;
  const HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Software\\Counter"));
  ASSERT_EQ(RegistryStore::SetValue(key, QStringLiteral("n"), REG_DWORD, Dword(0)), 0u);

  const std::string helper =
      QFile::encodeName(TestEnv::HelperDir() + QStringLiteral("/zt-reg-increment")).toStdString();
  const std::vector<std::string> args{helper, "Software\\Counter", "n", std::to_string(cSteps)};
  const pid_t first = Spawn(args);
  const pid_t second = Spawn(args);
  ASSERT_GT(first, 0) << helper;
  ASSERT_GT(second, 0) << helper;
  const auto deadline = std::chrono::steady_clock::now() + TestEnv::Scaled(std::chrono::minutes(4));
  EXPECT_EQ(WaitFor(first, deadline), 0);
  EXPECT_EQ(WaitFor(second, deadline), 0);

  QByteArray data;
  ASSERT_EQ(RegistryStore::QueryValue(key, QStringLiteral("n"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(2 * cSteps));
}
