#pragma once

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>

// The built-in text table: the program's own English texts, generated at build time from the
// master list resources/texts.txt. Text n lives at resource id base + n (the base is itself
// resource 100, "10000"); resource 101 holds the last text number L. For the embedded language
// editor the table also carries each text's comment at base + L + n and its name at base + 2L + n,
// "Test" at base + 3L + 1, and the display order of the texts (the order data).
// Code asks for texts by name through LoadString (foundation/LangString.h), never by number.

struct TStringTableEntry {
  std::uint32_t ResourceId;
  std::u16string_view Text;
};

class TStringTable {
public:
  // _entries must be sorted by ResourceId without duplicates, and their texts must live as long
  // as the program (static data): Lookup shares them instead of copying.
  constexpr TStringTable(std::span<const TStringTableEntry> _entries,
                         std::span<const std::uint32_t> _order) noexcept
      : FEntries(_entries), FOrder(_order) {}

  // The text of a resource id, uncut; empty when the table has no such entry.
  QString Lookup(std::uint32_t _resourceId) const;
  bool Contains(std::uint32_t _resourceId) const;

  // Resource 100 (the base) and 101 (the last text number) read as decimal; 0 when missing or
  // not a number.
  std::uint32_t BaseStringId() const;
  std::uint32_t LastStringId() const;

  // The order data: base + n of every text in use, group headings included, in display order.
  std::span<const std::uint32_t> Order() const noexcept { return FOrder; }
  std::span<const TStringTableEntry> Entries() const noexcept { return FEntries; }

private:
  const TStringTableEntry* Find(std::uint32_t _resourceId) const;
  std::uint32_t DecimalEntry(std::uint32_t _resourceId) const;

  std::span<const TStringTableEntry> FEntries;
  std::span<const std::uint32_t> FOrder;
};

// The program's built-in table (defined by the generated source).
const TStringTable& BuiltInStringTable();

// Shorthands on the built-in table.
QString StringTableLookup(std::uint32_t _resourceId);
std::span<const std::uint32_t> StringTableOrder();
std::uint32_t StringTableBaseId();
std::uint32_t StringTableLastId();
