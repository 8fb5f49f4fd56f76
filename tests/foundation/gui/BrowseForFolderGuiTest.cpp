/*
 * Drives the folder browser dialog. It checks which selections enable OK relative to a root, and
 * how BrowseForFolderFromPath and BrowseForFolder preset and hand back a path. It also checks that
 * a call from a worker thread is carried out on the GUI thread. Each test builds a fresh tree: a
 * root holding a/b, .hidden and file.txt, with an outside folder beside it. User installs a hook
 * that acts as the user in each dialog opened afterwards.
 */
#include "foundation/gui/BrowseForFolder.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

class BrowseForFolderGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    const QString base = TestEnv::MakeTempDir();
    FRoot = base + QStringLiteral("/root");
    FOutside = base + QStringLiteral("/outside");
    QDir().mkpath(FRoot + QStringLiteral("/a/b"));
    QDir().mkpath(FRoot + QStringLiteral("/.hidden"));
    QDir().mkpath(FOutside);
    TestEnv::WriteFile(FRoot + QStringLiteral("/file.txt"), "x");
  }
  // Plays the user in every dialog from now on.
  void User(BrowseForFolderTesting::TDialogHook _hook) { FHook.emplace(std::move(_hook)); }

  QString FRoot;
  QString FOutside;
  // Kept in an optional so that a later User call replaces the hook: emplace destroys the previous
  // scope before building the new one.
  std::optional<BrowseForFolderTesting::TDialogHookScope> FHook;
};

TEST_F(BrowseForFolderGuiTest, OkOnlyOnExistingFoldersInsideTheRoot) {
  // The root is passed with a trailing slash, yet Root() is expected without it.
  TBrowseForFolderDialog dialog(nullptr, QStringLiteral("Pick"), FRoot + QStringLiteral("/"));
  EXPECT_EQ(dialog.Root(), FRoot);
  EXPECT_FALSE(dialog.IsOkEnabled()); // nothing selected yet

  // A hidden folder and a trailing slash are accepted. A missing path, a file, the outside folder,
  // a ".." path leaving the root and a sibling that only shares the root's name prefix are
  // refused.
  const std::vector<std::pair<QString, bool>> cases = {
      {FRoot + QStringLiteral("/a"), true},
      {FRoot + QStringLiteral("/a/b/"), true},
      {FRoot, true},
      {FRoot + QStringLiteral("/.hidden"), true},
      {FRoot + QStringLiteral("/missing"), false},
      {FRoot + QStringLiteral("/file.txt"), false},
      {FOutside, false},
      {FRoot + QStringLiteral("/../outside"), false},
      {FRoot + QStringLiteral("x"), false}, // a sibling whose name starts like the root
  };
  for (const auto& [path, enabled] : cases) {
    dialog.SelectPath(path);
    EXPECT_EQ(dialog.IsOkEnabled(), enabled) << path.toStdString();
  }

  // Once the dialog is shown, OK on a disabled selection leaves it open, and OK on a valid one
  // accepts and hides it.
  dialog.show();
  dialog.SelectPath(FRoot + QStringLiteral("/missing"));
  dialog.ClickOk();
  EXPECT_TRUE(dialog.isVisible());
  dialog.SelectPath(FRoot + QStringLiteral("/a"));
  EXPECT_EQ(dialog.SelectedPath(), FRoot + QStringLiteral("/a"));
  dialog.ClickOk();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(BrowseForFolderGuiTest, PresetPathAndResult) {
  QString seenAtStart;
  // The hook records what the dialog shows first, which proves the passed path is preset before
  // the user acts.
  User([&](TBrowseForFolderDialog& _dialog) {
    seenAtStart = _dialog.SelectedPath();
    _dialog.SelectPath(FRoot + QStringLiteral("/a"));
    _dialog.ClickOk();
  });
  QString path = FRoot + QStringLiteral("/a/b");
  EXPECT_TRUE(BrowseForFolderFromPath(nullptr, path, QStringLiteral("Pick"), FRoot));
  EXPECT_EQ(seenAtStart, FRoot + QStringLiteral("/a/b"));
  EXPECT_EQ(path, FRoot + QStringLiteral("/a"));

  // OK on a folder outside the root does nothing; a dialog left open is cancelled.
  User([&](TBrowseForFolderDialog& _dialog) {
    _dialog.SelectPath(FOutside);
    _dialog.ClickOk();
  });
  path = FRoot;
  // The call returns false and empties path, even though path held a valid folder on entry.
  EXPECT_FALSE(BrowseForFolderFromPath(nullptr, path, QString(), FRoot));
  EXPECT_TRUE(path.isEmpty());

  // Without a root the whole tree is open.
  User([](TBrowseForFolderDialog& _dialog) { _dialog.ClickOk(); });
  path = FOutside;
  // With no root, the preset FOutside is selected from the start, so OK alone returns it.
  EXPECT_TRUE(BrowseForFolder(nullptr, path, QString()));
  EXPECT_EQ(path, FOutside);
}

TEST_F(BrowseForFolderGuiTest, WorkerThreadIsServedByTheGuiThread) {
  std::atomic<bool> onGuiThread{false};
  // The hook records whether it ran on the application's thread while the call came from the
  // worker.
  User([&](TBrowseForFolderDialog& _dialog) {
    onGuiThread = QThread::currentThread() == qApp->thread();
    _dialog.SelectPath(FRoot + QStringLiteral("/a/b"));
    _dialog.ClickOk();
  });

  std::atomic<bool> done{false};
  bool result = false;
  QString path;
  std::thread worker([&] {
    result = BrowseForFolderFromPath(nullptr, path, QStringLiteral("Pick"), FRoot);
    done = true;
  });
  const auto deadline =
      std::chrono::steady_clock::now() + TestEnv::Scaled(std::chrono::seconds(30));
  // Pumps events in 20 ms slices until the worker finishes or the deadline passes; the worker's
  // request can only be served while this thread processes events.
  while (!done && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(done) << "the hand-over was not served";
  worker.join();
  EXPECT_TRUE(onGuiThread);
  EXPECT_TRUE(result);
  EXPECT_EQ(path, FRoot + QStringLiteral("/a/b"));
}

} // namespace
