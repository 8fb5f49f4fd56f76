/*
 * Keeps the list of recently used files and the program's settings. A TRecentlyUsedList holds
 * names most recent first, never more than its MaxCount through Add. It is saved either as one
 * joined registry string or as numbered INI keys, and loading rebuilds it in the stored order.
 * TOptionStoreWithMRU owns one such list and hands it to its base store. TProgramOptions wraps
 * that store and also writes and reads window placement directly under its HKEY_CURRENT_USER key.
 */
#include "foundation/KestProgramOptions.h"

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IniFile.h"
#include "platform/Registry.h"

#include <QFileInfo>

namespace {

// Joins the entries in the registry form. IsStorable refuses names that contain it, so splitting
// the stored string gives back the same entries.
const QChar ListSeparator = QLatin1Char('|');

} // namespace

// ---------------------------------------------------------------------------------------------
// TRecentlyUsedList

TRecentlyUsedList::TRecentlyUsedList(const QString& _name) : FName(_name) {
  // The name is the registry value name and the prefix of every INI key, so "RecentFiles" gives
  // "RecentFilesCount", "RecentFiles0" and so on.
  if (_name.isEmpty())
    throw Exception(QStringLiteral(
        "Name paramenter passed to TRecentlyUsedList.Create can't be empty string!"));
}

QString TRecentlyUsedList::GetItem(int _index) const {
  if (_index < 0 || _index >= Count())
    return {};
  return FFiles.at(_index);
}

// A list of 5 entries set to 3 keeps the three most recent. A value of 0 or less leaves both the
// limit and the entries as they were.
void TRecentlyUsedList::SetMaxCount(int32_t _value) {
  if (_value < 1)
    return;
  FMaxCount = _value;
  TrimToMaxCount();
}

void TRecentlyUsedList::TrimToMaxCount() {
  // Entries are ordered most recent first, so removing from the end drops the oldest.
  while (FFiles.size() > FMaxCount)
    FFiles.removeLast();
}

bool TRecentlyUsedList::IsStorable(const QString& _fileName) {
  return !_fileName.contains(ListSeparator) && !_fileName.contains(QLatin1Char('\r')) &&
         !_fileName.contains(QLatin1Char('\n'));
}

// With MaxCount 3 and [b, a, c], Add("c") finds index 2 and moves it, giving [c, b, a]. Add("d")
// then prepends to [d, c, b, a] and trims to [d, c, b]. At index 0 nothing changes.
void TRecentlyUsedList::Add(const QString& _fileName) {
  if (!IsStorable(_fileName))
    return;
  // Linux file names differ by letter case: "/a/File" and "/a/file" are two entries.
  const qsizetype index = FFiles.indexOf(_fileName);
  if (index < 0) {
    FFiles.prepend(_fileName);
    TrimToMaxCount();
  } else if (index > 0) {
    FFiles.move(index, 0);
  }
}

// The loaders use this so entries keep their stored order, most recent first.
void TRecentlyUsedList::AddNoCheck(const QString& _fileName) {
  if (IsStorable(_fileName))
    FFiles.append(_fileName);
}

void TRecentlyUsedList::RemoveNonExistentFiles() {
  // The loop walks backwards so that removeAt never shifts an index still to be visited.
  for (qsizetype i = FFiles.size() - 1; i >= 0; --i) {
    const QFileInfo info(FFiles.at(i));
    if (!info.exists() || info.isDir())
      FFiles.removeAt(i);
  }
}

void TRecentlyUsedList::SaveToRegistry(TRegistry& _registry) const {
  _registry.WriteString(FName, FFiles.join(ListSeparator));
}

void TRecentlyUsedList::LoadFromRegistry(TRegistry& _registry) {
  // Clearing first means a missing value leaves an empty list, not the old entries.
  Clear();
  if (!_registry.ValueExists(FName))
    return;
  for (const QString& part : _registry.ReadString(FName).split(ListSeparator)) {
    const QString entry = part.trimmed();
    // Empty parts, such as the single part an empty string splits into, are skipped.
    if (!entry.isEmpty())
      AddNoCheck(entry);
  }
}

void TRecentlyUsedList::SaveToIniFile(TMemIniFile& _ini) const {
  _ini.WriteInteger(FIniSectionName, FName + QStringLiteral("Count"), Count());
  for (int i = 0; i < Count(); ++i)
    _ini.WriteString(FIniSectionName, FName + QString::number(i), FFiles.at(i));
}

void TRecentlyUsedList::LoadFromIniFile(const TMemIniFile& _ini) {
  Clear();
  // A missing Count key reads as 0 and gives an empty list. A blank entry is skipped without
  // stopping the later indices.
  const int count = _ini.ReadInteger(FIniSectionName, FName + QStringLiteral("Count"), 0);
  for (int i = 0; i < count; ++i) {
    const QString entry =
        _ini.ReadString(FIniSectionName, FName + QString::number(i), {}).trimmed();
    if (!entry.isEmpty())
      AddNoCheck(entry);
  }
}

// ---------------------------------------------------------------------------------------------
// TOptionStoreWithMRU

TOptionStoreWithMRU::TOptionStoreWithMRU()
    : FRecentlyUsedFiles(std::make_unique<TRecentlyUsedList>(QStringLiteral("RecentFiles"))) {
  // The base store gets the list by pointer, while ownership stays with FRecentlyUsedFiles.
  LinkRecentlyUsedList(FRecentlyUsedFiles.get());
}

TOptionStoreWithMRU::~TOptionStoreWithMRU() {
  // The base must not reach the list while it destroys the options.
  Clear();
}

// ---------------------------------------------------------------------------------------------
// TProgramOptions

TProgramOptions::TProgramOptions() : FOptionStore(std::make_unique<TOptionStoreWithMRU>()) {}

// Delegating to the default constructor first creates the store, which is then switched to the
// registry medium under the given key.
TProgramOptions::TProgramOptions(const QString& _registryKey) : TProgramOptions() {
  FOptionStore->SetStorageMedium(smRegistry);
  FOptionStore->SetRegistryKey(_registryKey);
}

TProgramOptions::~TProgramOptions() = default;

void TProgramOptions::Load() {
  FOptionStore->LoadRegistry();
}

void TProgramOptions::Save() {
  FOptionStore->SaveRegistry();
}

void TProgramOptions::LoadDefaults() {
  FOptionStore->LoadDefaultValues();
}

void TProgramOptions::WriteFormPlacement(const QString& _wndName, const TFormPlacement& _placement,
                                         bool _maxState) const {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  // Passing true lets OpenKey create the key when it is missing. If it cannot be opened, nothing
  // is written and no error is raised.
  if (!registry.OpenKey(RegistryKey(), true))
    return;
  // Only the normal rectangle is stored, so a maximized window has a size to return to.
  const TFormRect& rect = _placement.NormalPosition;
  registry.WriteInteger(_wndName + QStringLiteral("Left"), rect.Left);
  registry.WriteInteger(_wndName + QStringLiteral("Top"), rect.Top);
  registry.WriteInteger(_wndName + QStringLiteral("Right"), rect.Right);
  registry.WriteInteger(_wndName + QStringLiteral("Bottom"), rect.Bottom);
  if (_maxState)
    registry.WriteInteger(_wndName + QStringLiteral("Maximized"), _placement.Maximized ? 1 : 0);
  registry.CloseKey();
}

TFormPlacement TProgramOptions::ReadFormPlacement(const QString& _wndName,
                                                  const TFormRect& _defaultPos,
                                                  bool _maxState) const {
  // Starting from the default, not maximized, means any missing or unreadable value leaves that
  // part of the default in place.
  TFormPlacement placement{_defaultPos, false};
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(RegistryKey()))
    return placement;

  // Each side is read on its own, so one bad value does not discard the others.
  const auto readSide = [&](const QString& _side, int32_t& _value) {
    const QString name = _wndName + _side;
    if (!registry.ValueExists(name))
      return;
    try {
      _value = registry.ReadInteger(name);
    } catch (const ERegistryException&) {
      // Not an integer: the default side stays.
    }
  };
  TFormRect& rect = placement.NormalPosition;
  readSide(QStringLiteral("Left"), rect.Left);
  readSide(QStringLiteral("Top"), rect.Top);
  readSide(QStringLiteral("Right"), rect.Right);
  readSide(QStringLiteral("Bottom"), rect.Bottom);

  const QString maximized = _wndName + QStringLiteral("Maximized");
  if (_maxState && registry.ValueExists(maximized)) {
    try {
      // Only the low byte decides: 1 reads as maximized, 0 as not.
      placement.Maximized = (registry.ReadInteger(maximized) & 0xFF) != 0;
    } catch (const ERegistryException&) {
      placement.Maximized = false;
    }
  }
  registry.CloseKey();
  return placement;
}
