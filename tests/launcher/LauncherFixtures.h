#pragma once

// Fixtures of the launcher tests: fake runners (shell scripts that record how they were started
// and end with a chosen code), a fake elevation command, and script files in the system's own
// format (UTF-16 with byte-order mark, written through the INI class).

#include "foundation/runtime/IniFile.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace LauncherFixtures {

// Records "$0" and every argument, each ended by NUL, in $ZT_FAKE_RECORD/<own name>.args, and
// the elevation-relevant environment in <own name>.env. $ZT_FAKE_EXIT chooses the end: a number,
// "kill" (ended by SIGKILL) or "wait" (waits for SIGINT, then exits 1).
inline constexpr char FakeRunnerScript[] = R"(#!/bin/sh
name=$(basename "$0")
out="$ZT_FAKE_RECORD/$name"
printf '%s\0' "$0" "$@" > "$out.args.tmp" && mv "$out.args.tmp" "$out.args"
printf 'ZENTAVO_USER_REGISTRY=%s\n' "$ZENTAVO_USER_REGISTRY" > "$out.env"
case "$ZT_FAKE_EXIT" in
kill) kill -KILL $$ ;;
wait)
  trap 'kill $pid 2>/dev/null; exit 1' INT
  : > "$out.ready"
  while :; do sleep 10 >/dev/null 2>&1 & pid=$!; wait $pid; done ;;
esac
exit "${ZT_FAKE_EXIT:-0}"
)";

// Records its arguments in $ZT_FAKE_RECORD/pkexec.args; then ends with $ZT_FAKE_PKEXEC_EXIT
// when set, or runs its arguments as pkexec would once the user was authorised.
inline constexpr char FakePkexecScript[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$ZT_FAKE_RECORD/pkexec.args"
[ -n "$ZT_FAKE_PKEXEC_EXIT" ] && exit "$ZT_FAKE_PKEXEC_EXIT"
exec "$@"
)";

// A terminal emulator that, like many, starts the command in the background and returns at once.
inline constexpr char FakeTerminalScript[] = R"(#!/bin/sh
[ "$1" = "-e" ] && shift
"$@" </dev/null >/dev/null 2>&1 &
exit 0
)";

inline void WriteExecutable(const QString& _path, const QByteArray& _content) {
  TestEnv::WriteFile(_path, _content);
  QFile::setPermissions(_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                   QFile::ExeOther);
}

// Both fake runners in _folder.
inline void WriteFakeRunners(const QString& _folder) {
  WriteExecutable(_folder + QStringLiteral("/zentavo-gui"), FakeRunnerScript);
  WriteExecutable(_folder + QStringLiteral("/zentavo-con"), FakeRunnerScript);
}

using TScriptKeys = std::vector<std::pair<QString, QString>>; // "Section/Key", value

// A script file with the given keys, as the engine writes scripts.
inline void WriteScript(const QString& _path, const TScriptKeys& _keys) {
  TMemIniFile ini = TMemIniFile::CreateEmpty(_path);
  ini.WriteString(QStringLiteral("Zentavo"), QStringLiteral("Version"), QStringLiteral("2.0"));
  for (const auto& [name, value] : _keys) {
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    ini.WriteString(name.left(slash), name.mid(slash + 1), value);
  }
  ini.UpdateFile();
}

// The NUL-separated record of a fake program; empty when it did not run.
inline std::vector<QByteArray> ReadArgs(const QString& _file) {
  std::vector<QByteArray> args;
  QByteArray data = TestEnv::ReadFile(_file);
  while (!data.isEmpty()) {
    const qsizetype end = data.indexOf('\0');
    if (end < 0)
      break;
    args.push_back(data.left(end));
    data.remove(0, end + 1);
  }
  return args;
}

} // namespace LauncherFixtures
