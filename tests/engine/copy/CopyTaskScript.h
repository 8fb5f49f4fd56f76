#pragma once

#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QString>

// Writes _dir/_name: a script of one copy task of destination type _action from the folder _source
// to _dest, without a log file, in UTF-16 as the editor saves it. _taskKeys and _sourceKeys are
// more lines of the task's and of the source's section.
inline QString WriteCopyTaskScript(const QString& _dir, const QString& _name, int _action,
                                   const QString& _dest, const QString& _source,
                                   const QString& _taskKeys = QString(),
                                   const QString& _sourceKeys = QString()) {
  const QString text = QStringLiteral("[Zentavo]\r\nVersion=2.3.5\r\nScriptID=240305140709\r\n"
                                      "TasksCount=1\r\n\r\n[BackupSet]\r\nLog=0\r\n\r\n"
                                      "[Task1]\r\nType=1\r\nAction=%1\r\nDestDir=%2\r\n%3"
                                      "SourcesCount=1\r\n\r\n"
                                      "[Task1-Source1]\r\nType=8\r\nSourceDir=%4\r\n")
                           .arg(_action)
                           .arg(_dest, _taskKeys, _source) +
                       _sourceKeys;
  QString path = _dir + QLatin1Char('/') + _name;
  QByteArray bytes("\xFF\xFE", 2);
  bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  TestEnv::WriteFile(path, bytes);
  return path;
}
