/*
 * Answers lookups by resource id in a sorted static table: Find binary-searches the entries,
 * Lookup, Contains and the decimal readers all go through it, and the free functions forward to
 * the built-in table.
 */
#include "foundation/StringTable.h"

#include <QStringView>

#include <algorithm>

namespace {

inline constexpr std::uint32_t kBaseStringResourceId = 100;
inline constexpr std::uint32_t kLastStringResourceId = 101;

} // namespace

const TStringTableEntry* TStringTable::Find(std::uint32_t _resourceId) const {
  // lower_bound relies on the entries being sorted by ResourceId; a missing id lands on a larger
  // entry or the end, which the next check turns into null.
  const auto it = std::lower_bound(
      FEntries.begin(), FEntries.end(), _resourceId,
      [](const TStringTableEntry& _entry, std::uint32_t _id) { return _entry.ResourceId < _id; });
  if (it == FEntries.end() || it->ResourceId != _resourceId)
    return nullptr;
  return &*it;
}

QString TStringTable::Lookup(std::uint32_t _resourceId) const {
  const TStringTableEntry* entry = Find(_resourceId);
  if (entry == nullptr)
    return {};
  // The table is static: the text is shared, not copied (every option caption of every task of
  // a script asks for one).
  return QString::fromRawData(reinterpret_cast<const QChar*>(entry->Text.data()),
                              static_cast<qsizetype>(entry->Text.size()));
}

bool TStringTable::Contains(std::uint32_t _resourceId) const {
  return Find(_resourceId) != nullptr;
}

std::uint32_t TStringTable::DecimalEntry(std::uint32_t _resourceId) const {
  bool ok = false;
  // A missing entry gives empty text, which toUInt rejects, so it reads as 0; "10000" reads as
  // 10000, "abc" as 0.
  const uint value = Lookup(_resourceId).toUInt(&ok, 10);
  return ok ? value : 0;
}

std::uint32_t TStringTable::BaseStringId() const {
  return DecimalEntry(kBaseStringResourceId);
}

std::uint32_t TStringTable::LastStringId() const {
  return DecimalEntry(kLastStringResourceId);
}

QString StringTableLookup(std::uint32_t _resourceId) {
  return BuiltInStringTable().Lookup(_resourceId);
}

std::span<const std::uint32_t> StringTableOrder() {
  return BuiltInStringTable().Order();
}

std::uint32_t StringTableBaseId() {
  return BuiltInStringTable().BaseStringId();
}

std::uint32_t StringTableLastId() {
  return BuiltInStringTable().LastStringId();
}
