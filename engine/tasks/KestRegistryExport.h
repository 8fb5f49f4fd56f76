#pragma once

// Writes a registry key, with its values and (by default) all its sub-keys, to a ".reg" file in
// the interchange format "Windows Registry Editor Version 5.00": UTF-16 LE with byte-order mark,
// CR LF line ends, keys depth first, binary data in upper-case hexadecimal wrapped at 76
// characters. Problems with single keys or values are reported through OnError and counted; the
// walk goes on with the next item. A key or value whose name holds a line break, which the
// format cannot carry, is such a problem: it is left out (a key with everything below it).

#include "foundation/TextFileWriters.h"
#include "platform/RegistryStore.h"

#include <QString>

#include <functional>

using TRegistryExporterErrorEvent = std::function<void(const QString& _errorMsg)>;

class TRegistryExporter final {
public:
  TRegistryExporter();
  // Closes the file quietly; CloseOutputFile reports a failed final write.
  ~TRegistryExporter();
  TRegistryExporter(const TRegistryExporter&) = delete;
  TRegistryExporter& operator=(const TRegistryExporter&) = delete;

  bool SaveSubkeys() const { return FSaveSubkeys; }
  void SetSaveSubkeys(bool _value) { FSaveSubkeys = _value; }
  // The path below the root, without the root's name; empty for the root itself.
  const QString& Key() const { return FKey; }
  void SetKey(const QString& _value) { FKey = _value; }
  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY _value) { FRootKey = _value; }
  // Problems reported since SetOutputFile.
  int ErrorCount() const { return FErrorCount; }
  const TRegistryExporterErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TRegistryExporterErrorEvent _value) { FOnError = std::move(_value); }

  // Creates (or empties) the file and writes the header; raises ETextFileWriter when it cannot.
  void SetOutputFile(const QString& _regFileName);
  // Exports Key of RootKey. Raises Exception, before anything is written, for a root that is
  // not one of the predefined seven. A failed write ends the walk and is reported as a problem.
  void Process();
  // Writes what is cached and closes the file; raises ETextFileWriter when that write fails.
  void CloseOutputFile();

private:
  void ReportError(const QString& _message);
  void ExportKey(const QString& _rootName, const QString& _path);
  // The line (or lines) of one value of the key open in currentKey.
  void ExportValue(const QString& _fullName, uint32_t _index);
  void WriteHexValue(const QString& _namePart, const QString& _prefix, const QByteArray& _data);

  HKEY currentKey = HKEY_NONE;
  bool FSaveSubkeys = true;
  KestFileWriter::TTextFileWriter FileWriter;
  QString FKey;
  HKEY FRootKey = HKEY_CURRENT_USER;
  int FErrorCount = 0;
  TRegistryExporterErrorEvent FOnError;
};

// Exports _key of _rootKey into _fileName: creates an exporter, writes the file and closes it.
// Every problem, a failed final write included, goes to _onError and is counted in
// _errorCount (0 when the file could not be created: then ETextFileWriter is raised).
void ExportRegistryKey(HKEY _rootKey, const QString& _key, const QString& _fileName,
                       const TRegistryExporterErrorEvent& _onError, int& _errorCount,
                       bool _saveSubkeys = true);

// The name part of a value line: "@" for the default value, else the name in double quotes with
// "\" doubled and '"' escaped.
QString RegExportNamePart(const QString& _valueName);
