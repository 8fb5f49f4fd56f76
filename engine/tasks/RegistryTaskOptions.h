#pragma once

// The options of the registry task: what to do (edit a value, export a key, delete a value or a
// key), the key, the export file, the value name, the data and its type.

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>
#include <optional>

// Script files store the ordinals.
enum TRegistryTaskAction : uint8_t { reaEdit, reaExport, reaDelete };
enum TRegistryTaskDataType : uint8_t { rdtString, rdtDWord, rdtBinary };

class TRegistryTaskOptions final : public TGenericTaskOptions {
public:
  TRegistryTaskOptions(TGenericTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  // A stored number that names no action (a hand-edited file) gives nothing: the task refuses to
  // guess what it should do.
  std::optional<TRegistryTaskAction> Action() const;
  void SetAction(TRegistryTaskAction _value);
  QString Key() const;
  void SetKey(const QString& _value);
  QString FileName() const;
  void SetFileName(const QString& _value);
  QString ValueName() const;
  void SetValueName(const QString& _value);
  QString Data() const;
  void SetData(const QString& _value);
  // As Action: nothing for a number that names no type.
  std::optional<TRegistryTaskDataType> DataType() const;
  void SetDataType(TRegistryTaskDataType _value);

private:
  TOptionRef<TIntegerOption> FAction;
  TOptionRef<TStringOption> FKey;
  TOptionRef<TStringOption> FFileName;
  TOptionRef<TStringOption> FValueName;
  TOptionRef<TStringOption> FData;
  TOptionRef<TIntegerOption> FDataType;
};
