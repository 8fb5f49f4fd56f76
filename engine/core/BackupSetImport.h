#pragma once

// The import of the predecessor product's script files (INI files whose [General] FileType is
// "ZTS"): their options, backup items and programs become script options, copy tasks, process
// tasks and an If block, with the old %TOKEN% variables rewritten as variable references. Such a
// file is only read; the script is saved in the current format.

#include <QString>

class TBackupSet;
class TMemIniFile;

class TBackupSetImport final {
public:
  // Fills _set, which the caller has emptied, from _ini. Raises Exception when a task the file
  // needs cannot be made.
  static void Import(TBackupSet& _set, TMemIniFile& _ini, const QString& _fileName);
};

// Every old token replaced, ignoring case, by the current variable reference(s).
QString ConvertOldVariables(const QString& _text);
