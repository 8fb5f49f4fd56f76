#pragma once

#include "engine/core/FrontEnd.h"

#include <QObject>

class QWidget;

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Runs work on the GUI thread for callers on other threads, which block until it is done. The
// work is posted to the GUI thread's event loop; a GUI thread that blocks waiting for a worker
// must call ServePending in its wait loop, so the two never deadlock. Closing releases every
// caller whose work has not started (it counts as not done) and refuses new work; abandoning
// releases every caller, also one whose work is running (the work goes on to its end, so it must
// own whatever it touches). Destruction closes and waits until every released caller has left.
class TGuiThreadHandOver {
public:
  // Must be created while a QCoreApplication exists; its thread is the GUI thread.
  TGuiThreadHandOver();
  ~TGuiThreadHandOver();
  TGuiThreadHandOver(const TGuiThreadHandOver&) = delete;
  TGuiThreadHandOver& operator=(const TGuiThreadHandOver&) = delete;

  bool OnGuiThread() const;
  // Runs _work on the GUI thread (at once when called there); false when its caller was
  // released before it was done (closed, abandoned).
  bool Run(std::function<void()> _work);
  // Runs every queued work item; call on the GUI thread.
  void ServePending();
  void Close();
  void Abandon();

private:
  struct TItem {
    std::function<void()> Work;
    enum { Queued, Running, Done, Dropped } State = Queued;
  };

  QObject FReceiver; // lives on the GUI thread
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::shared_ptr<TItem>> FQueue;
  std::vector<std::shared_ptr<TItem>> FRunning; // innermost last
  int FWaiters = 0;
  bool FClosed = false;
};

// The front end of the GUI programs: the engine's dialogs on the GUI thread. Create it on the GUI
// thread after the QApplication. While a run's worker waits for an answer, the run can be
// stopped: the current task offers Terminate for that time, and the stop releases the worker
// (CancelDialogs).
class TGuiFrontEnd : public TFrontEnd {
public:
  TGuiFrontEnd();
  ~TGuiFrontEnd() override;

  bool IsConsole() const override { return false; }
  bool InputQuery(const TInputQueryRequest& _request, QStringList& _values) override;
  bool BrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) override;
  bool BrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) override;
  TMessageButton ShowMessage(const TMessageRequest& _request) override;

  // For a GUI thread that waits for a worker: serves the worker's pending dialogs.
  void ServePendingRequests() override { FHandOver.ServePending(); }
  // The worker no longer waits for the dialogs it asked for: they count as closed for it. A
  // dialog still on the screen stays until the program closes it.
  void CancelDialogs() override { FHandOver.Abandon(); }
  // For a program that is ending: from now on every dialog counts as closed at once, without
  // showing, and the ones asked for but not shown yet are dropped. Call on the GUI thread.
  void RefuseDialogs() { FHandOver.Close(); }

protected:
  // The dialogs themselves, always called on the GUI thread.
  virtual bool DoInputQuery(const TInputQueryRequest& _request, QStringList& _values);
  virtual bool DoBrowseForFolder(const TBrowseFolderRequest& _request, QString& _path);
  virtual bool DoBrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName);
  virtual TMessageButton DoShowMessage(const TMessageRequest& _request);
  // Asks for the user's attention to _window (may be null): its task bar entry flashes.
  virtual void DoRequestAttention(QWidget* _window);

private:
  TGuiThreadHandOver FHandOver;
};

// The save-file dialog's filter for a "description|mask|..." text.
QString FileDialogFilter(const QString& _filter);
