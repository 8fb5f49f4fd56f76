/*
 * Builds immutable option layouts by applying changes to the shared empty layout and caching each
 * result inside the layout it came from. Derived looks a change up in FDerived under one
 * program-wide lock; otherwise it copies rows, groups and counts, lets the change edit the copy,
 * indexes its names and keeps it. The cache owns the results, so every reference handed out stays
 * valid for the program.
 */
#include "foundation/KestOptionLayout.h"

#include "foundation/LangString.h"
#include "foundation/runtime/FoldedNames.h"

#include <QCollator>

#include <algorithm>
#include <mutex>

namespace {

enum TLayoutChangeKind { lcPart, lcSorted, lcVisible };

// Guards the layouts made from others: stores are made on any thread.
std::mutex& LayoutLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

TOptionLayout::TOptionLayout() = default;
TOptionLayout::~TOptionLayout() = default;

const TOptionLayout& TOptionLayout::Empty() {
  static const TOptionLayout empty;
  return empty;
}

template <typename TMake>
const TOptionLayout& TOptionLayout::Derived(const TChange& _change, TMake&& _make) const {
  const std::lock_guard lock(LayoutLock());
  // Equal changes give the same layout, so stores made from the same parts in the same order end
  // up sharing one.
  for (const auto& [change, layout] : FDerived)
    if (change == _change)
      return *layout;
  std::unique_ptr<TOptionLayout> made(new TOptionLayout);
  made->FRows = FRows;
  made->FGroups = FGroups;
  made->FCurrentGroup = FCurrentGroup;
  made->FPartCount = FPartCount;
  _make(*made);
  made->IndexNames();
  FDerived.emplace_back(_change, std::move(made));
  return *FDerived.back().second;
}

const TOptionLayout& TOptionLayout::WithPart(const TOptionTablePart& _part) const {
  // The part is keyed by its address, so one part object always yields the same derived layout.
  return Derived({lcPart, &_part, 0}, [&](TOptionLayout& _layout) {
    // A group a part before made already takes the rows of this one.
    std::vector<int32_t> ids;
    for (const TOptionTableGroup& group : _part.Groups) {
      const auto found = std::find_if(
          _layout.FGroups.begin(), _layout.FGroups.end(),
          [&](const TOptionTableGroup* _existing) { return _existing->Name == group.Name; });
      // ids maps the part's group index to the layout's: with groups [A, B] and a part's [B, C],
      // ids is [1, 2] and only C is appended.
      ids.push_back(static_cast<int32_t>(found - _layout.FGroups.begin()));
      if (found == _layout.FGroups.end())
        _layout.FGroups.push_back(&group);
    }
    // The part's last group becomes the one the store's own options join.
    if (!ids.empty())
      _layout.FCurrentGroup = ids.back();
    for (const TOptionTableRow& row : _part.Rows)
      _layout.FRows.push_back(TRow{&row, ids[static_cast<size_t>(row.Group)],
                                   static_cast<uint8_t>(_layout.FPartCount), true});
    ++_layout.FPartCount;
  });
}

const TOptionLayout& TOptionLayout::Sorted() const {
  // The language generation is part of the key, so after a language switch the rows are sorted
  // anew by the translated captions.
  return Derived({lcSorted, nullptr, LangManager().Generation()}, [](TOptionLayout& _layout) {
    std::vector<QString> captions;
    captions.reserve(_layout.FRows.size());
    for (const TRow& row : _layout.FRows)
      captions.push_back(LoadString(row.Def->CaptionID));
    std::vector<size_t> order(_layout.FRows.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // As TCustomOptionStore::SortByName sorts options.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort keeps rows of equal captions in their earlier order.
    std::stable_sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
      return collator.compare(captions[_a], captions[_b]) < 0;
    });
    std::vector<TRow> rows;
    rows.reserve(order.size());
    for (const size_t i : order)
      rows.push_back(_layout.FRows[i]);
    _layout.FRows = std::move(rows);
  });
}

const TOptionLayout& TOptionLayout::WithRowVisible(int _row, bool _visible) const {
  // An unchanged row returns this layout and adds no cache entry.
  if (Row(_row).Visible == _visible)
    return *this;
  // The value packs row and state: row 3 shown gives 7, and row 3 hidden gives 6.
  return Derived(
      {lcVisible, nullptr, static_cast<uint64_t>(_row) * 2 + (_visible ? 1 : 0)},
      [&](TOptionLayout& _layout) { _layout.FRows[static_cast<size_t>(_row)].Visible = _visible; });
}

void TOptionLayout::IndexNames() {
  FNames = std::make_unique<TFoldedNameIndex>();
  FNextOfName.assign(FRows.size(), -1);
  const auto nameOf = [&](int32_t _row) -> QStringView { return Row(_row).Def->Name; };
  // Each row links to the nearest later row of the same folded name, so from the first one
  // NextRowOfName visits all rows of that name; names "a", "b", "A" give links [2, -1, -1].
  for (int row = RowCount() - 1; row >= 0; --row) {
    // Rows of one name are chained from the first.
    const QStringView name = Row(row).Def->Name;
    for (int later = row + 1; later < RowCount(); ++later)
      if (SameFoldedName(Row(later).Def->Name, name)) {
        FNextOfName[static_cast<size_t>(row)] = later;
        break;
      }
  }
  for (int row = 0; row < RowCount(); ++row)
    FNames->Insert(row, Row(row).Def->Name, nameOf);
}

int TOptionLayout::FindRow(QStringView _name) const {
  // Only derived layouts are indexed, so the empty layout finds nothing.
  if (!FNames)
    return -1;
  return FNames->Find(_name, FoldedNameHash(_name),
                      [&](int32_t _row) -> QStringView { return Row(_row).Def->Name; });
}

int TOptionLayout::RowNamed(const QString& _name) const {
  for (int row = 0; row < RowCount(); ++row)
    if (Row(row).Def->Name.compare(_name, Qt::CaseInsensitive) == 0)
      return row;
  return -1;
}
