#pragma once

#include "foundation/KestOptionLayout.h"
#include "foundation/KestOptionRef.h"
#include "foundation/KestOptions.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/KestOptionsTyped.h"
#include "platform/RegistryStore.h"

#include <QChar>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TCustomOptionStore;
class TMemIniFile;
class TRecentlyUsedList;
class TRegistry;

enum TOptionStorageMedium : uint8_t { smRegistry, smIniFile };

// Told that an option of the store changed; the sender is the store.
using TOptionStoreNotifyEvent = std::function<void(TCustomOptionStore& _sender)>;
// Called for each option in list order; setting _stop ends the walk.
using TEnumOptionsCallback = std::function<void(TCustomInheritingOption& _option, bool& _stop)>;

// A heading of the option grid. Options created while a group is current belong to it.
class TOptionGroup {
public:
  TOptionGroup(int32_t _id, const QString& _name, const QString& _caption, int32_t _indent,
               int32_t _sortRank, TCustomOptionStore* _optionStore);
  TOptionGroup(const TOptionGroup&) = delete;
  TOptionGroup& operator=(const TOptionGroup&) = delete;

  int32_t ID() const { return FID; }
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& _value) { FCaption = _value; }
  // Internal name; GroupByName compares it case-sensitively.
  const QString& Name() const { return FName; }
  int32_t Indent() const { return FIndent; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool _value) { FVisible = _value; }
  bool Enabled() const { return FEnabled; }
  // A change also enables or disables every option of the store in this group.
  void SetEnabled(bool _value);
  int32_t SortRank() const { return FSortRank; }
  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool _value) { FCollapsed = _value; }
  bool CanCollapse() const { return FCanCollapse; }
  void SetCanCollapse(bool _value) { FCanCollapse = _value; }
  TCustomOptionStore* OptionStore() const { return FOptionStore; }

  // Some visible option of this group shows a value or inherit state other than its default.
  bool AnyValueOrInheritChangedFromDefaultUI() const;

private:
  int32_t FID;
  QString FCaption;
  QString FName;
  int32_t FIndent;
  bool FVisible = true;
  bool FEnabled = true;
  int32_t FSortRank;
  bool FCollapsed = false;
  bool FCanCollapse = false;
  TCustomOptionStore* FOptionStore;
};

// The groups of a store, kept in grid order: sort rank descending, then creation order.
class TOptionGroupList {
public:
  explicit TOptionGroupList(TCustomOptionStore* _optionStore) : FOptionStore(_optionStore) {}
  TOptionGroupList(const TOptionGroupList&) = delete;
  TOptionGroupList& operator=(const TOptionGroupList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Null outside 0 .. Count - 1.
  TOptionGroup* Items(int _index) const;
  // Appends the group, restores grid order and makes it the current group.
  TOptionGroup* Add(std::unique_ptr<TOptionGroup> _group);
  void Clear();

  // The group given to options created next; null for none.
  TOptionGroup* CurrentGroup() const { return FCurrentGroup; }
  void SetCurrentGroup(TOptionGroup* _group) { FCurrentGroup = _group; }
  int32_t CurrentGroupID() const { return FCurrentGroup ? FCurrentGroup->ID() : -1; }
  bool CurrentGroupEnabled() const { return FCurrentGroup ? FCurrentGroup->Enabled() : true; }

private:
  std::vector<std::unique_ptr<TOptionGroup>> FItems;
  TOptionGroup* FCurrentGroup = nullptr;
  TCustomOptionStore* FOptionStore;
};

// Owns a set of options: creates them, sorts them into groups, relays their change
// notifications and loads and saves them as a whole, as values of a registry key or as keys of
// one INI section.
//
// Saving writes only options whose value or inherit state differs from its default (unless
// StoreDefaultValues) and deletes the key of every other saved option, so a section always
// shows exactly the changes. Loading from an INI section resets an option whose key is
// missing; loading from the registry leaves an option without a value as it is.
//
// The options of tables (AddTablePart) are made when they are first used: by their field, by
// GetItem, FindByName or EnumOptions, or by loading a key of theirs. Until then an option holds
// its defaults, which is all that loading a section without its key, saving it, or resetting it
// could give it; so a store behaves as if every option were made, and the many options of a
// large script that keep their defaults cost nothing. A store that is given an option of its
// own (Create...Option) or a group of its own (NewGroup) makes every option of its tables then.
class TCustomOptionStore : private TOptionOwner {
public:
  TCustomOptionStore();
  virtual ~TCustomOptionStore();
  TCustomOptionStore(const TCustomOptionStore&) = delete;
  TCustomOptionStore& operator=(const TCustomOptionStore&) = delete;

  // Frees every option and unlinks every recently used list; groups stay.
  void Clear();

  // --- Factory methods: the store owns what they return. ---
  TStringOption* CreateStringOption(const QString& _default, const QString& _name,
                                    const QString& _caption, int32_t _helpID);
  TCombiningStringOption* CreateCombiningStringOption(TCustomInheritingStringOption* _parent,
                                                      const QString& _default, const QString& _name,
                                                      const QString& _caption, QChar _separator,
                                                      int32_t _helpID);
  TIntegerOption* CreateIntegerOption(int32_t _default, const QString& _name,
                                      const QString& _caption, int32_t _helpID);
  TBooleanOption* CreateBooleanOption(bool _default, const QString& _name, const QString& _caption,
                                      int32_t _helpID);
  TSetOption* CreateSetOption(const TSetOptionValue& _default, const QString& _name,
                              const QString& _caption, int32_t _helpID);
  TColorOption* CreateColorOption(TColor _default, const QString& _name, const QString& _caption,
                                  int32_t _helpID);
  TSizeOption* CreateSizeOption(const QString& _default, const QString& _name,
                                const QString& _caption, int32_t _helpID);
  TAgeOption* CreateAgeOption(const QString& _default, const QString& _name,
                              const QString& _caption, int32_t _helpID);
  // The parent may be null.
  TInheritingStringOption* CreateInheritingStringOption(TCustomInheritingStringOption* _parent,
                                                        bool _inheritByDefault,
                                                        const QString& _default,
                                                        const QString& _name,
                                                        const QString& _caption, int32_t _helpID);
  TInheritingIntegerOption* CreateInheritingIntegerOption(TCustomInheritingIntegerOption* _parent,
                                                          bool _inheritByDefault, int32_t _default,
                                                          const QString& _name,
                                                          const QString& _caption, int32_t _helpID);
  TInheritingBooleanOption* CreateInheritingBooleanOption(TCustomInheritingBooleanOption* _parent,
                                                          bool _inheritByDefault, bool _default,
                                                          const QString& _name,
                                                          const QString& _caption, int32_t _helpID);
  TInheritingSetOption* CreateInheritingSetOption(TCustomInheritingSetOption* _parent,
                                                  bool _inheritByDefault,
                                                  const TSetOptionValue& _default,
                                                  const QString& _name, const QString& _caption,
                                                  int32_t _helpID);
  TInheritingColorOption* CreateInheritingColorOption(TCustomInheritingColorOption* _parent,
                                                      bool _inheritByDefault, TColor _default,
                                                      const QString& _name, const QString& _caption,
                                                      int32_t _helpID);
  TInheritingSizeOption* CreateInheritingSizeOption(TCustomInheritingSizeOption* _parent,
                                                    bool _inheritByDefault, const QString& _default,
                                                    const QString& _name, const QString& _caption,
                                                    int32_t _helpID);
  TInheritingAgeOption* CreateInheritingAgeOption(TCustomInheritingAgeOption* _parent,
                                                  bool _inheritByDefault, const QString& _default,
                                                  const QString& _name, const QString& _caption,
                                                  int32_t _helpID);

  // --- Options of tables. ---
  // Adds the groups and rows of _part, as the table's class creates its options: a group of a
  // name the store has already takes the rows. _object holds the fields of the rows, which ask
  // this store for their options; _parentObject (may be null) holds the parents' fields of
  // inheriting options.
  void AddTablePart(const TOptionTablePart& _part, void* _object, const void* _parentObject,
                    bool _inheritByDefault);
  // Makes the option of a field of a table when it is first asked for.
  TCustomInheritingOption* MakeOption(const TOptionRefBase& _field);
  // The options that exist, in list order; every other holds its defaults.
  void EnumMadeOptions(const std::function<void(TCustomInheritingOption&)>& _callback) const;

  // --- Options. ---
  int OptionCount() const {
    return FLayout ? FLayout->RowCount() : static_cast<int>(FOptionList.size());
  }
  // Null outside 0 .. OptionCount - 1.
  TCustomInheritingOption* GetItem(int _index) const;
  // The first option whose Name equals _name ignoring case; null for none.
  TCustomInheritingOption* FindByName(const QString& _name) const;
  // True when the store has at least one option.
  bool EnumOptions(const TEnumOptionsCallback& _callback);
  // Sorts by Caption (not Name), ignoring case, in the user's locale.
  void SortByName();
  void SetOptionVisible(const QString& _name, bool _visible);

  const THelpTextEvent& OnHelpText() const;
  // Also hands the handler to every option already created.
  void SetOnHelpText(THelpTextEvent _event);
  const TValueModifiedEvent& OnValueModified() const;
  void SetOnValueModified(TValueModifiedEvent _event);
  // Called before OnValueModified for every relayed change.
  void InstallValueModifiedHandler(TOptionStoreNotifyEvent _handler);

  // Resets every option to its default value and inherit state without relaying.
  void LoadDefaultValues();

  // --- Groups. ---
  // Id = highest id + 1 (0 for the first); becomes the current group.
  TOptionGroup* NewGroup(const QString& _name, const QString& _caption, int32_t _indent,
                         int32_t _sortRank);
  // Exact, case-sensitive comparison; null for none.
  TOptionGroup* GroupByName(const QString& _name) const;
  TOptionGroup* CurrentGroup() const { return Groups().CurrentGroup(); }
  void SetCurrentGroup(TOptionGroup* _group) { Groups().SetCurrentGroup(_group); }
  int GroupCount() const { return Groups().Count(); }
  // Null outside 0 .. GroupCount - 1.
  TOptionGroup* GetGroup(int _index) const { return Groups().Items(_index); }
  void SetGroupVisible(const QString& _name, bool _visible);
  void SetGroupCaption(const QString& _name, const QString& _caption);

  // --- Persistence. ---
  // By StorageMedium.
  void Load();
  void Save();
  // The registry medium: RegistryRoot \ RegistryKey. A key that cannot be opened (or, when
  // saving, created) is skipped without a report.
  void LoadRegistry();
  void SaveRegistry();
  // The INI medium: section "General" of IniFileName. SaveIniFile writes a fresh file in place
  // of the old one, keeps the previous file as IniFileName + ".bak" and raises Exception when
  // the file cannot be written.
  void LoadIniFile();
  void SaveIniFile();
  // An INI section owned by the caller (the sections of script files).
  void SaveToFile(TMemIniFile& _ini, const QString& _section) { DoSaveToIniFile(_ini, _section); }
  void LoadFromFile(TMemIniFile& _ini, const QString& _section) {
    DoLoadFromIniFile(_ini, _section);
  }
  // Links a list, not owned, that is saved and loaded with the options.
  void LinkRecentlyUsedList(TRecentlyUsedList* _list);

  // $XDG_CONFIG_HOME/zentavo/<program>.ini at first: the program folder is read-only once
  // installed.
  // The program's settings file under the user's configuration folder unless set: worked out
  // when asked, since most stores (one per task of a script) never use the INI medium.
  QString IniFileName() const;
  void SetIniFileName(const QString& _value) { Extras().IniFileName = _value; }
  HKEY RegistryRoot() const;
  void SetRegistryRoot(HKEY _value) { Extras().RegistryRoot = _value; }
  const QString& RegistryKey() const;
  void SetRegistryKey(const QString& _value) { Extras().RegistryKey = _value; }
  bool StoreDefaultValues() const { return FStoreDefaultValues; }
  void SetStoreDefaultValues(bool _value) { FStoreDefaultValues = _value; }
  TOptionStorageMedium StorageMedium() const { return FStorage; }
  void SetStorageMedium(TOptionStorageMedium _value) { FStorage = _value; }

  // While true, option changes are not relayed. Load, Save and LoadDefaultValues set it for
  // their run and give it back its earlier value afterwards.
  bool IgnoreOptionModifiedEvent = false;

protected:
  virtual void DoSaveToRegistry(TRegistry& _registry);
  virtual void DoLoadFromRegistry(TRegistry& _registry);
  virtual void DoSaveToIniFile(TMemIniFile& _ini, const QString& _section);
  virtual void DoLoadFromIniFile(TMemIniFile& _ini, const QString& _section);

  // Takes ownership and connects the option to the store and the current group.
  template <typename TOption> TOption* AddOption(std::unique_ptr<TOption> _option) {
    TOption* option = _option.get();
    AddOptionToList(std::move(_option));
    return option;
  }

private:
  // The objects that hold the fields of a table part's rows.
  struct TPartObjects {
    void* Object = nullptr;
    const void* ParentObject = nullptr;
  };
  static constexpr size_t cMaxParts = 4;
  // What stores of program settings and the grid's store set: held apart, since the many stores
  // of a script's tasks never do.
  struct TExtras {
    std::vector<TRecentlyUsedList*> RecentlyUsedLists;
    QString IniFileName;
    HKEY RegistryRoot = HKEY_CURRENT_USER;
    QString RegistryKey = QStringLiteral("Software\\Kest Software\\Program Options");
    TValueModifiedEvent ValueModifiedEvent;
    THelpTextEvent HelpTextEvent;
  };
  TExtras& Extras();

  void AddOptionToList(std::unique_ptr<TCustomInheritingOption> _option);
  // The field of a row of the layout, and its option, made now when it is not yet.
  TOptionRefBase& FieldOfRow(int _row) const;
  TCustomInheritingOption* OptionOfRow(int _row) const;
  TCustomInheritingOption* MakeRow(int _row);
  // Makes every option and group of the tables: the store keeps its options itself from now on.
  void MakeAllOptions();
  // The groups, made from the tables' when they are first asked for.
  TOptionGroupList& Groups() const;
  void MakeGroups() const;
  void AddTablePartNow(const TOptionTablePart& _part, const TPartObjects& _objects,
                       bool _inheritByDefault);
  void AddGroupOfLayout(int32_t _id) const;
  void SetCurrentGroupOfLayout() const;
  bool GroupEnabled(int32_t _id) const;
  TOptionGroup* NewGroupNow(const QString& _name, const QString& _caption, int32_t _indent,
                            int32_t _sortRank);
  // Deletes from the section the keys of the options that are not made (they are at defaults).
  void DeleteUnmadeKeys(TMemIniFile& _ini, const QString& _section) const;
  void LoadUnmadeKeys(TMemIniFile& _ini, const QString& _section);
  // Relays a change of one of the store's options.
  void OptionValueModified(TCustomInheritingOption& _option) override;
  TCustomInheritingOption* OwnedOptionByName(const QString& _name) const override {
    return FindByName(_name);
  }
  // Runs _callback for every option whose StorageFlags hold _flag, without relaying changes.
  void ForEachStoredOption(TOptionStorageFlag _flag,
                           const std::function<void(TCustomInheritingOption&)>& _callback);
  void ForEachLinkedList(const std::function<void(TRecentlyUsedList&)>& _callback);

  // Every option while FLayout is null; else the options of FLayout made so far, in the order
  // they were made (ownership only: their order is FLayout's).
  std::vector<std::unique_ptr<TCustomInheritingOption>> FOptionList;
  // The tables' options and groups while any may be unmade; null once the store holds them all.
  const TOptionLayout* FLayout = nullptr;
  std::array<TPartObjects, cMaxParts> FParts{};
  uint8_t FPartsInheritByDefault = 0; // bit n: part n's inheriting options inherit by default
  // While false, the groups are FLayout's, not yet made.
  mutable bool FGroupsMade = true;
  mutable TOptionGroupList FGroupList{this};
  bool FStoreDefaultValues = false;
  TOptionStorageMedium FStorage = smRegistry;
  TOptionStoreNotifyEvent FValueModifiedEventInternal;
  std::unique_ptr<TExtras> FExtras;
};

// The store of task options and script options.
class TOptionStore : public TCustomOptionStore {
public:
  using TCustomOptionStore::TCustomOptionStore;
};

// The settings file of the running program for the INI medium:
// $XDG_CONFIG_HOME/zentavo/<program name without extension>.ini.
QString DefaultProgramIniFileName();
