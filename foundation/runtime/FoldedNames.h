#pragma once

// Names that compare without regard to letter case, as their case-folded forms (toCaseFolded)
// compare: section and key names of INI files, option names found by a key.

#include <QStringView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Equal folded names have equal hashes.
uint32_t FoldedNameHash(QStringView _name);
bool SameFoldedName(QStringView _a, QStringView _b);

// Entries (sections of a file, keys of a section, options of a store) found by their folded
// names: open addressing over the hashes of the names, the first of equal names winning. The
// caller keeps the names: _nameOf(entry) gives an entry's name.
class TFoldedNameIndex {
public:
  template <typename TNameOf>
  int32_t Find(QStringView _name, uint32_t _hash, const TNameOf& _nameOf) const {
    if (FSlots.empty())
      return -1;
    for (size_t i = _hash & (FSlots.size() - 1);; i = (i + 1) & (FSlots.size() - 1)) {
      const TSlot& slot = FSlots[i];
      if (slot.Entry < 0)
        return -1;
      if (slot.Hash == _hash && SameFoldedName(_nameOf(slot.Entry), _name))
        return slot.Entry;
    }
  }

  template <typename TNameOf>
  void Insert(int32_t _entry, QStringView _name, const TNameOf& _nameOf) {
    const uint32_t hash = FoldedNameHash(_name);
    if (Find(_name, hash, _nameOf) >= 0)
      return;
    if ((FCount + 1) * 2 > FSlots.size())
      Grow();
    Place({hash, _entry});
    ++FCount;
  }

  void Reserve(size_t _count) {
    while (_count * 2 > FSlots.size())
      Grow();
  }

private:
  struct TSlot {
    uint32_t Hash = 0;
    int32_t Entry = -1;
  };

  void Place(TSlot _slot) {
    size_t i = _slot.Hash & (FSlots.size() - 1);
    while (FSlots[i].Entry >= 0)
      i = (i + 1) & (FSlots.size() - 1);
    FSlots[i] = _slot;
  }

  void Grow() {
    std::vector<TSlot> old =
        std::exchange(FSlots, std::vector<TSlot>(std::max<size_t>(16, FSlots.size() * 2)));
    for (const TSlot& slot : old)
      if (slot.Entry >= 0)
        Place(slot);
  }

  std::vector<TSlot> FSlots;
  size_t FCount = 0;
};
