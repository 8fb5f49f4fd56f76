#pragma once

// A copy task with script options, a dispatcher and a recorder of its log lines, run the way the
// runner runs it (shared section reset, Execute, end of run); and the scene the end-to-end tests
// share: that task between two fresh folders at a fixed time.

#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSetOptions.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogEvent.h"
#include "foundation/LogWriter.h"
#include "foundation/StringIds.h"
#include "tests/common/ManualClock.h"
#include "tests/common/PrintQString.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestEnv.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// Runs an action on the walk's thread when the task first logs a line that starts with a text:
// the moment to change the file system under a running task.
class TOnLineWriter final : public TGenericLogWriter {
public:
  TOnLineWriter(QString _prefix, std::function<void()> _action)
      : FPrefix(std::move(_prefix)), FAction(std::move(_action)) {}
  bool Write(const std::shared_ptr<TLogEvent>& _event) override {
    if (FAction && _event->Text().startsWith(FPrefix))
      std::exchange(FAction, nullptr)();
    return true;
  }

private:
  QString FPrefix;
  std::function<void()> FAction;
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
  // The run's dispatcher, for a test's own writer of the task's lines.
  TLogDispatcher& Dispatcher() { return FDispatcher; }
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
  std::vector<TRecordingLogWriter::TLine> Lines() const { return FRecorder.Lines(); }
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

namespace CopySceneTimes {
inline const QDateTime cNow(QDate(2024, 3, 5), QTime(14, 7, 9)); // local time
inline const QDateTime cOld = cNow.addDays(-30);
} // namespace CopySceneTimes

// The copy task reading a fresh source folder, a fresh destination folder beside it, and a
// manual clock at CopySceneTimes::cNow. The destination is not set: archive scenes name files.
class TCopyScene : public ::testing::Test {
protected:
  void SetUp() override {
    FSource = TestEnv::MakeTempDir(QStringLiteral("src"));
    FDest = TestEnv::MakeTempDir(QStringLiteral("dst"));
    Source().SetSourceDirsVar(FSource);
  }

  void AdvanceClock(int _seconds) {
    FNow = FNow.addSecs(_seconds);
    FClock->SetNow(FNow);
  }
  TCopySourceOptions& Source(int _index = 0) { return FHarness.Source(_index); }
  TCopyDestOptions& Dest() { return FHarness.Task().DestOptions(); }
  TTaskExecuteResult Run() { return FHarness.Run(); }
  // A run that is paused when the task logs the first line that starts with _atLine (by default
  // the one that starts the copy of a source) and then terminated: the pause is held at the next
  // step of a file's copy, which the terminate cancels. The pause is asked for on the walk's
  // thread as it logs the line, so no load on the machine lets the run end before it; the
  // terminate comes from another thread once the pause is held, as a user's does.
  TTaskExecuteResult RunAndTerminateWhenCopying(const QString& _atLine = {}) {
    TCopyTask& task = FHarness.Task();
    std::promise<bool> pauseAsked;
    std::atomic<bool> lineSeen{false};
    TOnLineWriter pause(
        _atLine.isEmpty() ? LoadString(S_PROCESSING_SOURCE).section(u'%', 0, 0) : _atLine, [&] {
          lineSeen = true;
          pauseAsked.set_value(TaskSharedSection().SignalPause(&task));
        });
    FHarness.Dispatcher().InitializeAndRegisterWriter(&pause);
    std::thread controller([&task, asked = pauseAsked.get_future()]() mutable {
      if (asked.get() && TaskSharedSection().WaitForPauseConfirmation())
        task.Terminate();
    });
    const TTaskExecuteResult result = Run();
    FHarness.Dispatcher().UnregisterWriter(&pause);
    if (!lineSeen)
      pauseAsked.set_value(false);
    controller.join();
    return result;
  }
  // The counters of the last run: done, to do, new, updated, deleted, failed.
  ::testing::AssertionResult Counted(int _done, int _total, int _new, int _updated, int _deleted,
                                     int _failed) {
    TCopyStatistics s;
    FHarness.Task().GetCopyStatistics(s);
    if (s.FilesSuccessfullyProcessed == _done && s.FilesToProcess == _total && s.FilesNew == _new &&
        s.FilesUpdated == _updated && s.FilesDeleted == _deleted && s.FilesFailed == _failed)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "counted " << s.FilesSuccessfullyProcessed << " of " << s.FilesToProcess << ", "
           << s.FilesNew << " new, " << s.FilesUpdated << " updated, " << s.FilesDeleted
           << " deleted, " << s.FilesFailed << " failed\n"
           << Log();
  }
  std::string Log() const { return FHarness.AllTexts().join(u'\n').toStdString(); }

  QDateTime FNow = CopySceneTimes::cNow;
  std::shared_ptr<TManualClock> FClock = std::make_shared<TManualClock>(CopySceneTimes::cNow);
  TClockScope FClockScope{FClock};
  TCopyTaskHarness FHarness;
  QString FSource;
  QString FDest;
};
