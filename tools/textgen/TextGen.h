#pragma once

// Turns the master list of built-in texts into the built-in text table and the header of
// text-number constants. Plain C++ so that the build needs nothing beyond the toolchain.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textgen {

// Resource id of text 0; text n lives at kBaseStringId + n.
inline constexpr std::uint32_t kBaseStringId = 10000;
// Resource ids that carry the base and the last text number as decimal text.
inline constexpr std::uint32_t kBaseStringResourceId = 100;
inline constexpr std::uint32_t kLastStringResourceId = 101;
// Suffix that marks a group heading's text in the table.
inline constexpr std::u16string_view kGroupSuffix = u"|GROUP";
// Highest text number the master list may use.
inline constexpr std::uint32_t kMaxStringId = 65535;

struct TMasterEntry {
  std::uint32_t Id = 0;
  std::string Name; // empty for group headings
  bool Enabled = true;
  bool IsGroupHeading = false;
  std::u16string Text;
  std::u16string Comment;
  int Line = 0;
};

struct TParseResult {
  std::vector<TMasterEntry> Entries;
  std::vector<std::string> Errors; // "file:line: message"
};

// Parses the master list; every problem is reported, none stops the scan.
TParseResult ParseMasterList(std::string_view _content, std::string_view _fileName);

struct TBuiltTable {
  std::uint32_t Base = kBaseStringId;
  std::uint32_t Last = 0; // highest id, disabled entries included
  std::vector<std::pair<std::uint32_t, std::u16string>> Strings; // sorted by resource id
  std::vector<std::uint32_t> Order; // Base + id of every enabled entry in list order
};

TBuiltTable BuildTable(const std::vector<TMasterEntry>& _entries);

// The C++ source that defines BuiltInStringTable() over the built table.
std::string RenderTableSource(const TBuiltTable& _table, std::string_view _sourceName);

// The header with one constant per enabled text, plus TEST_UNIT_TEST.
std::string RenderIdsHeader(const std::vector<TMasterEntry>& _entries, const TBuiltTable& _table,
                            std::string_view _sourceName);

// A UTF-16 text as a C++ u"" literal; non-ASCII and control characters become escapes.
std::string CppLiteral(std::u16string_view _text);

} // namespace textgen
