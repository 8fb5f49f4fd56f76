/*
 * Declares the registry task's options as one table group and wraps each in a typed getter and
 * setter. The constructor binds each member to its option under its script name: "Action", "Key",
 * "RegFile", "Value", "Data" or "DataType". The string getters return the stored text untrimmed
 * and unexpanded; trimming and expansion are left to the task.
 */
#include "engine/tasks/RegistryTaskOptions.h"

#include "foundation/OptionTable.h"
#include "foundation/StringIds.h"

#include <utility>

TRegistryTaskOptions::TRegistryTaskOptions(TGenericTaskOptions* _parentOptions,
                                           TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  using C = TRegistryTaskOptions;
  using Def = TOptionDef<C>;
  // Static, so every instance of the class shares one holder for the table definition built by the
  // lambda.
  static TOptionTables<C> tables;
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        return {{"Registry",
                 S_GROUP_REGISTRY,
                 46,
                 false,
                 true,
                 {
                     Def(&C::FAction, "Action", S_OPT_ACTION, 0, int32_t{reaEdit})
                         .WithValues({ValueText(reaEdit, "edit", S_OPT_REG_ACTION_EDIT),
                                      ValueText(reaExport, "export", S_OPT_REG_ACTION_EXPORT),
                                      ValueText(reaDelete, "delete", S_OPT_REG_ACTION_DELETE)}),
                     Def(&C::FKey, "Key", S_OPT_REG_KEY, S_OPT_REG_KEY_HELP, QString())
                         .WithFlags({flShowEditButton, flValueRequired}),
                     Def(&C::FFileName, "RegFile", S_OPT_REG_FILE, S_OPT_REG_FILE_HELP, QString())
                         .WithFlags({flShowEditButton, flPathEllipsis}),
                     Def(&C::FValueName, "Value", S_OPT_REG_VALUE_NAME, S_OPT_REG_VALUE_NAME_HELP,
                         QString())
                         .WithFlags({flShowEditButton}),
                     Def(&C::FData, "Data", S_OPT_REG_DATA, S_OPT_REG_DATA_HELP, QString())
                         .WithFlags({flShowEditButton}),
                     Def(&C::FDataType, "DataType", S_OPT_REG_DATA_TYPE, 0, int32_t{rdtString})
                         .WithValues({ValueLiteral(rdtString, "string", "STRING"),
                                      ValueLiteral(rdtDWord, "dword", "DWORD"),
                                      ValueLiteral(rdtBinary, "binary", "BINARY")}),
                 }}};
      }));
}

std::optional<TRegistryTaskAction> TRegistryTaskOptions::Action() const {
  // Gives nothing, instead of a default, for a stored number that no value string offers.
  // DoExecute reports that as an invalid action.
  return OfferedEnumValue<TRegistryTaskAction>(*FAction);
}
void TRegistryTaskOptions::SetAction(TRegistryTaskAction _value) {
  // The enum's ordinal is what gets stored.
  FAction->SetValue(_value);
}
QString TRegistryTaskOptions::Key() const {
  return FKey->Value();
}
void TRegistryTaskOptions::SetKey(const QString& _value) {
  FKey->SetValue(_value);
}
QString TRegistryTaskOptions::FileName() const {
  return FFileName->Value();
}
void TRegistryTaskOptions::SetFileName(const QString& _value) {
  FFileName->SetValue(_value);
}
QString TRegistryTaskOptions::ValueName() const {
  return FValueName->Value();
}
void TRegistryTaskOptions::SetValueName(const QString& _value) {
  FValueName->SetValue(_value);
}
QString TRegistryTaskOptions::Data() const {
  return FData->Value();
}
void TRegistryTaskOptions::SetData(const QString& _value) {
  FData->SetValue(_value);
}
std::optional<TRegistryTaskDataType> TRegistryTaskOptions::DataType() const {
  // As with Action, EditValue refuses to write when the type is unknown.
  return OfferedEnumValue<TRegistryTaskDataType>(*FDataType);
}
void TRegistryTaskOptions::SetDataType(TRegistryTaskDataType _value) {
  FDataType->SetValue(_value);
}
