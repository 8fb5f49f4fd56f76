#pragma once

// A copy task with script options, a dispatcher and a recorder of its log lines, run the way the
// runner runs it (shared section reset, Execute, end of run).

#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSetOptions.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "tests/common/PrintQString.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

struct TRecordedLine {
  TLogEventType Type;
  TLogEventPriority Priority;
  QString Text; // as shown: "#src" and "#dest" filled in
};

class TCopyLineRecorder final : public TGenericLogWriter {
public:
  bool Write(const std::shared_ptr<TLogEvent>& _event) override {
    const std::lock_guard lock(FMutex);
    FLines.push_back({_event->EventType(), _event->Priority(), _event->DisplayText()});
    return true;
  }
  std::vector<TRecordedLine> Lines() const {
    const std::lock_guard lock(FMutex);
    return FLines;
  }
  void Clear() {
    const std::lock_guard lock(FMutex);
    FLines.clear();
  }

private:
  mutable std::mutex FMutex;
  std::vector<TRecordedLine> FLines;
};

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

  std::vector<TRecordedLine> Lines() const { return FRecorder.Lines(); }
  // The shown texts of the lines of a type (every line for ltInfo... see AllTexts).
  QStringList Texts(TLogEventType _type) const {
    QStringList texts;
    for (const TRecordedLine& line : FRecorder.Lines())
      if (line.Type == _type)
        texts.append(line.Text);
    return texts;
  }
  QStringList AllTexts() const {
    QStringList texts;
    for (const TRecordedLine& line : FRecorder.Lines())
      texts.append(line.Text);
    return texts;
  }
  bool HasLine(const QString& _part, TLogEventType _type) const {
    const QStringList texts = Texts(_type);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString& _text) { return _text.contains(_part); });
  }
  int ErrorCount() const { return static_cast<int>(Texts(ltError).size()); }

private:
  TLogDispatcher FDispatcher;
  TCopyLineRecorder FRecorder;
  std::unique_ptr<TBackupSetOptions> FScript;
  std::unique_ptr<TCopyTask> FTask;
};
