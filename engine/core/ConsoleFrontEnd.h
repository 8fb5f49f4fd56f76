#pragma once

#include "engine/core/FrontEnd.h"

// The front end of the console runner: there is no one to answer a dialog while the script runs,
// so every dialog is refused (the interactive variables fail with "not allowed in console mode").
class TConsoleFrontEnd : public TFrontEnd {
public:
  bool IsConsole() const override { return true; }
  bool InputQuery(const TInputQueryRequest& _request, QStringList& _values) override;
  bool BrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) override;
  bool BrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) override;
  TMessageButton ShowMessage(const TMessageRequest& _request) override;
};
