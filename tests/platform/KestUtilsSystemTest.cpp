/*
 * Checks the system helpers on two levels. Pure functions are fed set inputs: environment-string
 * expansion, os-release parsing and version-text formatting. The user, admin and computer-name
 * queries are compared with what uname, getpwnam and geteuid report for the running process.
 */
#include "platform/KestUtilsSystem.h"

#include "tests/common/TestEnv.h"

#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

// A %NAME% reference is replaced only when NAME is set; an empty value counts as set, and names
// are case-sensitive. When a reference is not replaced, its closing percent sign is not reused to
// open the next one, so "%ZT_UNKNOWN%ZT_A%" and "a%%ZT_A%" stay as they are. A name containing '='
// is not a reference, and expanded values are never scanned again.
TEST(ExpandEnvStrings, ReplacesKnownReferencesAndKeepsTheRest) {
  qputenv("ZT_A", "alpha");
  qputenv("ZT_EMPTY", "");
  qputenv("ZT_PCT", "50%");
  qputenv("ZT_UML", "\xC3\xBC");
  // The variable is unset so that the unknown-name cases cannot depend on the caller's
  // environment.
  qunsetenv("ZT_UNKNOWN");
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"%ZT_A%", "alpha"},
      {"x%ZT_A%y%ZT_A%z", "xalphayalphaz"},
      {"%zt_a%", "%zt_a%"}, // names are case-sensitive
      {"%ZT_UNKNOWN%", "%ZT_UNKNOWN%"},
      {"%ZT_UNKNOWN%ZT_A%", "%ZT_UNKNOWN%ZT_A%"},
      {"100%", "100%"},
      {"%ZT_A", "%ZT_A"},
      {"%%", "%%"},
      {"a%%ZT_A%", "a%%ZT_A%"},
      {"%ZT_EMPTY%|", "|"},
      {"%ZT_PCT%%ZT_A%", "50%alpha"}, // a value is not expanded again
      {"%ZT_A=x%", "%ZT_A=x%"},
      {"[%ZT_UML%]", "[\xC3\xBC]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandEnvStrings(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Expected)) << c.Text;

  // No length limit.
  const QString many = QStringLiteral("%ZT_A%").repeated(5000);
  EXPECT_EQ(ExpandEnvStrings(many), QStringLiteral("alpha").repeated(5000));
}

// PRETTY_NAME wins when it is set and not empty; otherwise the name is NAME followed by VERSION.
// Single or double quotes are stripped and backslash escapes are decoded. Comments, carriage
// returns and spaces around the key and '=' are ignored. With no name at all the result falls back
// to "Linux".
TEST(VersionText, OsReleaseName) {
  const struct {
    const char* Content;
    const char* Expected;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME=Fedora\nVERSION='40 (Workstation Edition)'\n",
       "Fedora 40 (Workstation Edition)"},
      {"PRETTY_NAME=\"\"\nNAME=\"Arch Linux\"\n", "Arch Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n", "Say \"hi\" $x"},
      {"  PRETTY_NAME = \"Spaced\"  \r\n", "Spaced"},
      {"", "Linux"},
      {"VERSION=1.0\n", "Linux 1.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OsReleaseName(c.Content), QString::fromUtf8(c.Expected)) << c.Content;
}

// The bit width, taken from the machine name, appears when either flag is set, and the kernel
// release appears only with WithVersion. An unknown machine gives no width, and brackets with
// nothing to hold are left out.
TEST(VersionText, BracketsHoldBitWidthAndKernelRelease) {
  const QString name = QStringLiteral("Distro 1");
  const QString release = QStringLiteral("6.1.0-18-amd64");
  const struct {
    const char* Machine;
    bool WithVersion;
    bool WithServicePack;
    const char* Expected;
  } cases[] = {
      {"x86_64", true, true, "Distro 1 (64-bit, version 6.1.0-18-amd64)"},
      {"x86_64", true, false, "Distro 1 (64-bit, version 6.1.0-18-amd64)"},
      {"x86_64", false, true, "Distro 1 (64-bit)"},
      {"x86_64", false, false, "Distro 1"},
      {"aarch64", true, true, "Distro 1 (64-bit, version 6.1.0-18-amd64)"},
      {"i686", true, true, "Distro 1 (32-bit, version 6.1.0-18-amd64)"},
      {"armv7l", false, true, "Distro 1 (32-bit)"},
      {"mystery", true, true, "Distro 1 (version 6.1.0-18-amd64)"},
      {"mystery", false, true, "Distro 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatSystemVersionText(name, QString::fromLatin1(c.Machine), release, c.WithVersion,
                                      c.WithServicePack),
              QString::fromLatin1(c.Expected))
        << c.Machine << c.WithVersion << c.WithServicePack;

  // On the live system the text must end with uname's release, placed inside the brackets.
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  const QString text = GetWindowsVersionText(true, true);
  EXPECT_FALSE(text.startsWith(QLatin1Char(' '))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("version ") + QString::fromLatin1(system.release) +
                            QLatin1Char(')')))
      << text.toStdString();
}

// The user name must resolve to the effective uid, and admin means uid 0. The computer name must
// be a dot-free prefix of uname's nodename.
TEST(UserAndComputer, NamesOfThisProcessAndMachine) {
  const QString user = GetCurrentUserName();
  ASSERT_FALSE(user.isEmpty());
  const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->pw_uid, ::geteuid());
  EXPECT_EQ(IsUserAdmin(), ::geteuid() == 0);

  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  const QString computer = GetComputerNameText();
  EXPECT_FALSE(computer.isEmpty());
  EXPECT_FALSE(computer.contains(QLatin1Char('.')));
  EXPECT_TRUE(QString::fromLocal8Bit(system.nodename).startsWith(computer));
}
