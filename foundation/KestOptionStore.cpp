/*
 * Option stores hold the options of the program or of a task, and read and write them through the
 * registry or a UTF-16 INI file. Options of table parts can stay unmade behind a shared
 * TOptionLayout whose rows lead to fields in the caller's objects. While FLayout is set, an option
 * index is a row, and an option is made on first access under a recursive lock. Anything that
 * needs a plain list first calls MakeAllOptions, which makes every row, orders FOptionList by row
 * and drops the layout.
 */
#include "foundation/KestOptionStore.h"

#include "foundation/Globals.h"
#include "foundation/KestProgramOptions.h"
#include "foundation/LangString.h"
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
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

const QString IniSectionGeneral = QStringLiteral("General");

// Sets a flag for a scope and gives it back its earlier value, so a caller that suppresses
// notifications around a load keeps them suppressed after it.
class TFlagScope {
public:
  // The flag is saved before it is set, so nested scopes unwind to the outermost caller's value.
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
  // An unset, empty or relative XDG_CONFIG_HOME falls back to ".config" in the home folder, as the
  // XDG base directory rules ask.
  if (config.isEmpty() || QDir::isRelativePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config;
}

// Creates the missing folders of _dir as private folders (XDG asks for 0700).
void MakePrivateFolders(const QString& _dir) {
  QString path;
  // Each prefix is built from the root: "/home/u/.config/x" checks "/home", "/home/u",
  // "/home/u/.config", then "/home/u/.config/x", and only those stat cannot find are made.
  for (const QString& part :
       QDir::cleanPath(QDir(_dir).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + part;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
      FileOps::Mkdir(native.constData(), 0700);
  }
}

// Serialises making options: a field may ask on any thread, and making a copy source's option
// makes its task's first (its parent), which may make the script's.
std::recursive_mutex& MakeLock() {
  // Recursive because MakeAllOptions holds it while OptionOfRow and MakeGroups take it again on
  // the same thread.
  static std::recursive_mutex lock;
  return lock;
}

template <typename TAction> void Swallowing(TAction&& _action) {
  try {
    // Only std::exception is caught; anything else still leaves the loop.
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
  // The executable's name without its extension names the file, so each program keeps its own INI
  // file; the config home is read again on each call.
  return ConfigHome() + QStringLiteral("/zentavo/") + program + QStringLiteral(".ini");
}

// ---------------------------------------------------------------------------------------------
// TOptionGroup

TOptionGroup::TOptionGroup(int32_t _id, const QString& _name, const QString& _caption,
                           int32_t _indent, int32_t _sortRank, TCustomOptionStore* _optionStore)
    : FID(_id), FCaption(_caption), FName(_name), FIndent(_indent), FSortRank(_sortRank),
      FOptionStore(_optionStore) {}

void TOptionGroup::SetEnabled(bool _value) {
  // Unchanged values return early; otherwise every option of the group follows, and with a layout
  // GetItem makes each option it reaches.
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
  // Only visible options count; with a layout, asking through GetItem makes the options it
  // reaches.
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
  // An index out of range gives null rather than failing.
  if (_index < 0 || _index >= Count())
    return nullptr;
  return FItems[static_cast<size_t>(_index)].get();
}

TOptionGroup* TOptionGroupList::Add(std::unique_ptr<TOptionGroup> _group) {
  TOptionGroup* group = _group.get();
  FItems.push_back(std::move(_group));
  // Higher SortRank comes first, then the lower id: ranks 0 and 5 with ids 0 and 1 put the rank-5
  // group first. The list is sorted again on each add.
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& _a, const auto& _b) {
    if (_a->SortRank() != _b->SortRank())
      return _a->SortRank() > _b->SortRank();
    return _a->ID() < _b->ID();
  });
  // The added group becomes current wherever sorting put it.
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
  // An empty name in the extras also falls back to the default.
  return !FExtras || FExtras->IniFileName.isEmpty() ? DefaultProgramIniFileName()
                                                    : FExtras->IniFileName;
}

TCustomOptionStore::TExtras& TCustomOptionStore::Extras() {
  if (!FExtras)
    FExtras = std::make_unique<TExtras>();
  return *FExtras;
}

HKEY TCustomOptionStore::RegistryRoot() const {
  return FExtras ? FExtras->RegistryRoot : HKEY_CURRENT_USER;
}

const QString& TCustomOptionStore::RegistryKey() const {
  // A default-made TExtras gives the key, so a store without extras reports the same as one whose
  // extras were made and left alone.
  static const QString defaultKey = TExtras().RegistryKey;
  return FExtras ? FExtras->RegistryKey : defaultKey;
}

const THelpTextEvent& TCustomOptionStore::OnHelpText() const {
  static const THelpTextEvent none;
  return FExtras ? FExtras->HelpTextEvent : none;
}

const TValueModifiedEvent& TCustomOptionStore::OnValueModified() const {
  static const TValueModifiedEvent none;
  return FExtras ? FExtras->ValueModifiedEvent : none;
}

void TCustomOptionStore::SetOnValueModified(TValueModifiedEvent _event) {
  Extras().ValueModifiedEvent = std::move(_event);
}

TCustomOptionStore::~TCustomOptionStore() {
  FGroupList.Clear();
  FOptionList.clear();
  // Only pointers to linked lists are dropped; the lists themselves are not destroyed here.
  if (FExtras)
    FExtras->RecentlyUsedLists.clear();
}

void TCustomOptionStore::Clear() {
  // Groups of the layout are made into objects before FLayout goes, as MakeGroups reads it;
  // afterwards they remain as plain groups.
  MakeGroups(); // groups stay
  FLayout = nullptr;
  FParts = {};
  FPartsInheritByDefault = 0;
  FOptionList.clear();
  if (FExtras)
    FExtras->RecentlyUsedLists.clear();
}

// ---- Options of tables ----

void TCustomOptionStore::AddTablePart(const TOptionTablePart& _part, void* _object,
                                      const void* _parentObject, bool _inheritByDefault) {
  const TPartObjects objects{_object, _parentObject};
  // A store with no options and no groups starts on the shared empty layout; one that already has
  // its own options or groups keeps FLayout null and makes parts at once.
  if (!FLayout && FOptionList.empty() && FGroupList.Count() == 0) {
    FLayout = &TOptionLayout::Empty();
    FGroupsMade = false;
  }
  // Parts are counted in the FParts array and a bit mask; once cMaxParts are in use, the store
  // falls back to making everything now.
  if (!FLayout || static_cast<size_t>(FLayout->PartCount()) == cMaxParts) {
    MakeAllOptions();
    AddTablePartNow(_part, objects, _inheritByDefault);
    return;
  }
  const TOptionLayout& layout = FLayout->WithPart(_part);
  const auto part = static_cast<size_t>(FLayout->PartCount());
  FParts[part] = objects;
  // Part 2 inheriting by default sets bit 4; MakeRow reads the bit back by the row's part.
  if (_inheritByDefault)
    FPartsInheritByDefault |= static_cast<uint8_t>(1u << part);
  // The counts before the switch mark where the new groups and rows begin.
  const int firstRow = FLayout->RowCount();
  const auto firstGroup = FLayout->Groups().size();
  FLayout = &layout;
  // Groups already made as objects get only the new ones; otherwise MakeGroups builds them all
  // later.
  if (FGroupsMade) {
    for (size_t id = firstGroup; id < layout.Groups().size(); ++id)
      AddGroupOfLayout(static_cast<int32_t>(id));
    SetCurrentGroupOfLayout();
  }
  // Each new field holds the tagged store, so its first Get comes back through MakeOption.
  for (int row = firstRow; row < layout.RowCount(); ++row)
    FieldOfRow(row).MakeBy(*this);
}

void TCustomOptionStore::AddTablePartNow(const TOptionTablePart& _part,
                                         const TPartObjects& _objects, bool _inheritByDefault) {
  // Rows are made group by group, so FOptionList follows the part's groups rather than its row
  // order.
  for (size_t group = 0; group < _part.Groups.size(); ++group) {
    const TOptionTableGroup& def = _part.Groups[group];
    // A group of that name is reused and made current; a new one becomes current through Add, so
    // AddOptionToList puts the rows in it.
    if (TOptionGroup* existing = GroupByName(def.Name)) {
      SetCurrentGroup(existing);
    } else {
      TOptionGroup* created = NewGroupNow(def.Name, LoadString(def.CaptionID), 0, def.SortRank);
      created->SetCanCollapse(def.Collapsible);
      created->SetCollapsed(def.Collapsible);
      created->SetVisible(def.Visible);
    }
    for (const TOptionTableRow& row : _part.Rows) {
      if (row.Group != static_cast<int32_t>(group))
        continue;
      const TOptionRefBase* parent = _objects.ParentObject
                                         ? &row.Field(row, const_cast<void*>(_objects.ParentObject))
                                         : nullptr;
      std::unique_ptr<TCustomInheritingOption> option = row.Make(row, parent, _inheritByDefault);
      TCustomInheritingOption* made = option.get();
      // FLayout is null here, so AddOptionToList's MakeAllOptions does nothing, and the option
      // takes the current group's id.
      AddOptionToList(std::move(option));
      row.Field(row, _objects.Object).Set(made);
    }
  }
}

TOptionRefBase& TCustomOptionStore::FieldOfRow(int _row) const {
  const TOptionLayout::TRow& row = FLayout->Row(_row);
  // The row's Part picks the objects, and Field finds the row's TOptionRefBase in that part's
  // object.
  return row.Def->Field(*row.Def, FParts[row.Part].Object);
}

TCustomInheritingOption* TCustomOptionStore::OptionOfRow(int _row) const {
  TOptionRefBase& field = FieldOfRow(_row);
  // Already made options are returned without the lock: Made's acquire load pairs with the release
  // store in Set.
  if (field.Made())
    return field.Get();
  const std::lock_guard lock(MakeLock());
  return const_cast<TCustomOptionStore*>(this)->MakeRow(_row);
}

TCustomInheritingOption* TCustomOptionStore::MakeOption(const TOptionRefBase& _field) {
  const std::lock_guard lock(MakeLock());
  // Checked again under the lock, as another thread may have made it since Get looked.
  if (_field.Made())
    return _field.Get();
  // The field is found by address among all rows; a field of no row gives null.
  for (int row = 0; FLayout && row < FLayout->RowCount(); ++row)
    if (&FieldOfRow(row) == &_field)
      return MakeRow(row);
  return nullptr;
}

TCustomInheritingOption* TCustomOptionStore::MakeRow(int _row) {
  TOptionRefBase& field = FieldOfRow(_row);
  if (field.Made())
    return field.Get(); // made by another thread meanwhile
  const TOptionLayout::TRow& row = FLayout->Row(_row);
  const TPartObjects& objects = FParts[row.Part];
  const TOptionRefBase* parent =
      objects.ParentObject ? &row.Def->Field(*row.Def, const_cast<void*>(objects.ParentObject))
                           : nullptr;
  // The row's part bit in FPartsInheritByDefault chooses whether the option inherits by default.
  std::unique_ptr<TCustomInheritingOption> option =
      row.Def->Make(*row.Def, parent, (FPartsInheritByDefault >> row.Part & 1u) != 0);
  option->SetGroupID(row.GroupID);
  // Before groups are made, every group counts as enabled.
  option->SetEnabled(GroupEnabled(row.GroupID));
  option->SetOwner(this);
  option->SetOnHelpText(OnHelpText());
  option->SetVisible(row.Visible);
  TCustomInheritingOption* made = option.get();
  // Lazily made options are appended in order of first use; the list owns each one before the
  // field publishes it, and MakeAllOptions later orders them by row.
  FOptionList.push_back(std::move(option));
  field.Set(made);
  return made;
}

void TCustomOptionStore::MakeAllOptions() {
  if (!FLayout)
    return;
  const std::lock_guard lock(MakeLock());
  std::unordered_map<const TCustomInheritingOption*, size_t> made;
  // Every entry of FOptionList came from a row, since own options end layout mode first; after all
  // rows are made, the map finds each row's option, so the new list holds row i's option at index
  // i.
  for (int row = 0; row < FLayout->RowCount(); ++row)
    OptionOfRow(row);
  for (size_t i = 0; i < FOptionList.size(); ++i)
    made.emplace(FOptionList[i].get(), i);
  std::vector<std::unique_ptr<TCustomInheritingOption>> ordered;
  ordered.reserve(FOptionList.size());
  for (int row = 0; row < FLayout->RowCount(); ++row)
    ordered.push_back(std::move(FOptionList[made.at(FieldOfRow(row).Get())]));
  FOptionList = std::move(ordered);
  // Groups are made before FLayout goes, as AddGroupOfLayout reads it.
  MakeGroups();
  FLayout = nullptr;
  FParts = {};
  FPartsInheritByDefault = 0;
}

void TCustomOptionStore::EnumMadeOptions(
    const std::function<void(TCustomInheritingOption&)>& _callback) const {
  // Without a layout every option is made already.
  if (!FLayout) {
    for (const auto& option : FOptionList)
      _callback(*option);
    return;
  }
  // With one, only made options are visited; the others still hold their defaults.
  for (int row = 0; row < FLayout->RowCount(); ++row)
    if (const TOptionRefBase& field = FieldOfRow(row); field.Made())
      _callback(*field.Get());
}

TOptionGroupList& TCustomOptionStore::Groups() const {
  MakeGroups();
  return FGroupList;
}

void TCustomOptionStore::MakeGroups() const {
  // FGroupsMade is read and set under the lock, so a second caller waits until the first has added
  // every group.
  const std::lock_guard lock(MakeLock()); // an option made on another thread reads the groups
  if (FGroupsMade)
    return;
  FGroupsMade = true;
  // Group ids are the layout's indices, so they match each row's GroupID.
  for (size_t id = 0; FLayout && id < FLayout->Groups().size(); ++id)
    AddGroupOfLayout(static_cast<int32_t>(id));
  SetCurrentGroupOfLayout();
}

void TCustomOptionStore::AddGroupOfLayout(int32_t _id) const {
  const TOptionTableGroup& def = *FLayout->Groups()[static_cast<size_t>(_id)];
  auto group = std::make_unique<TOptionGroup>(_id, def.Name, LoadString(def.CaptionID), 0,
                                              def.SortRank, const_cast<TCustomOptionStore*>(this));
  group->SetCanCollapse(def.Collapsible);
  // Collapsible groups start collapsed.
  group->SetCollapsed(def.Collapsible);
  group->SetVisible(def.Visible);
  FGroupList.Add(std::move(group));
}

void TCustomOptionStore::SetCurrentGroupOfLayout() const {
  TOptionGroup* current = nullptr;
  // The last group with the layout's current id wins; when none matches, as for -1, no group is
  // current.
  for (int i = 0; i < FGroupList.Count(); ++i)
    if (FGroupList.Items(i)->ID() == FLayout->CurrentGroup())
      current = FGroupList.Items(i);
  FGroupList.SetCurrentGroup(current);
}

bool TCustomOptionStore::GroupEnabled(int32_t _id) const {
  for (int i = 0; FGroupsMade && i < FGroupList.Count(); ++i)
    if (FGroupList.Items(i)->ID() == _id)
      return FGroupList.Items(i)->Enabled();
  return true;
}

void TCustomOptionStore::DeleteUnmadeKeys(TMemIniFile& _ini, const QString& _section) const {
  QStringList unmade;
  _ini.ForEachKey(_section, [&](QStringView _key) {
    // For each key in the section, every row of that name is looked at: the key is deleted only
    // when all of them are unmade, as an unmade option holds its default; a key that names no row
    // is kept.
    bool madeOne = false;
    bool unmadeOne = false;
    for (int row = FLayout->FindRow(_key); row >= 0; row = FLayout->NextRowOfName(row))
      (FieldOfRow(row).Made() ? madeOne : unmadeOne) = true;
    // A made option of that name has written or deleted the key itself.
    if (unmadeOne && !madeOne)
      unmade.append(_key.toString());
  });
  // Keys are gathered first and deleted after the walk, so the section is not changed while
  // ForEachKey runs over it.
  for (const QString& key : unmade)
    _ini.DeleteKey(_section, key);
}

void TCustomOptionStore::LoadUnmadeKeys(TMemIniFile& _ini, const QString& _section) {
  // The notifications of the values loaded here are dropped while the scope lasts.
  const TFlagScope quiet(IgnoreOptionModifiedEvent);
  _ini.ForEachKey(_section, [&](QStringView _key) {
    // Only rows named by a key are made and loaded; rows whose key is absent stay unmade at their
    // defaults, and made rows were loaded before.
    for (int row = FLayout->FindRow(_key); row >= 0; row = FLayout->NextRowOfName(row))
      if (!FieldOfRow(row).Made())
        Swallowing([&] { OptionOfRow(row)->LoadFromIniFile(_ini, _section); });
  });
}

// ---- Options of the store's own ----

void TCustomOptionStore::AddOptionToList(std::unique_ptr<TCustomInheritingOption> _option) {
  // An own option ends layout mode, so list indices and option indices agree again.
  MakeAllOptions();
  _option->SetGroupID(FGroupList.CurrentGroupID());
  _option->SetEnabled(FGroupList.CurrentGroupEnabled());
  _option->SetOwner(this);
  _option->SetOnHelpText(OnHelpText());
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
  // With a layout the index is a row, and asking for it makes the option.
  if (FLayout)
    return OptionOfRow(_index);
  return FOptionList[static_cast<size_t>(_index)].get();
}

TCustomInheritingOption* TCustomOptionStore::FindByName(const QString& _name) const {
  if (FLayout) {
    // Both branches compare names the same way, ignoring case, and give the first in current
    // order.
    const int row = FLayout->RowNamed(_name);
    return row < 0 ? nullptr : OptionOfRow(row);
  }
  for (const auto& option : FOptionList)
    if (option->Name().compare(_name, Qt::CaseInsensitive) == 0)
      return option.get();
  return nullptr;
}

bool TCustomOptionStore::EnumOptions(const TEnumOptionsCallback& _callback) {
  const int count = OptionCount();
  for (int i = 0; i < count; ++i) {
    bool stop = false;
    // GetItem makes every option the walk reaches.
    _callback(*GetItem(i), stop);
    if (stop)
      break;
  }
  // True when there were options, whether or not the callback stopped early.
  return count > 0;
}

void TCustomOptionStore::SortByName() {
  if (FLayout) {
    // The store moves to the cached sorted layout; no option is made, and made ones stay in their
    // fields.
    FLayout = &FLayout->Sorted();
    return;
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Same collation as Sorted: case is ignored, and equal captions keep their order.
  std::stable_sort(FOptionList.begin(), FOptionList.end(), [&](const auto& _a, const auto& _b) {
    return collator.compare(_a->Caption(), _b->Caption()) < 0;
  });
}

void TCustomOptionStore::SetOptionVisible(const QString& _name, bool _visible) {
  if (FLayout) {
    // An option not made yet takes its visibility when it is made.
    const int row = FLayout->RowNamed(_name);
    // Only an unmade option goes through the layout; a made one is changed directly below.
    if (row >= 0 && !FieldOfRow(row).Made()) {
      FLayout = &FLayout->WithRowVisible(row, _visible);
      return;
    }
  }
  if (TCustomInheritingOption* option = FindByName(_name))
    option->SetVisible(_visible);
}

void TCustomOptionStore::SetOnHelpText(THelpTextEvent _event) {
  Extras().HelpTextEvent = std::move(_event);
  // Only made options take the handler now; MakeRow gives it to later ones.
  for (const auto& option : FOptionList)
    option->SetOnHelpText(OnHelpText());
}

void TCustomOptionStore::InstallValueModifiedHandler(TOptionStoreNotifyEvent _handler) {
  FValueModifiedEventInternal = std::move(_handler);
}

void TCustomOptionStore::OptionValueModified(TCustomInheritingOption& _option) {
  // Notifications in quiet scopes are dropped, not queued.
  if (IgnoreOptionModifiedEvent)
    return;
  if (FValueModifiedEventInternal)
    FValueModifiedEventInternal(*this);
  if (FExtras && FExtras->ValueModifiedEvent)
    FExtras->ValueModifiedEvent(_option);
}

void TCustomOptionStore::LoadDefaultValues() {
  const TFlagScope quiet(IgnoreOptionModifiedEvent);
  // Unmade table options are not in FOptionList, and hold their defaults anyway.
  for (const auto& option : FOptionList)
    option->LoadDefaultValue();
}

TOptionGroup* TCustomOptionStore::NewGroup(const QString& _name, const QString& _caption,
                                           int32_t _indent, int32_t _sortRank) {
  // The tables' groups keep their ids only while the store makes no group of its own.
  MakeAllOptions();
  return NewGroupNow(_name, _caption, _indent, _sortRank);
}

TOptionGroup* TCustomOptionStore::NewGroupNow(const QString& _name, const QString& _caption,
                                              int32_t _indent, int32_t _sortRank) {
  int32_t id = 0;
  // The new id is one past the largest: ids 0 and 2 give 3.
  for (int i = 0; i < FGroupList.Count(); ++i)
    id = std::max(id, FGroupList.Items(i)->ID() + 1);
  return FGroupList.Add(
      std::make_unique<TOptionGroup>(id, _name, _caption, _indent, _sortRank, this));
}

TOptionGroup* TCustomOptionStore::GroupByName(const QString& _name) const {
  // Groups of a layout are made first; group names compare with case.
  MakeGroups();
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
  Extras().RecentlyUsedLists.push_back(_list);
}

void TCustomOptionStore::ForEachStoredOption(
    TOptionStorageFlag _flag, const std::function<void(TCustomInheritingOption&)>& _callback) {
  const TFlagScope quiet(IgnoreOptionModifiedEvent);
  EnumMadeOptions([&](TCustomInheritingOption& _option) {
    if (_option.StorageFlags().Contains(_flag))
      _callback(_option);
  });
}

void TCustomOptionStore::ForEachLinkedList(
    const std::function<void(TRecentlyUsedList&)>& _callback) {
  if (!FExtras)
    return;
  for (TRecentlyUsedList* list : FExtras->RecentlyUsedLists)
    Swallowing([&] { _callback(*list); });
}

void TCustomOptionStore::DoSaveToRegistry(TRegistry& _registry) {
  // Every option is made, so defaults are deleted for options never asked for too.
  MakeAllOptions();
  ForEachStoredOption(sfSave, [&](TCustomInheritingOption& _option) {
    // An option left at its default loses its value unless defaults are stored.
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
  MakeAllOptions();
  // A missing value leaves the option as it is.
  ForEachStoredOption(sfLoad, [&](TCustomInheritingOption& _option) {
    if (_registry.ValueExists(_option.Name()))
      Swallowing([&] { _option.LoadFromRegistry(_registry); });
  });
  ForEachLinkedList([&](TRecentlyUsedList& _list) { _list.LoadFromRegistry(_registry); });
}

void TCustomOptionStore::DoSaveToIniFile(TMemIniFile& _ini, const QString& _section) {
  // Options are made only when defaults are written; otherwise unmade ones are at their defaults
  // and DeleteUnmadeKeys below handles their keys.
  if (FStoreDefaultValues)
    MakeAllOptions();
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
  // Runs after the made options, so only keys that no made option answers for are removed.
  if (FLayout)
    DeleteUnmadeKeys(_ini, _section);
  ForEachLinkedList([&](TRecentlyUsedList& _list) { _list.SaveToIniFile(_ini); });
}

void TCustomOptionStore::DoLoadFromIniFile(TMemIniFile& _ini, const QString& _section) {
  // No MakeAllOptions here: an unmade option is made only when the file has a key for it.
  ForEachStoredOption(sfLoad, [&](TCustomInheritingOption& _option) {
    Swallowing([&] { _option.LoadFromIniFile(_ini, _section); });
  });
  if (FLayout)
    LoadUnmadeKeys(_ini, _section);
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
  registry.SetRootKey(RegistryRoot());
  // A missing key loads nothing and reports nothing; saving creates the key.
  if (!registry.OpenKeyReadOnly(RegistryKey()))
    return;
  DoLoadFromRegistry(registry);
  registry.CloseKey();
}

void TCustomOptionStore::SaveRegistry() {
  TRegistry registry;
  registry.SetRootKey(RegistryRoot());
  if (!registry.OpenKey(RegistryKey(), true))
    return;
  DoSaveToRegistry(registry);
  registry.CloseKey();
}

void TCustomOptionStore::LoadIniFile() {
  // The file is read as UTF-16 little-endian, as SaveIniFile writes it.
  TMemIniFile ini(IniFileName(), ieUtf16LE);
  DoLoadFromIniFile(ini, IniSectionGeneral);
}

void TCustomOptionStore::SaveIniFile() {
  MakePrivateFolders(QFileInfo(IniFileName()).absolutePath());
  // Without a current file an existing backup stays: it may be the only copy left.
  KeepBackupOfFile(IniFileName(), obKeep);
  // The file starts empty, so a key that no option writes is gone after UpdateFile.
  TMemIniFile ini = TMemIniFile::CreateEmpty(IniFileName(), ieUtf16LE);
  DoSaveToIniFile(ini, IniSectionGeneral);
  ini.UpdateFile();
}
