#include "engine/gui/GuiFrontEnd.h"

#include "engine/core/TaskSharedSection.h"
#include "engine/tasks/ShowMsgTask.h"
#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/StringIds.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestEnv.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Answers every dialog at once and notes the thread it ran on.
class TAnsweringFrontEnd : public TGuiFrontEnd {
public:
  std::atomic<int> OffGuiThreadCalls{0};
  std::atomic<int> Calls{0};
  std::vector<QWidget*> AttentionAskedFor;

protected:
  bool DoInputQuery(const TInputQueryRequest&, QStringList& _values) override {
    Note();
    _values = QStringList{"typed"};
    return true;
  }
  bool DoBrowseForFolder(const TBrowseFolderRequest&, QString& _path) override {
    Note();
    _path = "/";
    return true;
  }
  bool DoBrowseForSaveFile(const TBrowseFileRequest&, QString& _fileName) override {
    Note();
    _fileName = "/tmp/x";
    return true;
  }
  TMessageButton DoShowMessage(const TMessageRequest&) override {
    Note();
    return TMessageButton::Yes;
  }
  void DoRequestAttention(QWidget* _window) override { AttentionAskedFor.push_back(_window); }

private:
  void Note() {
    ++Calls;
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
      ++OffGuiThreadCalls;
  }
};

using GuiFrontEndGuiTest = TGuiTest;

TEST_F(GuiFrontEndGuiTest, WorkerRequestsAreServedByTheEventLoop) {
  TAnsweringFrontEnd frontEnd;
  const TFrontEndScope installed(frontEnd);
  QEventLoop loop;
  QString expanded;
  QString error;
  bool ok = false;
  QString path;
  QString file;
  TMessageButton pressed = TMessageButton::Cancel;
  std::thread worker([&] {
    ok = ExpandVariables("<UserInput prompt=x>", AllVariableSet, expanded, error);
    frontEnd.BrowseForFolder({}, path);
    frontEnd.BrowseForSaveFile({}, file);
    pressed = frontEnd.ShowMessage({});
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QTimer::singleShot(TestEnv::ScaledMs(10000), &loop, &QEventLoop::quit); // never hang the suite
  loop.exec();
  worker.join();

  EXPECT_TRUE(ok) << error.toStdString();
  EXPECT_EQ(expanded, "typed");
  EXPECT_EQ(path, "/");
  EXPECT_EQ(file, "/tmp/x");
  EXPECT_EQ(pressed, TMessageButton::Yes);
  EXPECT_EQ(frontEnd.Calls, 4);
  EXPECT_EQ(frontEnd.OffGuiThreadCalls, 0);
}

TEST_F(GuiFrontEndGuiTest, WaitingGuiThreadServesRequests) {
  TAnsweringFrontEnd frontEnd;
  auto answer = std::async(std::launch::async, [&] {
    QStringList values;
    return frontEnd.InputQuery({}, values) ? values.value(0) : QString();
  });
  // A GUI thread blocked on a worker runs no event loop, but keeps serving hand-overs.
  const auto deadline =
      std::chrono::steady_clock::now() + TestEnv::Scaled(std::chrono::seconds(10));
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    frontEnd.ServePendingRequests();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "typed");
}

TEST_F(GuiFrontEndGuiTest, MessageAsksForAttentionWhileTheApplicationIsInactive) {
  TAnsweringFrontEnd frontEnd;
  QWidget window;
  TMessageRequest request;
  request.Owner = &window;
  request.Attention = true;
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  frontEnd.ShowMessage(request);
  EXPECT_EQ(frontEnd.AttentionAskedFor, std::vector<QWidget*>{&window});

  // Dialogs that do not ask for it (the user-input variables) never flash.
  frontEnd.AttentionAskedFor.clear();
  request.Attention = false;
  frontEnd.ShowMessage(request);
  EXPECT_TRUE(frontEnd.AttentionAskedFor.empty());

  // The user is looking at the application already.
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, TestEnv::ScaledMs(5000)));
  request.Attention = true;
  frontEnd.ShowMessage(request);
  EXPECT_TRUE(frontEnd.AttentionAskedFor.empty());
  EXPECT_EQ(frontEnd.Calls, 3);
}

// Swallows the first queued call that reaches the GUI thread. A worker's hand-over posts one
// only once its request is queued, so catching it proves the request waits, and swallowing it
// leaves the request unserved.
class TQueuedCallCatcher final : public QObject {
public:
  explicit TQueuedCallCatcher(QEventLoop& _loop) : FLoop(_loop) {}
  bool Caught = false;

protected:
  bool eventFilter(QObject* /*_watched*/, QEvent* _event) override {
    if (Caught || _event->type() != QEvent::MetaCall)
      return false;
    Caught = true;
    FLoop.quit();
    return true;
  }

private:
  QEventLoop& FLoop;
};

TEST_F(GuiFrontEndGuiTest, ClosingReleasesWaitingWorkers) {
  auto frontEnd = std::make_unique<TAnsweringFrontEnd>();
  // The worker gets the front end itself: it never reads the owner that the test resets.
  TAnsweringFrontEnd* const asked = frontEnd.get();
  QEventLoop loop;
  TQueuedCallCatcher catcher(loop);
  QCoreApplication::instance()->installEventFilter(&catcher);
  auto answer = std::async(std::launch::async, [asked] {
    QStringList values;
    // Without virtual dispatch: the worker reads nothing that the destruction writes (the
    // object's vptr) before the hand-over's own lock orders the two threads.
    return asked->TGuiFrontEnd::InputQuery({}, values);
  });
  QTimer::singleShot(TestEnv::ScaledMs(10000), &loop, &QEventLoop::quit); // never hang the suite
  loop.exec();
  QCoreApplication::instance()->removeEventFilter(&catcher);
  ASSERT_TRUE(catcher.Caught);
  EXPECT_EQ(asked->Calls, 0);
  frontEnd.reset(); // the request is queued and was never served
  ASSERT_EQ(answer.wait_for(TestEnv::Scaled(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

// A front end whose message box is a modal loop of the test's: it runs until the test ends it.
class TBoxFrontEnd final : public TGuiFrontEnd {
public:
  std::function<void()> WhileShown; // called on the GUI thread inside the box's loop
  std::atomic<int> Shown{0};

protected:
  TMessageButton DoShowMessage(const TMessageRequest&) override {
    ++Shown;
    QEventLoop box;
    QTimer::singleShot(0, &box, [this, &box] {
      if (WhileShown)
        WhileShown();
      box.quit();
    });
    box.exec();
    return TMessageButton::OK;
  }
};

// A show-message task stopped while its box is open: the task offered the stop for that time,
// it is released from the box at once (the box itself closes later), ends as stopped without a
// pressed button, and the box's late answer touches nothing of the task.
TEST_F(GuiFrontEndGuiTest, AStoppedTaskNoLongerWaitsForItsBox) {
  TBoxFrontEnd frontEnd;
  const TFrontEndScope installed(frontEnd);
  TRecordingLogWriter writer;
  TLogDispatcher dispatcher;
  dispatcher.InitializeAndRegisterWriter(&writer);
  TShowMsgTask task(nullptr, &dispatcher, nullptr, 0);
  task.Options().SetText(QStringLiteral("Go on?"));
  TaskSharedSection().ResetAll();
  TaskSharedSection().ResetTaskVariables();
  TaskSharedSection().SetCurrentTask(&task, 0);
  bool offered = false;
  bool stopped = false;
  bool released = false;
  std::future<TTaskExecuteResult> result;
  frontEnd.WhileShown = [&] {
    offered = TaskSharedSection().TerminateButtonEnabled();
    // As the runner stops the run: the terminate waits for the task, which waits for this box.
    auto terminate = std::async(std::launch::async, [&task] { return task.Terminate(); });
    const auto deadline = std::chrono::steady_clock::now() + TestEnv::Scaled(10s);
    while (terminate.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
      frontEnd.ServePendingRequests();
    stopped = terminate.wait_for(0s) == std::future_status::ready && terminate.get();
    released = result.wait_for(TestEnv::Scaled(10s)) == std::future_status::ready;
  };
  QEventLoop loop;
  result = std::async(std::launch::async, [&] {
    const TTaskExecuteResult executed = task.Execute();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    return executed;
  });
  QTimer::singleShot(TestEnv::ScaledMs(20000), &loop, &QEventLoop::quit); // never hang the suite
  loop.exec();
  TaskSharedSection().ConfirmTerminateBackup();
  dispatcher.UnregisterWriter(&writer);

  EXPECT_EQ(frontEnd.Shown, 1);
  EXPECT_TRUE(offered);
  EXPECT_TRUE(stopped);
  ASSERT_TRUE(released) << "the task still waited for the box";
  EXPECT_EQ(result.get(), resTerminatedByUser);
  EXPECT_TRUE(writer.Contains(LoadString(S_USER_TERMINATED_TASK)));
  EXPECT_FALSE(writer.ContainsPrefix(QStringLiteral("User pressed")));
  EXPECT_FALSE(TaskSharedSection().TerminateButtonEnabled());
}

// Once the program ends, no dialog shows any more: each counts as closed at once.
TEST_F(GuiFrontEndGuiTest, RefusedDialogsAnswerAtOnceWithoutShowing) {
  TAnsweringFrontEnd frontEnd;
  frontEnd.RefuseDialogs();
  auto answers = std::async(std::launch::async, [&] {
    QStringList values{QStringLiteral("kept")};
    QString path;
    QString file;
    const bool any = frontEnd.InputQuery({}, values) || frontEnd.BrowseForFolder({}, path) ||
                     frontEnd.BrowseForSaveFile({}, file);
    return std::make_pair(any, frontEnd.ShowMessage({}));
  });
  ASSERT_EQ(answers.wait_for(TestEnv::Scaled(10s)), std::future_status::ready);
  const auto [any, pressed] = answers.get();
  EXPECT_FALSE(any);
  EXPECT_EQ(pressed, TMessageButton::Cancel);
  EXPECT_EQ(frontEnd.Calls, 0);
}

TEST(FileDialogFilterTest, PairsBecomeQtFilters) {
  EXPECT_EQ(FileDialogFilter("*.zip|*.zip"), "*.zip (*.zip)");
  EXPECT_EQ(FileDialogFilter("Text|*.txt;*.log|All|*"), "Text (*.txt *.log);;All (*)");
}

} // namespace
