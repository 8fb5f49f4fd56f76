#pragma once

// The registry task: creates or changes one value, exports a key with all its sub-keys to a
// ".reg" file, or deletes a value or a whole key, in the registry store (platform/RegistryStore).

#include "engine/core/GenericTask.h"
#include "engine/tasks/RegistryTaskOptions.h"
#include "foundation/runtime/Exception.h"
#include "platform/RegistryStore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Every failure of the task.
ZT_DECLARE_EXCEPTION(ERegistryTask, Exception);

class TRegistryTask final : public TGenericTask {
public:
  TRegistryTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TRegistryTaskOptions& Options() { return FUserOptions; }
  const TRegistryTaskOptions& Options() const { return FUserOptions; }
  // Problems the last export reported.
  int ExporterErrorCount() const { return FExporterErrorCount; }

  // The checks of the options; each raises ERegistryTask.
  // The root (a full root name followed by "\" or the end, any letter case) and the path below
  // it, which must name more than the root itself.
  static void SeparateAndValidateRootKeyAndKey(const QString& _userKey, HKEY& _rootKey,
                                               QString& _keyPart);
  void GetAndValidateKeys(HKEY& _rootKey, QString& _key) const;
  // "RegFile" trimmed, not expanded; it must name a folder too.
  void GetAndValidateFileName(QString& _fileName) const;
  // "Value" trimmed and expanded; it must not end up empty.
  void GetAndValidateValueName(QString& _valueName) const;
  // "Data" expanded; may be empty.
  void GetAndValidateDataAsString(QString& _data) const;
  // Pairs of hexadecimal digits without separators, either case; empty gives no bytes.
  static void GetAndValidateDataAsBinary(const QString& _data, QByteArray& _bytes);

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaRegistry; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  void EditValue();
  TTaskExecuteResult Export();
  void Delete();

  TRegistryTaskOptions FUserOptions;
  int FExporterErrorCount = 0;
};
