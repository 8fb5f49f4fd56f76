#pragma once

// A copy task with script options, a dispatcher and a recorder of its log lines, run the way the
// runner runs it (shared section reset, Execute, end of run).

#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSetOptions.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/LogDispatcher.h"
#include "tests/common/PrintQString.h"
#include "tests/common/RecordingLogWriter.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

class TCopyTaskHarness {
public:
  TCopyTaskHarness()
      : FScript(std::make_unique<TBackupSetOptions>(TOptionStoreNotifyEvent())),
        FTask(std::make_unique<TCopyTask>(&FDispatcher, FScript.get(), TOptionStoreNotifyEvent(),
                                          lasNormal, true)) {
    FDispatcher.InitializeAndRegisterWriter(&FRecorder);
  }
  ~TCopyTaskHarness() { FDispatcher.UnregisterWriter(&FRecorder); }

  TBackupSetOptions& Script() { return *FScript; }
  TCopyTask& Task() { return *FTask; }
  TCopySourceOptions& Source(int _index = 0) { return FTask->Source(_index)->Options(); }

  // One run of the task, as the runner gives it; the lines of earlier runs are dropped.
  TTaskExecuteResult Run() {
    FRecorder.Clear();
    TaskSharedSection().ResetAll();
    TaskSharedSection().ResetTaskVariables();
    TaskSharedSection().SetCurrentTask(FTask.get(), 0);
    const TTaskExecuteResult result = FTask->Execute();
    TaskSharedSection().ConfirmTerminateBackup();
    return result;
  }

  // The texts of the lines of a type, as the task gave them.
  QStringList Texts(TLogEventType _type) const {
    QStringList texts;
    for (const TRecordingLogWriter::TLine& line : FRecorder.LinesOfType(_type))
      texts.append(line.Text);
    return texts;
  }
  // Every line as a log shows it ("#src" and "#dest" filled in).
  QStringList AllTexts() const {
    QStringList texts;
    for (const TRecordingLogWriter::TLine& line : FRecorder.Lines())
      texts.append(line.AsText);
    return texts;
  }
  // A line of the type that shows _part.
  bool HasLine(const QString& _part, TLogEventType _type) const {
    const auto lines = FRecorder.LinesOfType(_type);
    return std::any_of(lines.begin(), lines.end(), [&](const TRecordingLogWriter::TLine& _line) {
      return _line.AsText.contains(_part);
    });
  }
  int ErrorCount() const { return static_cast<int>(Texts(ltError).size()); }

private:
  TLogDispatcher FDispatcher;
  TRecordingLogWriter FRecorder;
  std::unique_ptr<TBackupSetOptions> FScript;
  std::unique_ptr<TCopyTask> FTask;
};
