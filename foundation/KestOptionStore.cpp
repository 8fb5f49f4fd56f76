#include "foundation/KestOptionStore.h"

#include "foundation/Globals.h"
#include "foundation/KestProgramOptions.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/IniFile.h"
#include "platform/FileOps.h"
#include "platform/Registry.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString IniSectionGeneral = QStringLiteral("General");

// Sets a flag for a scope and gives it back its earlier value, so a caller that suppresses
// notifications around a load keeps them suppressed after it.
class TFlagScope {
public:
  explicit TFlagScope(bool& _flag) : FFlag(_flag), FSaved(_flag) { FFlag = true; }
  ~TFlagScope() { FFlag = FSaved; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
  bool FSaved;
};

QString ConfigHome() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config;
}

// Creates the missing folders of _dir as private folders (XDG asks for 0700).
void MakePrivateFolders(const QString& _dir) {
  QString path;
  for (const QString& part :
       QDir::cleanPath(QDir(_dir).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + part;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
      FileOps::Mkdir(native.constData(), 0700);
  }
}

template <typename TAction> void Swallowing(TAction&& _action) {
  try {
    _action();
  } catch (const std::exception&) {
    // One option or list that cannot be read or written must not stop the others.
  }
}

} // namespace

QString DefaultProgramIniFileName() {
  // Every option store asks (one per task of a script): the program's name is read once.
  static const QString program =
      ExtractFileNameNoExt(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
  return ConfigHome() + QStringLiteral("/zentavo/") + program + QStringLiteral(".ini");
}

// ---------------------------------------------------------------------------------------------
// TOptionGroup

TOptionGroup::TOptionGroup(int32_t _id, const QString& _name, const QString& _caption,
                           int32_t _indent, int32_t _sortRank, TCustomOptionStore* _optionStore)
    : FID(_id), FCaption(_caption), FName(_name), FIndent(_indent), FSortRank(_sortRank),
      FOptionStore(_optionStore) {}

void TOptionGroup::SetEnabled(bool _value) {
  if (_value == FEnabled)
    return;
  FEnabled = _value;
  if (FOptionStore == nullptr)
    return;
  for (int i = 0; i < FOptionStore->OptionCount(); ++i) {
    TCustomInheritingOption* option = FOptionStore->GetItem(i);
    if (option->GroupID() == FID)
      option->SetEnabled(_value);
  }
}

bool TOptionGroup::AnyValueOrInheritChangedFromDefaultUI() const {
  if (FOptionStore == nullptr)
    return false;
  for (int i = 0; i < FOptionStore->OptionCount(); ++i) {
    const TCustomInheritingOption* option = FOptionStore->GetItem(i);
    if (option->GroupID() == FID && option->Visible() &&
        option->ValueOrInheritChangedFromDefaultUI())
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// TOptionGroupList

TOptionGroup* TOptionGroupList::Items(int _index) const {
  if (_index < 0 || _index >= Count())
    return nullptr;
  return FItems[static_cast<size_t>(_index)].get();
}

TOptionGroup* TOptionGroupList::Add(std::unique_ptr<TOptionGroup> _group) {
  TOptionGroup* group = _group.get();
  FItems.push_back(std::move(_group));
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& _a, const auto& _b) {
    if (_a->SortRank() != _b->SortRank())
      return _a->SortRank() > _b->SortRank();
    return _a->ID() < _b->ID();
  });
  FCurrentGroup = group;
  return group;
}

void TOptionGroupList::Clear() {
  FCurrentGroup = nullptr;
  FItems.clear();
}

// ---------------------------------------------------------------------------------------------
// TCustomOptionStore

TCustomOptionStore::TCustomOptionStore() = default;

QString TCustomOptionStore::IniFileName() const {
  return FIniFileName.isEmpty() ? DefaultProgramIniFileName() : FIniFileName;
}

TCustomOptionStore::~TCustomOptionStore() {
  FGroupList.Clear();
  FOptionList.clear();
  FRecentlyUsedLists.clear();
}

void TCustomOptionStore::Clear() {
  FOptionList.clear();
  FRecentlyUsedLists.clear();
}

void TCustomOptionStore::AddOptionToList(std::unique_ptr<TCustomInheritingOption> _option) {
  _option->SetGroupID(FGroupList.CurrentGroupID());
  _option->SetEnabled(FGroupList.CurrentGroupEnabled());
  _option->SetOwner(this);
  _option->SetOnHelpText(FHelpTextEvent);
  FOptionList.push_back(std::move(_option));
}

TStringOption* TCustomOptionStore::CreateStringOption(const QString& _default, const QString& _name,
                                                      const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TStringOption>(_default, _name, _caption, _helpID));
}

TCombiningStringOption* TCustomOptionStore::CreateCombiningStringOption(
    TCustomInheritingStringOption* _parent, const QString& _default, const QString& _name,
    const QString& _caption, QChar _separator, int32_t _helpID) {
  return AddOption(std::make_unique<TCombiningStringOption>(_parent, _default, _name, _caption,
                                                            _separator, _helpID));
}

TIntegerOption* TCustomOptionStore::CreateIntegerOption(int32_t _default, const QString& _name,
                                                        const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TIntegerOption>(_default, _name, _caption, _helpID));
}

TBooleanOption* TCustomOptionStore::CreateBooleanOption(bool _default, const QString& _name,
                                                        const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TBooleanOption>(_default, _name, _caption, _helpID));
}

TSetOption* TCustomOptionStore::CreateSetOption(const TSetOptionValue& _default,
                                                const QString& _name, const QString& _caption,
                                                int32_t _helpID) {
  return AddOption(std::make_unique<TSetOption>(_default, _name, _caption, _helpID));
}

TColorOption* TCustomOptionStore::CreateColorOption(TColor _default, const QString& _name,
                                                    const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TColorOption>(_default, _name, _caption, _helpID));
}

TSizeOption* TCustomOptionStore::CreateSizeOption(const QString& _default, const QString& _name,
                                                  const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TSizeOption>(_default, _name, _caption, _helpID));
}

TAgeOption* TCustomOptionStore::CreateAgeOption(const QString& _default, const QString& _name,
                                                const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TAgeOption>(_default, _name, _caption, _helpID));
}

TInheritingStringOption* TCustomOptionStore::CreateInheritingStringOption(
    TCustomInheritingStringOption* _parent, bool _inheritByDefault, const QString& _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingStringOption>(_parent, _inheritByDefault, _default,
                                                             _name, _caption, _helpID));
}

TInheritingIntegerOption* TCustomOptionStore::CreateInheritingIntegerOption(
    TCustomInheritingIntegerOption* _parent, bool _inheritByDefault, int32_t _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingIntegerOption>(_parent, _inheritByDefault, _default,
                                                              _name, _caption, _helpID));
}

TInheritingBooleanOption* TCustomOptionStore::CreateInheritingBooleanOption(
    TCustomInheritingBooleanOption* _parent, bool _inheritByDefault, bool _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingBooleanOption>(_parent, _inheritByDefault, _default,
                                                              _name, _caption, _helpID));
}

TInheritingSetOption* TCustomOptionStore::CreateInheritingSetOption(
    TCustomInheritingSetOption* _parent, bool _inheritByDefault, const TSetOptionValue& _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingSetOption>(_parent, _inheritByDefault, _default,
                                                          _name, _caption, _helpID));
}

TInheritingColorOption* TCustomOptionStore::CreateInheritingColorOption(
    TCustomInheritingColorOption* _parent, bool _inheritByDefault, TColor _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingColorOption>(_parent, _inheritByDefault, _default,
                                                            _name, _caption, _helpID));
}

TInheritingSizeOption* TCustomOptionStore::CreateInheritingSizeOption(
    TCustomInheritingSizeOption* _parent, bool _inheritByDefault, const QString& _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingSizeOption>(_parent, _inheritByDefault, _default,
                                                           _name, _caption, _helpID));
}

TInheritingAgeOption* TCustomOptionStore::CreateInheritingAgeOption(
    TCustomInheritingAgeOption* _parent, bool _inheritByDefault, const QString& _default,
    const QString& _name, const QString& _caption, int32_t _helpID) {
  return AddOption(std::make_unique<TInheritingAgeOption>(_parent, _inheritByDefault, _default,
                                                          _name, _caption, _helpID));
}

TCustomInheritingOption* TCustomOptionStore::GetItem(int _index) const {
  if (_index < 0 || _index >= OptionCount())
    return nullptr;
  return FOptionList[static_cast<size_t>(_index)].get();
}

TCustomInheritingOption* TCustomOptionStore::FindByName(const QString& _name) const {
  for (const auto& option : FOptionList)
    if (option->Name().compare(_name, Qt::CaseInsensitive) == 0)
      return option.get();
  return nullptr;
}

bool TCustomOptionStore::EnumOptions(const TEnumOptionsCallback& _callback) {
  for (const auto& option : FOptionList) {
    bool stop = false;
    _callback(*option, stop);
    if (stop)
      break;
  }
  return !FOptionList.empty();
}

void TCustomOptionStore::SortByName() {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(FOptionList.begin(), FOptionList.end(), [&](const auto& _a, const auto& _b) {
    return collator.compare(_a->Caption(), _b->Caption()) < 0;
  });
}

void TCustomOptionStore::SetOptionVisible(const QString& _name, bool _visible) {
  if (TCustomInheritingOption* option = FindByName(_name))
    option->SetVisible(_visible);
}

void TCustomOptionStore::SetOnHelpText(THelpTextEvent _event) {
  FHelpTextEvent = std::move(_event);
  for (const auto& option : FOptionList)
    option->SetOnHelpText(FHelpTextEvent);
}

void TCustomOptionStore::InstallValueModifiedHandler(TOptionStoreNotifyEvent _handler) {
  FValueModifiedEventInternal = std::move(_handler);
}

void TCustomOptionStore::OptionValueModified(TCustomInheritingOption& _option) {
  if (IgnoreOptionModifiedEvent)
    return;
  if (FValueModifiedEventInternal)
    FValueModifiedEventInternal(*this);
  if (FValueModifiedEvent)
    FValueModifiedEvent(_option);
}

void TCustomOptionStore::LoadDefaultValues() {
  const TFlagScope quiet(IgnoreOptionModifiedEvent);
  for (const auto& option : FOptionList)
    option->LoadDefaultValue();
}

TOptionGroup* TCustomOptionStore::NewGroup(const QString& _name, const QString& _caption,
                                           int32_t _indent, int32_t _sortRank) {
  int32_t id = 0;
  for (int i = 0; i < FGroupList.Count(); ++i)
    id = std::max(id, FGroupList.Items(i)->ID() + 1);
  return FGroupList.Add(
      std::make_unique<TOptionGroup>(id, _name, _caption, _indent, _sortRank, this));
}

TOptionGroup* TCustomOptionStore::GroupByName(const QString& _name) const {
  for (int i = 0; i < FGroupList.Count(); ++i)
    if (FGroupList.Items(i)->Name() == _name)
      return FGroupList.Items(i);
  return nullptr;
}

void TCustomOptionStore::SetGroupVisible(const QString& _name, bool _visible) {
  if (TOptionGroup* group = GroupByName(_name))
    group->SetVisible(_visible);
}

void TCustomOptionStore::SetGroupCaption(const QString& _name, const QString& _caption) {
  if (TOptionGroup* group = GroupByName(_name))
    group->SetCaption(_caption);
}

void TCustomOptionStore::LinkRecentlyUsedList(TRecentlyUsedList* _list) {
  FRecentlyUsedLists.push_back(_list);
}

void TCustomOptionStore::ForEachStoredOption(
    TOptionStorageFlag _flag, const std::function<void(TCustomInheritingOption&)>& _callback) {
  const TFlagScope quiet(IgnoreOptionModifiedEvent);
  for (const auto& option : FOptionList)
    if (option->StorageFlags().Contains(_flag))
      _callback(*option);
}

void TCustomOptionStore::ForEachLinkedList(
    const std::function<void(TRecentlyUsedList&)>& _callback) {
  for (TRecentlyUsedList* list : FRecentlyUsedLists)
    Swallowing([&] { _callback(*list); });
}

void TCustomOptionStore::DoSaveToRegistry(TRegistry& _registry) {
  ForEachStoredOption(sfSave, [&](TCustomInheritingOption& _option) {
    if (!_option.ValueOrInheritChangedFromDefault() && !FStoreDefaultValues) {
      _registry.DeleteValue(_option.Name());
      return;
    }
    try {
      _option.SaveToRegistry(_registry);
    } catch (const std::exception&) {
      // No stale value of an earlier save may stand in for the one that failed.
      _registry.DeleteValue(_option.Name());
    }
  });
  ForEachLinkedList([&](TRecentlyUsedList& _list) { _list.SaveToRegistry(_registry); });
}

void TCustomOptionStore::DoLoadFromRegistry(TRegistry& _registry) {
  ForEachStoredOption(sfLoad, [&](TCustomInheritingOption& _option) {
    if (_registry.ValueExists(_option.Name()))
      Swallowing([&] { _option.LoadFromRegistry(_registry); });
  });
  ForEachLinkedList([&](TRecentlyUsedList& _list) { _list.LoadFromRegistry(_registry); });
}

void TCustomOptionStore::DoSaveToIniFile(TMemIniFile& _ini, const QString& _section) {
  ForEachStoredOption(sfSave, [&](TCustomInheritingOption& _option) {
    if (!_option.ValueOrInheritChangedFromDefault() && !FStoreDefaultValues) {
      _ini.DeleteKey(_section, _option.Name());
      return;
    }
    try {
      _option.SaveToIniFile(_ini, _section);
    } catch (const std::exception&) {
      _ini.DeleteKey(_section, _option.Name());
    }
  });
  ForEachLinkedList([&](TRecentlyUsedList& _list) { _list.SaveToIniFile(_ini); });
}

void TCustomOptionStore::DoLoadFromIniFile(TMemIniFile& _ini, const QString& _section) {
  ForEachStoredOption(sfLoad, [&](TCustomInheritingOption& _option) {
    Swallowing([&] { _option.LoadFromIniFile(_ini, _section); });
  });
  // What the INI medium saves it also reads back.
  ForEachLinkedList([&](TRecentlyUsedList& _list) { _list.LoadFromIniFile(_ini); });
}

void TCustomOptionStore::Load() {
  if (FStorage == smIniFile)
    LoadIniFile();
  else
    LoadRegistry();
}

void TCustomOptionStore::Save() {
  if (FStorage == smIniFile)
    SaveIniFile();
  else
    SaveRegistry();
}

void TCustomOptionStore::LoadRegistry() {
  TRegistry registry;
  registry.SetRootKey(FRegistryRoot);
  if (!registry.OpenKeyReadOnly(FRegistryKey))
    return;
  DoLoadFromRegistry(registry);
  registry.CloseKey();
}

void TCustomOptionStore::SaveRegistry() {
  TRegistry registry;
  registry.SetRootKey(FRegistryRoot);
  if (!registry.OpenKey(FRegistryKey, true))
    return;
  DoSaveToRegistry(registry);
  registry.CloseKey();
}

void TCustomOptionStore::LoadIniFile() {
  TMemIniFile ini(IniFileName(), ieUtf16LE);
  DoLoadFromIniFile(ini, IniSectionGeneral);
}

void TCustomOptionStore::SaveIniFile() {
  MakePrivateFolders(QFileInfo(IniFileName()).absolutePath());
  // Without a current file an existing backup stays: it may be the only copy left.
  KeepBackupOfFile(IniFileName(), obKeep);
  TMemIniFile ini = TMemIniFile::CreateEmpty(IniFileName(), ieUtf16LE);
  DoSaveToIniFile(ini, IniSectionGeneral);
  ini.UpdateFile();
}
