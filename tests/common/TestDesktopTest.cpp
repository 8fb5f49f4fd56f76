#include "tests/common/TestDesktop.h"

#include "tests/common/TestEnv.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// A program that ended and left a child running, as a launcher killed at a test's bound leaves
// its GUI runner: ending the desktop's programs ends that child too. No display is needed.
TEST(TTestDesktop, EndingItsProgramsEndsWhatTheyLeftRunning) {
  const QString output = TestEnv::MakeTempDir() + QStringLiteral("/output");
  TTestDesktop desktop;
  QProcess program;
  desktop.StartProgram(program, QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $!")}, output);
  ASSERT_TRUE(program.waitForFinished(TestEnv::ScaledMs(30000)));
  const pid_t left = TestEnv::ReadFile(output).trimmed().toInt();
  ASSERT_GT(left, 0);
  const int fd = ::pidfd_open(left, 0);
  ASSERT_GE(fd, 0) << "the child ended by itself";

  desktop.EndPrograms();
  pollfd entry{fd, POLLIN, 0};
  const bool ended = ::poll(&entry, 1, TestEnv::ScaledMs(20000)) == 1;
  ::close(fd);
  if (!ended)
    ::kill(left, SIGKILL);
  EXPECT_TRUE(ended) << "the program's child still runs";
}

} // namespace
