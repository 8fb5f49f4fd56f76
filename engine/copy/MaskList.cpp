/*
 * Matches file names and paths against semicolon-separated wildcard masks, ignoring case.
 * TFileMask turns one mask into tokens (star, any character, set, literal), with case folded and
 * both delimiters made "/". It then matches text given as a head and a tail without joining them,
 * and backtracks only to the last star seen. TMaskList splits an option into masks and anchors
 * each by where its first delimiter lies. FindMatch returns the first mask, in option order, that
 * matches.
 */
#include "engine/copy/MaskList.h"

#include <QChar>

namespace {

// Mask and text are folded alike. ASCII takes a fast path, e.g. 'F' (0x46) becomes 'f' (0x66);
// other characters go through Qt's case folding.
char16_t Fold(char16_t _c) {
  if (_c < 0x80)
    return _c >= u'A' && _c <= u'Z' ? static_cast<char16_t>(_c + 32) : _c;
  return QChar(_c).toCaseFolded().unicode();
}

bool IsDelimiter(QChar _c) {
  return _c == u'/' || _c == u'\\';
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TFileMask

bool TFileMask::TSet::Contains(char16_t _c) const {
  bool found = false;
  for (const auto& [low, high] : Ranges)
    if (_c >= low && _c <= high) {
      found = true;
      break;
    }
  // Negated flips the result: for "[!a-c]", a found 'b' gives false.
  return found != Negated;
}

TFileMask::TFileMask(const QString& _mask) {
  // "*.*" matches every name, including one with no dot.
  if (_mask == QLatin1String("*.*")) {
    FMatchesAll = true;
    return;
  }
  const qsizetype n = _mask.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = _mask.at(i).unicode();
    if (c == u'*') {
      if (FTokens.empty() || FTokens.back().Kind != TKind::Star) // "**" is one star
        FTokens.push_back({TKind::Star, 0, 0});
      continue;
    }
    // Every token but a star needs one character, so "a?[xy]" needs at least 3, which lets Matches
    // reject shorter text at once.
    ++FMinLength;
    if (c == u'?') {
      FTokens.push_back({TKind::AnyChar, 0, 0});
      continue;
    }
    if (c == u'[') {
      // A set runs to the next "]" (a "]" right after the opening is a member); without one the
      // "[" is a character of its own.
      qsizetype j = i + 1;
      TSet set;
      if (j < n && (_mask.at(j) == u'!' || _mask.at(j) == u'^')) {
        set.Negated = true;
        ++j;
      }
      const qsizetype first = j;
      // The j == first test keeps a "]" right after the opening as a member: "[]a]" holds ']' and
      // 'a'.
      while (j < n && (_mask.at(j) != u']' || j == first))
        ++j;
      if (j < n) {
        for (qsizetype k = first; k < j; ++k) {
          const char16_t low = Fold(_mask.at(k).unicode());
          // A range needs a character after "-", so in "[a-]" the "-" is a member of its own; a
          // reversed range such as "z-a" is swapped.
          if (k + 2 < j && _mask.at(k + 1) == u'-') {
            const char16_t high = Fold(_mask.at(k + 2).unicode());
            set.Ranges.emplace_back(std::min(low, high), std::max(low, high));
            k += 2;
          } else {
            set.Ranges.emplace_back(low, low);
          }
        }
        FTokens.push_back({TKind::Set, 0, static_cast<uint32_t>(FSets.size())});
        FSets.push_back(std::move(set));
        i = j;
        continue;
      }
    }
    // Both delimiters stand for the path delimiter of the system.
    FTokens.push_back({TKind::Char, IsDelimiter(QChar(c)) ? u'/' : Fold(c), 0});
  }
  // A mask of stars alone, such as "**", also matches everything.
  FMatchesAll = FTokens.size() == 1 && FTokens.front().Kind == TKind::Star;
}

bool TFileMask::Matches(QStringView _head, QStringView _tail) const {
  if (FMatchesAll)
    return true;
  const qsizetype headSize = _head.size();
  const qsizetype n = headSize + _tail.size();
  if (n < FMinLength)
    return false;
  // Indexes the head and tail as one text: with head "d/" and tail "x", index 2 reads tail[0].
  const auto at = [&](qsizetype _i) {
    return Fold(_i < headSize ? _head[_i].unicode() : _tail[_i - headSize].unicode());
  };
  const size_t count = FTokens.size();
  size_t t = 0;
  qsizetype i = 0;
  size_t starToken = count; // none
  qsizetype starText = 0;
  while (i < n) {
    if (t < count && FTokens[t].Kind == TKind::Star) {
      starToken = t++;
      starText = i;
      continue;
    }
    if (t < count) {
      const TToken& token = FTokens[t];
      const char16_t c = at(i);
      const bool one = token.Kind == TKind::AnyChar ||
                       (token.Kind == TKind::Char && token.Char == c) ||
                       (token.Kind == TKind::Set && FSets[token.SetIndex].Contains(c));
      if (one) {
        ++t;
        ++i;
        continue;
      }
    }
    // Mask "*b" against "abb": the star starts empty, 'a' fails, and the star takes one more; then
    // 'b' at 1 matches, but text remains, so it retries from 2 and ends on t == count.
    if (starToken == count)
      return false;
    // Let the last star take one character more and try again after it.
    t = starToken + 1;
    i = ++starText;
  }
  // Trailing stars match empty text, so "a*" matches "a".
  while (t < count && FTokens[t].Kind == TKind::Star)
    ++t;
  return t == count;
}

// ---------------------------------------------------------------------------------------------
// TMaskList

void TMaskList::PopulateFromOption(const QString& _mask, const QString& _defaultMask) {
  FMasks.clear();
  FTexts.clear();
  // A blank option falls back to _defaultMask; empty parts are skipped, so "*.txt;;" yields one
  // mask.
  const QString text = _mask.trimmed().isEmpty() ? _defaultMask : _mask;
  for (QStringView part : QStringView(text).split(u';')) {
    const QString mask = part.trimmed().toString();
    if (mask.isEmpty())
      continue;
    TAnchor anchor = TAnchor::Name;
    for (qsizetype i = 0; i < mask.size(); ++i)
      if (IsDelimiter(mask.at(i))) {
        // A delimiter first makes the mask Root, one later makes it Path, and none makes it Name,
        // which is matched against the file name alone.
        anchor = i == 0 ? TAnchor::Root : TAnchor::Path;
        break;
      }
    FMasks.push_back({TFileMask(mask), anchor});
    FTexts.push_back(mask);
  }
}

int TMaskList::FindMatch(const TMaskFolder& _folder, QStringView _fileName) const {
  for (size_t i = 0; i < FMasks.size(); ++i) {
    const TEntry& entry = FMasks[i];
    bool match = false;
    switch (entry.Anchor) {
    case TAnchor::Name:
      match = entry.Mask.Matches(_fileName);
      break;
    case TAnchor::Root:
      // A Root mask is tried on the path below the volume first, then on the full path when the
      // folder has a volume root.
      match = entry.Mask.Matches(_folder.PathBelowVolume(), _fileName) ||
              (_folder.VolumeRootLength > 0 && entry.Mask.Matches(_folder.Path, _fileName));
      break;
    case TAnchor::Path:
      match = entry.Mask.Matches(_folder.Path, _fileName);
      break;
    }
    if (match)
      return static_cast<int>(i);
  }
  return -1;
}

bool TMaskList::Match(const TMaskFolder& _folder, QStringView _fileName,
                      QString& _matchedMask) const {
  const int index = FindMatch(_folder, _fileName);
  _matchedMask = index >= 0 ? FTexts.at(index) : QString();
  return index >= 0;
}

bool TMaskList::Match(const TMaskFolder& _folder, QStringView _fileName) const {
  return FindMatch(_folder, _fileName) >= 0;
}
