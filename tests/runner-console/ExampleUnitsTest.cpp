// The systemd user units of examples/ that the README shows for running a script every night:
// read by systemd-analyze where it is installed, and always checked by the rules the README
// relies on (a oneshot service that runs the console runner on a script, warnings counted as
// success, a persistent nightly timer of the same name that a user can enable).

#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const QString UnitsName = QStringLiteral("zentavo-backup");

QString UnitPath(const QString& _suffix) {
  return TestEnv::SourceDir() + QStringLiteral("/examples/") + UnitsName + _suffix;
}

// A unit file as sections of keys; a key set twice keeps its last value. Lines that are neither
// comments, sections nor keys are kept as faults.
struct TUnitFile {
  std::map<QString, std::map<QString, QString>> Sections;
  QStringList Faults;

  QString Value(const QString& _section, const QString& _key) const {
    const auto section = Sections.find(_section);
    if (section == Sections.end())
      return {};
    const auto key = section->second.find(_key);
    return key == section->second.end() ? QString() : key->second;
  }
};

TUnitFile ReadUnitFile(const QString& _path) {
  TUnitFile unit;
  QString section;
  for (const QString& raw : QString::fromUtf8(TestEnv::ReadFile(_path)).split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
      continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      section = line.mid(1, line.size() - 2);
      unit.Sections[section];
    } else if (const qsizetype equals = line.indexOf(u'='); equals > 0 && !section.isEmpty()) {
      unit.Sections[section][line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
    } else {
      unit.Faults.append(line);
    }
  }
  return unit;
}

// The keys each section may hold: those the examples use and the few a user would add.
const std::map<QString, std::set<QString>> UnitKeys = {
    {QStringLiteral("Unit"), {QStringLiteral("Description"), QStringLiteral("Documentation")}},
    {QStringLiteral("Service"),
     {QStringLiteral("Type"), QStringLiteral("ExecStart"), QStringLiteral("SuccessExitStatus"),
      QStringLiteral("Environment"), QStringLiteral("Nice"), QStringLiteral("IOSchedulingClass")}},
    {QStringLiteral("Timer"),
     {QStringLiteral("OnCalendar"), QStringLiteral("Persistent"),
      QStringLiteral("RandomizedDelaySec")}},
    {QStringLiteral("Install"), {QStringLiteral("WantedBy")}},
};

QStringList UnknownKeys(const TUnitFile& _unit) {
  QStringList unknown = _unit.Faults;
  for (const auto& [section, keys] : _unit.Sections) {
    const auto known = UnitKeys.find(section);
    for (const auto& [key, value] : keys)
      if (known == UnitKeys.end() || known->second.count(key) == 0)
        unknown.append(QStringLiteral("[%1] %2").arg(section, key));
  }
  return unknown;
}

TEST(ExampleUnits, KeysFollowTheRules) {
  const TUnitFile service = ReadUnitFile(UnitPath(QStringLiteral(".service")));
  const TUnitFile timer = ReadUnitFile(UnitPath(QStringLiteral(".timer")));
  EXPECT_EQ(UnknownKeys(service), QStringList());
  EXPECT_EQ(UnknownKeys(timer), QStringList());

  EXPECT_EQ(service.Value("Service", "Type"), "oneshot");
  const QStringList command = service.Value("Service", "ExecStart").split(u' ');
  ASSERT_EQ(command.size(), 2) << command.join(u' ').toStdString();
  EXPECT_EQ(command[0], "%h/.local/bin/zentavo-con") << "where tools/install.sh puts it";
  EXPECT_TRUE(command[1].startsWith(QLatin1String("%h/")) && command[1].endsWith(".zent"))
      << command[1].toStdString();
  EXPECT_EQ(service.Value("Service", "SuccessExitStatus"), "1") << "warnings are a success";
  EXPECT_TRUE(service.Sections.count("Install") == 0) << "the timer starts it, not a target";

  // The timer starts the service of its own name.
  EXPECT_FALSE(timer.Value("Timer", "OnCalendar").isEmpty());
  EXPECT_EQ(timer.Value("Timer", "Persistent"), "true");
  EXPECT_EQ(timer.Value("Install", "WantedBy"), "timers.target");
  EXPECT_TRUE(timer.Value("Timer", "Unit").isEmpty());
}

TEST(ExampleUnits, SystemdReadsThemWithoutComplaint) {
  const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
  if (analyze.isEmpty())
    GTEST_SKIP() << "systemd-analyze is not installed; the keys are checked by rule";
  // The service names the console runner below the home folder: the test's own home gets the
  // built one there, which systemd checks is a program.
  const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  QFile::remove(bin + QStringLiteral("/zentavo-con"));
  ASSERT_TRUE(QFile::link(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"),
                          bin + QStringLiteral("/zentavo-con")));
  // systemd-analyze loads the machine's user units too, and a socket unit's path below the
  // runtime folder (%t) must fit a socket address (108 bytes): below a long TMPDIR, where the
  // test's own runtime folder lies, each such unit gives a complaint that is not the examples'.
  // A short private runtime folder keeps them quiet.
  const TestEnv::TShortTempDir runtime;
  ASSERT_FALSE(runtime.Path().isEmpty());
  QProcess verify;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("SYSTEMD_LOG_COLOR"), QStringLiteral("0"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.Path());
  verify.setProcessEnvironment(environment);
  verify.setProcessChannelMode(QProcess::MergedChannels);
  verify.start(analyze, {QStringLiteral("--user"), QStringLiteral("verify"),
                         UnitPath(QStringLiteral(".service")), UnitPath(QStringLiteral(".timer"))});
  ASSERT_TRUE(verify.waitForFinished(TestEnv::ScaledMs(60000)));
  const QString output = QString::fromUtf8(verify.readAll());
  EXPECT_EQ(verify.exitCode(), 0) << output.toStdString();
  // An unknown key is only a warning to systemd; here it is a fault.
  EXPECT_FALSE(output.contains(QLatin1String("Unknown"), Qt::CaseInsensitive) ||
               output.contains(QLatin1String("ignoring"), Qt::CaseInsensitive))
      << output.toStdString();
}

} // namespace
