#include "foundation/runtime/FoldedNames.h"

#include <QString>

#include <algorithm>

namespace {

// A name of ASCII characters folds to its lower case, which needs no folded copy; any other name
// is folded as QString folds it.
bool IsAsciiName(QStringView _name) {
  return std::all_of(_name.begin(), _name.end(), [](QChar _c) { return _c.unicode() < 0x80; });
}

char16_t AsciiLower(char16_t _c) {
  return _c >= u'A' && _c <= u'Z' ? static_cast<char16_t>(_c + (u'a' - u'A')) : _c;
}

} // namespace

uint32_t FoldedNameHash(QStringView _name) {
  uint32_t hash = 2166136261u; // FNV-1a
  const auto mix = [&](char16_t _c) { hash = (hash ^ _c) * 16777619u; };
  if (IsAsciiName(_name)) {
    for (const QChar c : _name)
      mix(AsciiLower(c.unicode()));
  } else {
    for (const QChar c : _name.toString().toCaseFolded())
      mix(c.unicode());
  }
  return hash;
}

bool SameFoldedName(QStringView _a, QStringView _b) {
  if (IsAsciiName(_a) && IsAsciiName(_b))
    return _a.size() == _b.size() &&
           std::equal(_a.begin(), _a.end(), _b.begin(), [](QChar _x, QChar _y) {
             return AsciiLower(_x.unicode()) == AsciiLower(_y.unicode());
           });
  return _a.toString().toCaseFolded() == _b.toString().toCaseFolded();
}
