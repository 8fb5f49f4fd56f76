#pragma once

// File and folder masks of the copy task. A mask is matched case-insensitively: "*" stands for
// any run of characters (also across "/"), "?" for one character, "[set]" for one character of
// the set (ranges "a-z"; "!" or "^" first negates it); "*.*" matches every name. Masks are
// compiled once and matched without building strings.
//
// Where a mask is tested depends on its delimiters ("/" and "\" both count):
// - none: the entry's name alone, so "thumbs.db" matches in every folder;
// - first: the path from the root of the entry's volume ("\pagefile.sys" only at a volume's
//   root), or the whole path ("/home/ann/.cache", which a folder variable gives);
// - elsewhere: the whole path.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <vector>

class TFileMask {
public:
  explicit TFileMask(const QString& _mask);

  // Whether _head followed by _tail matches the whole mask.
  bool Matches(QStringView _head, QStringView _tail = {}) const;

private:
  enum class TKind : uint8_t { Char, AnyChar, Star, Set };
  struct TToken {
    TKind Kind;
    char16_t Char;     // Char: folded
    uint32_t SetIndex; // Set
  };
  struct TSet {
    std::vector<std::pair<char16_t, char16_t>> Ranges; // folded
    bool Negated = false;
    bool Contains(char16_t _c) const;
  };

  std::vector<TToken> FTokens;
  std::vector<TSet> FSets;
  bool FMatchesAll = false;
  int FMinLength = 0; // characters that any match needs
};

// Where an entry lies: its folder with a trailing "/", and where in it the folder's path from
// the volume's root begins (the length of the mount point without its trailing "/").
struct TMaskFolder {
  QString Path;
  int VolumeRootLength = 0;

  QStringView PathBelowVolume() const { return QStringView(Path).mid(VolumeRootLength); }
};

class TMaskList {
public:
  // Clears the list; takes _mask, or _defaultMask when _mask is blank; splits it at ";" and
  // keeps the trimmed, non-empty parts in order.
  void PopulateFromOption(const QString& _mask, const QString& _defaultMask);

  bool IsEmpty() const { return FMasks.empty(); }
  int Count() const { return static_cast<int>(FMasks.size()); }
  const QStringList& Texts() const { return FTexts; }

  // The first mask that matches the entry _fileName in _folder; false with _matchedMask empty
  // when none does.
  bool Match(const TMaskFolder& _folder, QStringView _fileName, QString& _matchedMask) const;
  bool Match(const TMaskFolder& _folder, QStringView _fileName) const;

private:
  enum class TAnchor : uint8_t { Name, Root, Path };
  struct TEntry {
    TFileMask Mask;
    TAnchor Anchor;
  };
  int FindMatch(const TMaskFolder& _folder, QStringView _fileName) const;

  std::vector<TEntry> FMasks;
  QStringList FTexts;
};
