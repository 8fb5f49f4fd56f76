#pragma once

// What the language editor's window asks of the user besides message boxes and the language
// selection dialog: a file to open or save, a folder, a line of text. The desktop's dialogs
// by default; tests install their own answers.

#include "foundation/runtime/SeamScope.h"

#include <QString>

class QWidget;

struct TTranslexFileRequest {
  QString Filter;           // "Project file (*.tlx)"
  QString DefaultExtension; // without the full stop
  QString Folder;           // where the dialog starts
  QString FileName;         // offered name (save dialogs)
};

class TTranslexDialogs {
public:
  virtual ~TTranslexDialogs() = default;
  // Each gives false when the user cancels, leaving the value as it was.
  virtual bool OpenFile(QWidget* _owner, const TTranslexFileRequest& _request,
                        QString& _fileName) = 0;
  // Asks before an existing file is overwritten.
  virtual bool SaveFile(QWidget* _owner, const TTranslexFileRequest& _request,
                        QString& _fileName) = 0;
  // An existing folder; _text explains what the folder is for; new folders can be made.
  virtual bool SelectFolder(QWidget* _owner, const QString& _text, QString& _folder) = 0;
  virtual bool InputQuery(QWidget* _owner, const QString& _caption, const QString& _prompt,
                          QString& _value) = 0;
};

TTranslexDialogs& TranslexDialogs();

// Installs other dialogs while it lives (tests).
class TTranslexDialogsScope final : public TSeamScope<TTranslexDialogs*> {
public:
  explicit TTranslexDialogsScope(TTranslexDialogs& _dialogs);
};
