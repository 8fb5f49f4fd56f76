#pragma once

#include "foundation/runtime/RegularFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class TFoldedNameIndex;

// Encodings TMemIniFile can write; every one is written with its byte-order mark.
enum TIniFileEncoding { ieUtf16LE, ieUtf16BE, ieUtf8 };

// An INI file held in memory: read whole when created, written whole by UpdateFile.
//
// Reading detects the encoding: UTF-16 LE or BE and UTF-8 by their byte-order marks, UTF-8
// without one when the bytes are valid UTF-8, Windows-1252 otherwise. Lines end at CR LF, LF or
// CR and are trimmed (characters up to the blank). "[name]" starts a section (name trimmed); a
// repeated section header continues the earlier section. In a section, "key=value" is split at
// the first "=", key and value trimmed; quotes stay in the value. A line without "=" is kept and
// written back but is not a key.
//
// Remarks (lines starting with ";") are kept in their place and written back: a block of remarks
// right above a section header (no blank line between) belongs to that section and is written
// above its header, as are the remarks before the first section; any other remark stays where it
// stands among its section's lines. Blank lines and other lines before the first section are
// dropped; each section is written with one blank line after it.
//
// Section and key names compare case-insensitively (Unicode case folding); their order is kept.
// With duplicate keys the first one is read and written; DeleteKey removes them all.
class TMemIniFile {
public:
  // Reads _fileName; a missing file gives an empty INI. Raises Exception when the file exists
  // but cannot be read, is not a regular file, or is UTF-16 text cut in the middle of a
  // character. _encoding is used by UpdateFile only.
  explicit TMemIniFile(const QString& _fileName, TIniFileEncoding _encoding = ieUtf16LE);
  ~TMemIniFile();
  TMemIniFile(TMemIniFile&&) noexcept;
  TMemIniFile& operator=(TMemIniFile&&) noexcept;

  // An empty image that is to replace _fileName: the existing file is not read.
  static TMemIniFile CreateEmpty(const QString& _fileName, TIniFileEncoding _encoding = ieUtf16LE);
  // An INI read from file bytes, without a file name. Raises Exception for UTF-16 text cut in
  // the middle of a character, as reading a file does.
  static TMemIniFile FromBytes(const QByteArray& _bytes);

  // File bytes as text, by the detection rules above.
  static QString DecodeText(const QByteArray& _bytes);

  const QString& FileName() const { return FFileName; }
  // The file as this object last read it (from the descriptor it read, taken before the read) or
  // wrote it (UpdateFile); none before either, and when the file did not exist.
  const std::optional<TFileStamp>& FileStamp() const { return FFileStamp; }
  // Points the object at another file; with _reload the content is replaced by that file's.
  void Rename(const QString& _fileName, bool _reload);

  TIniFileEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TIniFileEncoding _encoding) { FEncoding = _encoding; }

  // Mode of the file UpdateFile writes, in place of the old file's mode (or 0666 less the umask
  // for a new file); for files that hold secrets.
  void SetFileMode(mode_t _mode) { FFileMode = _mode; }

  void Clear();
  // Replaces the content with the parsed lines.
  void SetStrings(const QStringList& _lines);
  // The lines UpdateFile writes: per section its header, its lines and an empty line.
  QStringList GetStrings() const;
  // The bytes UpdateFile writes: byte-order mark, then every line ended by CR LF.
  QByteArray ToBytes() const;

  QString ReadString(const QString& _section, const QString& _ident, const QString& _default) const;
  void WriteString(const QString& _section, const QString& _ident, const QString& _value);
  // Decimal, or hexadecimal after "$" or "0x"; anything else (also out of range) gives _default.
  int ReadInteger(const QString& _section, const QString& _ident, int _default) const;
  void WriteInteger(const QString& _section, const QString& _ident, int _value);
  // Non-zero integer is true; writes "1" or "0".
  bool ReadBool(const QString& _section, const QString& _ident, bool _default) const;
  void WriteBool(const QString& _section, const QString& _ident, bool _value);

  // Key names of a section in file order.
  QStringList ReadSection(const QString& _section) const;
  // Calls _key for each key name of a section in file order, without copying the names; the
  // callback must not change the INI.
  void ForEachKey(const QString& _section, const std::function<void(QStringView _key)>& _key) const;
  QStringList ReadSections() const;
  // The sections in which no reader asked for a key (ReadString and the reads built on it).
  QStringList UnreadSections() const;
  // "key=value" lines of a section in file order.
  QStringList ReadSectionValues(const QString& _section) const;
  // True when the section holds at least one key.
  bool SectionExists(const QString& _section) const;
  bool ValueExists(const QString& _section, const QString& _ident) const;
  void EraseSection(const QString& _section);
  void DeleteKey(const QString& _section, const QString& _ident);

  // The first section name, key or value that holds a line break (CR or LF), which the file
  // cannot carry: written, it would cut the value and turn its rest into lines of their own (a
  // key of its own on the next read). False when there is none.
  bool FindLineBreak(QString& _section, QString& _key) const;

  // Writes the file through a temporary file in the same folder renamed over the target, so the
  // old file stays intact on failure. Raises Exception naming the path and the system's reason,
  // and, before anything is written, for a line break that FindLineBreak finds.
  void UpdateFile() const;

private:
  enum TLineKind : uint8_t {
    lkKey,
    lkText,      // a line without "="
    lkRemark,    // a remark among the section's lines
    lkHeadRemark // a remark above the section's header; these come first
  };
  // Where a name, value or line stands in FText, in UTF-16 units.
  struct TSpan {
    uint32_t Start = 0;
    uint32_t Length = 0;
  };
  struct TLine {
    TSpan Name; // key; the whole text of any other line
    TSpan Value;
    TLineKind Kind = lkText;
    // A reader asked for this key (ReadString and the reads built on it): KeptLines leaves it.
    mutable bool Read = false;

    bool IsKey() const { return Kind == lkKey; }
  };
  // A line of a section kept past the INI it was read from.
  struct TKeptLine {
    QString Name;
    QString Value;
    TLineKind Kind = lkText;
    bool Read = false; // a key that was read, held as the place of the lines before it
  };

public:
  // The lines of one section that its readers did not ask for: its remarks, the keys no reader
  // read and the lines without "=", each with the key that followed it. Taken from a section
  // once its readers are done (KeptLines) and put back into the section that a writer made
  // afresh (WriteKeptLines), so an unchanged file keeps them and a changed one keeps them next to
  // the same keys. Copies share the lines.
  class TKeptLines {
  public:
    bool Empty() const { return FLines == nullptr; }

  private:
    friend class TMemIniFile;
    // The section's lines; a key that was read is held by name only, as the place of the lines
    // before it.
    std::shared_ptr<const std::vector<TKeptLine>> FLines;
  };

  // What the section holds besides the keys its readers read; empty when there is nothing else.
  // A later duplicate of a key that was read is left out: it never counted.
  TKeptLines KeptLines(const QString& _section) const;
  // Puts kept lines back into a section written afresh (created when it does not exist): the
  // remarks above its header, and every other kept line before the first key that followed it
  // in the old section and is still written, or at the end. A kept key that the section holds
  // now is the writer's: the kept copy is left out.
  void WriteKeptLines(const QString& _section, const TKeptLines& _kept);

private:
  struct TSection {
    TSection();
    ~TSection();
    TSection(TSection&&) noexcept;
    TSection& operator=(TSection&&) noexcept;

    TSpan Name;
    std::vector<TLine> Lines;
    // Key names -> index in Lines of their first line, kept only for a section of IndexedFrom
    // lines or more: a lookup then does not walk the section, and the many small sections of a
    // script do not each pay for a table.
    std::unique_ptr<TFoldedNameIndex> Keys;
    // A reader asked for a key of this section.
    mutable bool Read = false;
    static constexpr size_t IndexedFrom = 32;
  };

  TMemIniFile();

  void LoadFile();
  // Takes the bytes of a file as its text.
  void SetText(const QByteArray& _bytes);
  // Replaces the content with the lines of FText.
  void Parse();
  // Where a parse stands between lines.
  struct TParseState;
  void ParseLine(QStringView _line, TParseState& _state);
  // A header line: the section it starts or continues, with the remarks right above it.
  void ParseHeader(QStringView _name, TParseState& _state);
  // The key a reader asks for, marked as read; null when there is none.
  const TLine* ReadKey(const QString& _section, const QString& _ident) const;

  QStringView Text(TSpan _span) const;
  QString String(TSpan _span) const { return Text(_span).toString(); }
  TSpan SpanOf(QStringView _inText) const;
  // Appends to FText.
  TSpan Append(QStringView _text);
  TLine MakeLine(TLineKind _kind, QStringView _name, QStringView _value);

  const TSection* FindSection(QStringView _section) const;
  TSection* FindSection(QStringView _section);
  const TSection* FindSection(const QString& _section) const;
  TSection* FindSection(const QString& _section);
  TSection& AddSection(TSpan _name);
  void ReindexSections();
  const TLine* FindKey(const TSection& _section, QStringView _key) const;
  void AddLine(TSection& _section, TLine _line);
  void ReindexKeys(TSection& _section);

  QString FFileName;
  mutable std::optional<TFileStamp> FFileStamp; // UpdateFile leaves the content as it is
  // The section found last by its name: a writer writes a section's keys one after another.
  mutable QString FLastSectionName;
  mutable qsizetype FLastSection = -1;
  TIniFileEncoding FEncoding = ieUtf16LE;
  std::optional<mode_t> FFileMode;
  // Every name, value and remark: the file's text as read (a UTF-16 LE file's own bytes), then
  // what was written since, in host-order UTF-16 units from FTextStart bytes on.
  QByteArray FText;
  qsizetype FTextStart = 0;
  std::vector<TSection> FSections;
  // Section names -> index in FSections: opening a script of many tasks stays linear.
  std::unique_ptr<TFoldedNameIndex> FSectionIndex;
};
