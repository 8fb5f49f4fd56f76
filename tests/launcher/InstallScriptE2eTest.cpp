// tools/install.sh's choice of where to register the script file type, with a stand-in for cmake
// that "installs" a launcher which only records how it was called (the real build takes minutes:
// tools/check-install.sh runs it whole and lists every file written outside the prefix), and
// stand-ins for the package tools.

#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/launcher/LauncherFixtures.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace LauncherFixtures;

namespace {

// Configures and builds nothing; "--install <build> --prefix <prefix>" puts a launcher there that
// appends its arguments to $ZT_FAKE_RECORD/zentavo.calls.
constexpr char FakeCmakeScript[] = R"(#!/bin/sh
[ "$1" = --install ] || exit 0
mkdir -p "$4/bin"
printf '#!/bin/sh\necho "$@" >> "$ZT_FAKE_RECORD/zentavo.calls"\n' > "$4/bin/zentavo"
chmod 755 "$4/bin/zentavo"
)";

// The package tools: every package counts as installed, whatever the machine has, and apt-get
// only records that it was called, so that the test never installs or updates packages (as root
// it could).
constexpr char FakeDpkgQueryScript[] = R"(#!/bin/sh
printf 'install ok installed'
)";
constexpr char FakeAptGetScript[] = R"(#!/bin/sh
echo "$@" >> "$ZT_FAKE_RECORD/apt-get.calls"
exit 1
)";

TEST(InstallScriptE2eTest, RootWithAPrefixRegistersNothingAndSaysHow) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the case of root";
  const QString fakes = TestEnv::MakeTempDir(QStringLiteral("fake-bin"));
  WriteExecutable(fakes + QStringLiteral("/cmake"), FakeCmakeScript);
  WriteExecutable(fakes + QStringLiteral("/dpkg-query"), FakeDpkgQueryScript);
  WriteExecutable(fakes + QStringLiteral("/apt-get"), FakeAptGetScript);
  const QString record = TestEnv::MakeTempDir(QStringLiteral("record"));
  const QString prefix = TestEnv::MakeTempDir(QStringLiteral("opt")) + QStringLiteral("/zentavo");

  QProcess install;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"),
                     fakes + u':' + environment.value(QStringLiteral("PATH")));
  environment.insert(QStringLiteral("ZT_FAKE_RECORD"), record);
  environment.insert(QStringLiteral("ZT_INSTALL_BUILD_DIR"),
                     TestEnv::MakeTempDir(QStringLiteral("build")));
  install.setProcessEnvironment(environment);
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(TestEnv::SourceDir() + QStringLiteral("/tools/install.sh"), {prefix + u'/'});
  ASSERT_TRUE(install.waitForFinished(TestEnv::ScaledMs(120000)));
  const QString output = QString::fromUtf8(install.readAll());
  EXPECT_EQ(install.exitCode(), 0) << output.toStdString();
  EXPECT_FALSE(QFile::exists(record + QStringLiteral("/apt-get.calls")))
      << TestEnv::ReadFile(record + QStringLiteral("/apt-get.calls")).toStdString();
  EXPECT_FALSE(QFile::exists(record + QStringLiteral("/zentavo.calls")))
      << TestEnv::ReadFile(record + QStringLiteral("/zentavo.calls")).toStdString();
  EXPECT_TRUE(
      output.contains(QStringLiteral("\n  ") + prefix + QStringLiteral("/bin/zentavo /FILEASSO\n")))
      << output.toStdString();
}

} // namespace
