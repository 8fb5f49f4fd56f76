#pragma once

// Option tables as option stores make their options: once for the program, shared by every store
// (one per task of a script) made from the same tables, so a store holds only the options that
// leave their defaults (TCustomOptionStore::AddTablePart).

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

class TCustomInheritingOption;
class TFoldedNameIndex;
class TOptionRefBase;

// One option of a table: how to make it, and where its field lies in an object of the table's
// class.
struct TOptionTableRow {
  QString Name;
  uint32_t CaptionID = 0;
  int32_t Group = 0; // index in the part's groups
  // The table's own row, which Make and Field read.
  const void* Def = nullptr;
  // Makes the option at its defaults; _parent is the field of the same row in the parent object
  // (null without one), asked for its option only by an inheriting option.
  std::unique_ptr<TCustomInheritingOption> (*Make)(const TOptionTableRow& _row,
                                                   const TOptionRefBase* _parent,
                                                   bool _inheritByDefault) = nullptr;
  TOptionRefBase& (*Field)(const TOptionTableRow& _row, void* _object) = nullptr;
};

struct TOptionTableGroup {
  QString Name;
  uint32_t CaptionID = 0;
  int32_t SortRank = 0;
  bool Collapsible = false; // CanCollapse and Collapsed
  bool Visible = true;
};

// The groups and options of one option table.
struct TOptionTablePart {
  std::vector<TOptionTableGroup> Groups;
  std::vector<TOptionTableRow> Rows;
};

// The options and groups of a store made from table parts, in list order: the rows of each part
// in turn, a group of a name the store has already taking its rows, until SortByName. Immutable:
// each change gives another layout, made once and kept for the program, so stores made alike
// share theirs.
class TOptionLayout {
public:
  struct TRow {
    const TOptionTableRow* Def = nullptr;
    int32_t GroupID = -1; // the group's index in Groups
    uint8_t Part = 0;     // which part of the store the row came from
    bool Visible = true;
  };

  // A store without options.
  static const TOptionLayout& Empty();
  const TOptionLayout& WithPart(const TOptionTablePart& _part) const;
  // The rows by caption, ignoring case, in the user's locale; in the language in use.
  const TOptionLayout& Sorted() const;
  const TOptionLayout& WithRowVisible(int _row, bool _visible) const;

  int RowCount() const { return static_cast<int>(FRows.size()); }
  const TRow& Row(int _index) const { return FRows[static_cast<size_t>(_index)]; }
  // In creation order, which gives their ids.
  const std::vector<const TOptionTableGroup*>& Groups() const { return FGroups; }
  // The group that options made by the store itself would join; -1 for none.
  int32_t CurrentGroup() const { return FCurrentGroup; }
  int PartCount() const { return FPartCount; }
  // The first row whose name folds as _name does, then the next one of that name; -1 when none.
  int FindRow(QStringView _name) const;
  int NextRowOfName(int _row) const { return FNextOfName[static_cast<size_t>(_row)]; }
  // The first row whose name equals _name ignoring case, as FindByName compares; -1 for none.
  int RowNamed(const QString& _name) const;

  TOptionLayout(const TOptionLayout&) = delete;
  TOptionLayout& operator=(const TOptionLayout&) = delete;
  ~TOptionLayout();

private:
  TOptionLayout();
  // The layout of this one changed by _change, made by _make the first time.
  struct TChange {
    int Kind;
    const void* Part;
    uint64_t Value;
    bool operator==(const TChange&) const = default;
  };
  template <typename TMake>
  const TOptionLayout& Derived(const TChange& _change, TMake&& _make) const;
  void IndexNames();

  std::vector<TRow> FRows;
  std::vector<const TOptionTableGroup*> FGroups;
  int32_t FCurrentGroup = -1;
  int FPartCount = 0;
  std::unique_ptr<TFoldedNameIndex> FNames;
  std::vector<int> FNextOfName;
  // Layouts made from this one; guarded by the lock of all layouts.
  mutable std::vector<std::pair<TChange, std::unique_ptr<TOptionLayout>>> FDerived;
};
