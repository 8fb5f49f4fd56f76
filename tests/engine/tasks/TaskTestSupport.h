#pragma once

// What the task-type tests share: a log writer that records every line, and a fixture that runs
// one task the way the task runner does (current task of the shared section, runner thread).

#include "engine/core/GenericTask.h"
#include "engine/core/TaskSharedSection.h"
#include "engine/variables/UserVariables.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "tests/common/PrintQString.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

struct TRecordedLine {
  TLogEventType Type;
  TLogEventPriority Priority;
  QString Text;
};

class TRecordingWriter : public TGenericLogWriter {
public:
  bool Write(const std::shared_ptr<TLogEvent>& _event) override {
    const std::lock_guard lock(FMutex);
    FLines.push_back({_event->EventType(), _event->Priority(), _event->Text()});
    return true;
  }
  std::vector<TRecordedLine> Lines() const {
    const std::lock_guard lock(FMutex);
    return FLines;
  }
  QStringList Texts() const {
    QStringList texts;
    for (const TRecordedLine& line : Lines())
      texts.append(line.Text);
    return texts;
  }
  QStringList TextsOfType(TLogEventType _type) const {
    QStringList texts;
    for (const TRecordedLine& line : Lines())
      if (line.Type == _type)
        texts.append(line.Text);
    return texts;
  }
  bool Contains(const QString& _text) const { return Texts().contains(_text); }
  void Clear() {
    const std::lock_guard lock(FMutex);
    FLines.clear();
  }

private:
  mutable std::mutex FMutex;
  std::vector<TRecordedLine> FLines;
};

class TaskTestBase : public ::testing::Test {
protected:
  void SetUp() override {
    FDispatcher.InitializeAndRegisterWriter(&FWriter);
    UserVariableList().Clear();
    TaskSharedSection().ResetAll();
  }
  void TearDown() override {
    TaskSharedSection().ConfirmTerminateBackup();
    FDispatcher.UnregisterWriter(&FWriter);
  }

  // Starts the task on a runner thread as the current task of the run.
  static std::future<TTaskExecuteResult> RunAsync(TGenericTask& _task) {
    TaskSharedSection().ResetTaskVariables();
    TaskSharedSection().SetCurrentTask(&_task, 0);
    return std::async(std::launch::async, [&_task] { return _task.Execute(); });
  }
  static TTaskExecuteResult Run(TGenericTask& _task) { return RunAsync(_task).get(); }

  TRecordingWriter FWriter;
  TLogDispatcher FDispatcher;
};
