#include "engine/gui/GuiFrontEnd.h"

#include "engine/variables/Variables.h"
#include "tests/common/GuiTestApp.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

// Answers every dialog at once and notes the thread it ran on.
class TAnsweringFrontEnd : public TGuiFrontEnd {
public:
  std::atomic<int> OffGuiThreadCalls{0};
  std::atomic<int> Calls{0};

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
  QTimer::singleShot(10000, &loop, &QEventLoop::quit); // never hang the suite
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    frontEnd.ServePendingRequests();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "typed");
}

TEST_F(GuiFrontEndGuiTest, ClosingReleasesWaitingWorkers) {
  auto frontEnd = std::make_unique<TAnsweringFrontEnd>();
  std::atomic<bool> started{false};
  auto answer = std::async(std::launch::async, [&] {
    started = true;
    QStringList values;
    return frontEnd->InputQuery({}, values);
  });
  while (!started)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the request queue up
  frontEnd.reset();                                           // without serving it
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

TEST(FileDialogFilterTest, PairsBecomeQtFilters) {
  EXPECT_EQ(FileDialogFilter("*.zip|*.zip"), "*.zip (*.zip)");
  EXPECT_EQ(FileDialogFilter("Text|*.txt;*.log|All|*"), "Text (*.txt *.log);;All (*)");
}

} // namespace
