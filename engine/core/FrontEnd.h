#pragma once

// The engine reaches the user and the program through one front end that the program installs at
// start: the GUI runner and the editor install the dialog front end (engine/gui), the console
// runner the console front end, tests a scripted fake. Its methods may be called from the worker
// thread of a run; an implementation that shows dialogs hands them to the GUI thread and blocks
// the caller until they are closed.

#include "foundation/runtime/SeamScope.h"

#include <QFlags>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;
class TGenericLogWriter;
class TLogBuffer;

// Kinds and buttons of the message box of the show-message task.
enum class TMessageKind : uint8_t { Warning, Error, Information, Confirmation, Custom };

enum class TMessageButton : uint16_t {
  Yes = 0x001,
  No = 0x002,
  OK = 0x004,
  Cancel = 0x008,
  Abort = 0x010,
  Retry = 0x020,
  Ignore = 0x040,
  All = 0x080,
  NoToAll = 0x100,
  YesToAll = 0x200,
  Help = 0x400,
  Close = 0x800,
};
Q_DECLARE_FLAGS(TMessageButtons, TMessageButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMessageButtons)

struct TMessageRequest {
  QObject* Owner = nullptr;
  QString Text;
  TMessageKind Kind = TMessageKind::Custom;
  TMessageButtons Buttons = TMessageButton::OK;
  QString Caption; // empty: the application's title
  // Asks for the user's attention (the task bar entry flashes) when the application is not the
  // active one: a run waits for the answer.
  bool Attention = false;
};

// Called on the GUI thread when the user presses OK in an input dialog; false keeps the dialog
// open (the callback tells the user why).
using TInputCloseQuery = std::function<bool(const QStringList& _values)>;

// The multi-field input dialog: one edit field per prompt. A prompt that begins with
// InputPromptMask asks for a masked field (the character is not shown).
inline constexpr QChar InputPromptMask = QChar(0x1F);

struct TInputQueryRequest {
  QObject* Owner = nullptr;
  QString Caption;
  QStringList Prompts;
  TInputCloseQuery CloseQuery; // may be empty
};

struct TBrowseFolderRequest {
  QObject* Owner = nullptr;
  QString Title;
  QString Root; // top of the tree; empty: the whole file system
};

struct TBrowseFileRequest {
  QObject* Owner = nullptr;
  QString Title;
  QString InitialDir;
  QString FileName;
  // Pairs "description|mask|description|mask..."; empty: every file.
  QString Filter;
  bool OverwritePrompt = false;
};

class TFrontEnd {
public:
  virtual ~TFrontEnd() = default;

  // A console program cannot ask the user anything while a script runs.
  virtual bool IsConsole() const = 0;

  // Shows the input dialog with _values as the initial field contents; true with the fields'
  // contents on OK, false on Cancel.
  virtual bool InputQuery(const TInputQueryRequest& _request, QStringList& _values) = 0;
  // The folder dialog; true with the chosen folder, false when nothing was chosen.
  virtual bool BrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) = 0;
  // The save-file dialog; true with the chosen file name, false on Cancel.
  virtual bool BrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) = 0;
  // The message box; the button pressed, Cancel when the box was closed without one.
  virtual TMessageButton ShowMessage(const TMessageRequest& _request) = 0;

  // The program's own log writer for one run, created on the thread that starts the run; null
  // for none. By default the memory writer over the GUI's log buffer, when one is given.
  virtual std::unique_ptr<TGenericLogWriter> CreateLogWriter(TLogBuffer* _logBuffer);
  // Serves the dialogs that workers handed to this thread. Called by a controlling thread while
  // it waits for a worker, so a dialog the worker waits for never deadlocks against it.
  virtual void ServePendingRequests() {}
  // A task that was stopped no longer waits for the answers it asked for: every dialog a worker
  // waits on counts as closed for it (returns as when closed without an answer). Called on the
  // controlling thread once a terminate was accepted.
  virtual void CancelDialogs() {}
};

// The installed front end; without one, a console front end, so an engine without a program
// never waits for a user.
TFrontEnd& FrontEnd();

// Installs a program's or a test's front end while it lives (not owned; it must outlive every
// run started meanwhile).
class TFrontEndScope final : public TSeamScope<TFrontEnd*> {
public:
  explicit TFrontEndScope(TFrontEnd& _frontEnd);
};
