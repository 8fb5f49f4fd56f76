/*
 * Answers every dialog request with a refusal: each query, folder or file browse returns false,
 * and each message returns Cancel.
 */
#include "engine/core/ConsoleFrontEnd.h"

bool TConsoleFrontEnd::InputQuery(const TInputQueryRequest&, QStringList&) {
  return false;
}

bool TConsoleFrontEnd::BrowseForFolder(const TBrowseFolderRequest&, QString&) {
  return false;
}

bool TConsoleFrontEnd::BrowseForSaveFile(const TBrowseFileRequest&, QString&) {
  return false;
}

TMessageButton TConsoleFrontEnd::ShowMessage(const TMessageRequest&) {
  return TMessageButton::Cancel;
}
