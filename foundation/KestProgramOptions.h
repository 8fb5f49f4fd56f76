#pragma once

#include "foundation/KestOptionStore.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class TMemIniFile;
class TRegistry;

// The most recently used file names, most recent first, as the file menus show them.
//
// Registry form: one REG_SZ value Name holding the entries joined with "|". INI form: in section
// IniSectionName, Name + "Count" and the entries under Name + "0", Name + "1", ...
// A name holding "|", CR or LF is never taken into the list: neither form could give it back
// whole (a Linux file name may hold all three).
class TRecentlyUsedList {
public:
  // Raises Exception for an empty name.
  explicit TRecentlyUsedList(const QString& _name);
  TRecentlyUsedList(const TRecentlyUsedList&) = delete;
  TRecentlyUsedList& operator=(const TRecentlyUsedList&) = delete;

  int Count() const { return static_cast<int>(FFiles.size()); }
  // Empty outside 0 .. Count - 1.
  QString GetItem(int _index) const;
  // Entry 0; empty for an empty list.
  QString MostRecentFile() const { return GetItem(0); }
  const QString& Name() const { return FName; }
  const QString& IniSectionName() const { return FIniSectionName; }
  void SetIniSectionName(const QString& _value) { FIniSectionName = _value; }

  int32_t MaxCount() const { return FMaxCount; }
  // Values below 1 are ignored; entries beyond the new count are dropped from the end.
  void SetMaxCount(int32_t _value);

  // Moves a name already present (compared with its letter case, as paths are) to the top, or
  // inserts it there and drops the oldest entries beyond MaxCount.
  void Add(const QString& _fileName);
  // Appends at the end, without looking for duplicates or trimming to MaxCount.
  void AddNoCheck(const QString& _fileName);
  void Clear() { FFiles.clear(); }
  // Drops every entry whose file does not exist (links are followed; a folder is no file).
  void RemoveNonExistentFiles();

  void SaveToRegistry(TRegistry& _registry) const;
  void LoadFromRegistry(TRegistry& _registry);
  void SaveToIniFile(TMemIniFile& _ini) const;
  void LoadFromIniFile(const TMemIniFile& _ini);

  // A name that neither persisted form could hold.
  static bool IsStorable(const QString& _fileName);

private:
  void TrimToMaxCount();

  int32_t FMaxCount = 5;
  QStringList FFiles;
  QString FName;
  QString FIniSectionName = QStringLiteral("RecentFiles");
};

// An option store with one list of recently used files, named "RecentFiles", saved and loaded
// with the options.
class TOptionStoreWithMRU : public TOptionStore {
public:
  TOptionStoreWithMRU();
  ~TOptionStoreWithMRU() override;

  TRecentlyUsedList& RecentlyUsedFiles() const { return *FRecentlyUsedFiles; }

private:
  std::unique_ptr<TRecentlyUsedList> FRecentlyUsedFiles;
};

// A window's rectangle as the settings keep it: Right and Bottom are exclusive
// (Right = Left + width), whatever toolkit draws the window.
struct TFormRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TFormRect&) const = default;
};

// The normal (not maximized) rectangle of a window and whether it is maximized.
struct TFormPlacement {
  TFormRect NormalPosition;
  bool Maximized = false;
};

// Base of a program's own settings (window layout, recently used files, editor settings),
// kept under a key of HKEY_CURRENT_USER. Subclasses create their options in OptionStore() in
// their constructors. The widget side of the window positions is in foundation/gui.
class TProgramOptions {
public:
  // Key "Software\Kest Software\Program Options".
  TProgramOptions();
  explicit TProgramOptions(const QString& _registryKey);
  virtual ~TProgramOptions();
  TProgramOptions(const TProgramOptions&) = delete;
  TProgramOptions& operator=(const TProgramOptions&) = delete;

  TOptionStoreWithMRU& OptionStore() const { return *FOptionStore; }
  const QString& RegistryKey() const { return FOptionStore->RegistryKey(); }
  void SetRegistryKey(const QString& _value) { FOptionStore->SetRegistryKey(_value); }
  TRecentlyUsedList& RecentlyUsedFiles() const { return FOptionStore->RecentlyUsedFiles(); }

  // The registry medium, whatever medium the store is set to.
  void Load();
  void Save();
  void LoadDefaults();

  // Writes _wndName + "Left", "Top", "Right", "Bottom" and, with _maxState, "Maximized" (1 or
  // 0) as REG_DWORD under RegistryKey. A key that cannot be created is skipped; write errors
  // raise ERegistryException.
  void WriteFormPlacement(const QString& _wndName, const TFormPlacement& _placement,
                          bool _maxState) const;
  // _defaultPos, not maximized, overlaid with every stored value that reads as an integer;
  // "Maximized" only with _maxState.
  TFormPlacement ReadFormPlacement(const QString& _wndName, const TFormRect& _defaultPos,
                                   bool _maxState) const;

private:
  std::unique_ptr<TOptionStoreWithMRU> FOptionStore;
};
