/*
 * Holds an INI file in memory as one UTF-16 buffer (FText), with sections and lines that refer to
 * it by spans, so names and values are never copied out when parsed. SetText decodes the bytes by
 * their byte-order mark, or as UTF-8 without one, and as Windows-1252 when that fails. Parse
 * splits the buffer into lines and moves remark blocks to the header below them. Writes add new
 * text at the end of the buffer and point spans at it rather than editing text in place. Sections
 * and keys are found without regard to letter case, through TFoldedNameIndex tables. ToBytes and
 * UpdateFile write every line back, each ending in CR LF, in the chosen encoding.
 */
#include "foundation/runtime/IniFile.h"

#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/FoldedNames.h"
#include "foundation/runtime/IntegerText.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/RegularFile.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; its five unassigned bytes map to the C1
// controls of the same value, as the system's own conversion does.
constexpr char16_t cCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one UTF-16 unit per byte, so _out must have room for _bytes.size() units; bytes outside
// 0x80-0x9F are their own code points.
void DecodeCp1252(QByteArrayView _bytes, QChar* _out) {
  for (const char c : _bytes) {
    const auto b = static_cast<unsigned char>(c);
    *_out++ = QChar(b >= 0x80 && b <= 0x9F ? cCp1252High[b - 0x80] : char16_t(b));
  }
}

QString DecodeCp1252(QByteArrayView _bytes) {
  // One unit per byte, so the byte count is the exact length.
  QString text(_bytes.size(), Qt::Uninitialized);
  DecodeCp1252(_bytes, text.data());
  return text;
}

// The byte-order mark was already taken off; a second one is text.
constexpr QStringConverter::Flags cDecodeFlags =
    QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless;

QString Decode(QStringConverter::Encoding _encoding, QByteArrayView _bytes, bool* _valid) {
  QStringDecoder decoder(_encoding, cDecodeFlags);
  QString text = decoder.decode(_bytes);
  // _valid may be null when the caller wants the text whatever errors there are.
  if (_valid)
    *_valid = !decoder.hasError();
  return text;
}

// Decodes into host-order UTF-16 units, without a QString in between; false when the bytes are
// not valid in that encoding.
bool DecodeUnits(QStringConverter::Encoding _encoding, QByteArrayView _bytes, QByteArray& _units) {
  QStringDecoder decoder(_encoding, cDecodeFlags);
  // requiredSpace gives an upper bound in UTF-16 units; each unit takes two bytes of the
  // QByteArray.
  _units.resize(decoder.requiredSpace(_bytes.size()) * 2);
  QChar* start = reinterpret_cast<QChar*>(_units.data());
  const QChar* end = decoder.appendToBuffer(start, _bytes);
  // Shrinks to the units actually written; on failure the partial text is left for the caller to
  // overwrite.
  _units.resize((end - start) * 2);
  return !decoder.hasError();
}

// Trims characters up to the blank, control characters included, as INI readers always have.
QStringView TrimIni(QStringView _s) {
  qsizetype begin = 0;
  qsizetype end = _s.size();
  // Any code point up to U+0020 counts as blank, so a tab or a stray control character around a
  // key or value is cut: "\tkey \x01" trims to "key".
  while (begin < end && _s[begin].unicode() <= 0x20)
    ++begin;
  while (end > begin && _s[end - 1].unicode() <= 0x20)
    --end;
  return _s.sliced(begin, end - begin);
}

// Calls _line for every line of the text (ends CR LF, LF or CR), without copying them.
template <typename TLineFn> void ForEachLine(QStringView _text, TLineFn&& _line) {
  // A CR directly followed by LF ends one line, not two. Empty lines between ends are passed on,
  // but nothing after a final end: "a\n\nb\n" gives "a", "" and "b".
  qsizetype start = 0;
  const qsizetype n = _text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = _text[i];
    if (c != u'\r' && c != u'\n')
      continue;
    _line(_text.sliced(start, i - start));
    if (c == u'\r' && i + 1 < n && _text[i + 1] == u'\n')
      ++i;
    start = i + 1;
  }
  if (start < n)
    _line(_text.sliced(start));
}

[[noreturn]] void RaiseFileError(const char* _what, const QString& _path, int _errno) {
  // The last error is set before LastErrorText is read, so the message describes _errno.
  SetLastErrorFromErrno(_errno);
  throw Exception(
      QStringLiteral("%1 \"%2\": %3").arg(QString::fromLatin1(_what), _path, LastErrorText()));
}

// The stamp of the file written.
TFileStamp WriteFileReplacing(const QString& _fileName, const QByteArray& _bytes,
                              std::optional<mode_t> _mode) {
  // Any failing step raises with the errno of that moment; the stamp of the committed file is
  // returned for UpdateFile to keep.
  TAtomicFile file(_fileName, {.Mode = _mode});
  if (!file.Open() || !file.Write(_bytes))
    RaiseFileError("Cannot write file", _fileName, errno);
  if (!file.Commit())
    RaiseFileError("Cannot write file", _fileName, errno);
  return *file.CommittedStamp();
}

constexpr QStringView cLineEnd = u"\r\n";

QString Joined(QStringView _a, QStringView _b, QStringView _c) {
  QString joined;
  // One allocation for the three parts.
  joined.reserve(_a.size() + _b.size() + _c.size());
  joined.append(_a).append(_b).append(_c);
  return joined;
}

} // namespace

TMemIniFile::TSection::TSection() = default;
TMemIniFile::TSection::~TSection() = default;
TMemIniFile::TSection::TSection(TSection&&) noexcept = default;
TMemIniFile::TSection& TMemIniFile::TSection::operator=(TSection&&) noexcept = default;

TMemIniFile::TMemIniFile() = default;
TMemIniFile::~TMemIniFile() = default;
TMemIniFile::TMemIniFile(TMemIniFile&&) noexcept = default;
TMemIniFile& TMemIniFile::operator=(TMemIniFile&&) noexcept = default;

TMemIniFile::TMemIniFile(const QString& _fileName, TIniFileEncoding _encoding)
    : FFileName(_fileName), FEncoding(_encoding) {
  // The file is read at once; a missing file leaves an empty INI, and other read errors throw from
  // the constructor.
  LoadFile();
}

TMemIniFile TMemIniFile::CreateEmpty(const QString& _fileName, TIniFileEncoding _encoding) {
  // Nothing is read, even if the file exists: the first UpdateFile replaces it with what is
  // written here.
  TMemIniFile ini;
  ini.FFileName = _fileName;
  ini.FEncoding = _encoding;
  return ini;
}

TMemIniFile TMemIniFile::FromBytes(const QByteArray& _bytes) {
  // Without a file name, UpdateFile refuses to write this INI, and SetText's damage error uses its
  // message without a name.
  TMemIniFile ini;
  ini.SetText(_bytes);
  ini.Parse();
  return ini;
}

// Decodes into a QString by the same choice as SetText: a byte-order mark decides the encoding and
// its errors are not checked; without one, bytes that are not valid UTF-8 are read as
// Windows-1252, so each byte gives a character.
QString TMemIniFile::DecodeText(const QByteArray& _bytes) {
  const QByteArrayView bytes(_bytes);
  if (bytes.startsWith("\xFF\xFE"))
    return Decode(QStringConverter::Utf16LE, bytes.sliced(2), nullptr);
  if (bytes.startsWith("\xFE\xFF"))
    return Decode(QStringConverter::Utf16BE, bytes.sliced(2), nullptr);
  if (bytes.startsWith("\xEF\xBB\xBF"))
    return Decode(QStringConverter::Utf8, bytes.sliced(3), nullptr);
  bool valid = false;
  QString text = Decode(QStringConverter::Utf8, bytes, &valid);
  return valid ? text : DecodeCp1252(bytes);
}

void TMemIniFile::Clear() {
  // The cached section index would otherwise point into sections that are gone.
  FLastSection = -1;
  FSections.clear();
  FSectionIndex.reset();
  FText.clear();
  FTextStart = 0;
}

void TMemIniFile::Rename(const QString& _fileName, bool _reload) {
  // Without _reload, the current content stays and a later UpdateFile writes it under the new
  // name.
  FFileName = _fileName;
  FFileStamp.reset(); // it was another file's
  if (_reload)
    LoadFile();
}

void TMemIniFile::LoadFile() {
  // Clear and drop the stamp first, so a read error leaves an empty INI without the old file's
  // stamp.
  Clear();
  FFileStamp.reset();
  QByteArray bytes;
  TFileStamp stamp;
  const int error = ReadRegularFile(FFileName, bytes, &stamp);
  // A missing file, or a missing directory on its path, is an empty INI, not an error.
  if (error == ENOENT || error == ENOTDIR)
    return;
  if (error == NotRegularFileError)
    throw Exception(
        QStringLiteral("Cannot read file \"%1\": %2").arg(FFileName, ReadFileErrorText(error)));
  if (error != 0)
    RaiseFileError("Cannot read file", FFileName, error);
  SetText(bytes);
  Parse();
  // Set only once parsing has succeeded.
  FFileStamp = stamp;
}

void TMemIniFile::SetText(const QByteArray& _bytes) {
  const QByteArrayView bytes(_bytes);
  // UTF-16 text comes in pairs of bytes: an odd count means the text was cut short. Taken as it
  // is, the odd byte would also put everything written afterwards one byte off.
  if ((bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) && bytes.size() % 2 != 0) {
    if (FFileName.isEmpty())
      throw Exception(QStringLiteral("The INI text is damaged: its UTF-16 text ends in half a "
                                     "character"));
    throw Exception(QStringLiteral("File \"%1\" is damaged: its UTF-16 text ends in half a "
                                   "character")
                        .arg(FFileName));
  }
  // Spans count from FTextStart, which is 0 except when the raw bytes are kept with their two-byte
  // mark in front.
  FTextStart = 0;
  if (bytes.startsWith("\xFF\xFE")) {
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
      // A script's own encoding: its bytes after the byte-order mark already are the text, so
      // they are kept as they are rather than decoded into a copy of the same size.
      FText = _bytes;
      FTextStart = 2;
    } else {
      // On a big-endian host the units must be swapped, so they are decoded.
      DecodeUnits(QStringConverter::Utf16LE, bytes.sliced(2), FText);
    }
  } else if (bytes.startsWith("\xFE\xFF")) {
    DecodeUnits(QStringConverter::Utf16BE, bytes.sliced(2), FText);
  } else if (bytes.startsWith("\xEF\xBB\xBF")) {
    DecodeUnits(QStringConverter::Utf8, bytes.sliced(3), FText);
  } else if (!DecodeUnits(QStringConverter::Utf8, bytes, FText)) {
    FText.resize(bytes.size() * 2);
    DecodeCp1252(bytes, reinterpret_cast<QChar*>(FText.data()));
  }
  // Spans hold 32-bit offsets, so the unit count must fit uint32_t.
  if ((FText.size() - FTextStart) / 2 > std::numeric_limits<uint32_t>::max())
    throw Exception(QStringLiteral("File \"%1\" is too large for an INI file").arg(FFileName));
}

QStringView TMemIniFile::Text(TSpan _span) const {
  // A view into FText stays valid only until the next Append, which may move FText's storage.
  const auto* units = reinterpret_cast<const QChar*>(FText.constData() + FTextStart);
  return QStringView(units + _span.Start, _span.Length);
}

// _inText must be a view into FText, as Parse's lines are; the span is its offset in units from
// FTextStart.
TMemIniFile::TSpan TMemIniFile::SpanOf(QStringView _inText) const {
  const auto* units = reinterpret_cast<const QChar*>(FText.constData() + FTextStart);
  return TSpan{static_cast<uint32_t>(_inText.data() - units),
               static_cast<uint32_t>(_inText.size())};
}

TMemIniFile::TSpan TMemIniFile::Append(QStringView _text) {
  // Offsets count units after FTextStart: with 10 units held, the appended text starts at 10.
  const qsizetype start = (FText.size() - FTextStart) / 2;
  if (start + _text.size() > std::numeric_limits<uint32_t>::max())
    throw Exception(QStringLiteral("An INI file cannot hold more than 4 G characters"));
  // Host-order UTF-16 units go in as bytes, matching how SetText stores decoded text.
  FText.append(reinterpret_cast<const char*>(_text.utf16()), _text.size() * 2);
  return TSpan{static_cast<uint32_t>(start), static_cast<uint32_t>(_text.size())};
}

TMemIniFile::TLine TMemIniFile::MakeLine(TLineKind _kind, QStringView _name, QStringView _value) {
  // Remarks and text lines keep the whole line in Name; only keys get a Value.
  TLine line;
  line.Kind = _kind;
  line.Name = Append(_name);
  if (_kind == lkKey)
    line.Value = Append(_value);
  return line;
}

// Carried from line to line by ParseLine and ParseHeader during one Parse or SetStrings pass.
struct TMemIniFile::TParseState {
  // Index in FSections of the section read; -1 before the first one.
  qsizetype Section = -1;
  // Remarks before the first section: they go above its header.
  std::vector<TLine> Preamble;
  // Index in the section's lines of the block of remarks that no blank line parts from the next
  // line; -1 while there is none.
  qsizetype RemarkBlock = -1;
};

void TMemIniFile::SetStrings(const QStringList& _lines) {
  Clear();
  std::vector<TSpan> lines;
  lines.reserve(static_cast<size_t>(_lines.size()));
  // Every line is appended before any is parsed, because ParseLine keeps spans taken from views
  // into FText, and appending during parsing could move the buffer.
  for (const QString& line : _lines)
    lines.push_back(Append(line));
  TParseState state;
  for (const TSpan line : lines)
    ParseLine(Text(line), state);
}

void TMemIniFile::Parse() {
  // Parsing only reads FText, so this view and the spans taken from it stay valid throughout.
  const QStringView text = Text(TSpan{0, static_cast<uint32_t>((FText.size() - FTextStart) / 2)});
  // A script holds a section per task: room for them all at once spares the copies (and fresh
  // pages) of growing. Counting "[" at line starts may count too many, never too few.
  const auto sections = static_cast<size_t>(text.count(u"\n[") + 1);
  FSections.reserve(sections);
  FSectionIndex = std::make_unique<TFoldedNameIndex>();
  FSectionIndex->Reserve(sections);
  TParseState state;
  ForEachLine(text, [&](QStringView _line) { ParseLine(_line, state); });
}

void TMemIniFile::ParseLine(QStringView _raw, TParseState& _state) {
  const QStringView line = TrimIni(_raw);
  if (line.isEmpty()) {
    _state.RemarkBlock = -1; // a blank line parts the remarks above it from a header below
    return;
  }
  // The header is tested after trimming: "[ Main ]" names "Main", and "[]" names a section with an
  // empty name.
  if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
    ParseHeader(line.sliced(1, line.size() - 2), _state);
    return;
  }
  const bool remark = line.front() == u';';
  TLine entry;
  entry.Name = SpanOf(line);
  entry.Kind = remark ? lkRemark : lkText;
  // Before the first header only remarks are kept; other lines there are dropped.
  if (_state.Section < 0) {
    if (remark)
      _state.Preamble.push_back(entry);
    return; // nothing else before the first section belongs to the INI
  }
  // The first '=' splits a key, so "a=b=c" gives key "a" with value "b=c"; a line without '=' is
  // kept as text.
  const qsizetype eq = remark ? -1 : line.indexOf(u'=');
  if (eq >= 0) {
    entry.Name = SpanOf(TrimIni(line.first(eq)));
    entry.Value = SpanOf(TrimIni(line.sliced(eq + 1)));
    entry.Kind = lkKey;
  }
  TSection& section = FSections[static_cast<size_t>(_state.Section)];
  // A key or text line ends the current remark block; the first remark after one starts a new
  // block at this line's index.
  if (!remark)
    _state.RemarkBlock = -1;
  else if (_state.RemarkBlock < 0)
    _state.RemarkBlock = static_cast<qsizetype>(section.Lines.size());
  AddLine(section, entry);
}

void TMemIniFile::ParseHeader(QStringView _name, TParseState& _state) {
  // Remarks directly above this header, with no blank line between them, belong to it: taken from
  // the preamble, or cut from the end of the previous section.
  std::vector<TLine> above = std::exchange(_state.Preamble, {});
  if (_state.Section >= 0 && _state.RemarkBlock >= 0) {
    std::vector<TLine>& lines = FSections[static_cast<size_t>(_state.Section)].Lines;
    above.assign(lines.begin() + _state.RemarkBlock, lines.end());
    lines.erase(lines.begin() + _state.RemarkBlock, lines.end());
  }
  _state.RemarkBlock = -1;
  const QStringView name = TrimIni(_name);
  const TSection* found = FindSection(name);
  const bool continued = found != nullptr;
  // A repeated header continues the earlier section of the same folded name rather than starting a
  // new one.
  TSection& section = continued ? FSections[static_cast<size_t>(found - FSections.data())]
                                : AddSection(SpanOf(name));
  // The index is taken after AddSection, whose push_back may move FSections.
  _state.Section = &section - FSections.data();
  // A repeated header has no place of its own: its remarks go on among the section's lines.
  for (TLine& remark : above) {
    remark.Kind = continued ? lkRemark : lkHeadRemark;
    AddLine(section, remark);
  }
}

QStringList TMemIniFile::GetStrings() const {
  QStringList lines;
  for (const TSection& section : FSections) {
    auto line = section.Lines.begin();
    // Head remarks come first, then the header, then the remaining lines, and a blank line after
    // each section.
    for (; line != section.Lines.end() && line->Kind == lkHeadRemark; ++line)
      lines.append(String(line->Name));
    lines.append(Joined(u"[", Text(section.Name), u"]"));
    for (; line != section.Lines.end(); ++line)
      lines.append(line->IsKey() ? Joined(Text(line->Name), u"=", Text(line->Value))
                                 : String(line->Name));
    lines.append(QString());
  }
  return lines;
}

QByteArray TMemIniFile::ToBytes() const {
  // Every piece of the text in order, each line ended by CR LF.
  const auto write = [this](auto&& _put) {
    for (const TSection& section : FSections) {
      auto line = section.Lines.begin();
      for (; line != section.Lines.end() && line->Kind == lkHeadRemark; ++line) {
        _put(Text(line->Name));
        _put(cLineEnd);
      }
      _put(u"[");
      _put(Text(section.Name));
      _put(u"]\r\n");
      for (; line != section.Lines.end(); ++line) {
        _put(Text(line->Name));
        if (line->IsKey()) {
          _put(u"=");
          _put(Text(line->Value));
        }
        _put(cLineEnd);
      }
      _put(cLineEnd);
    }
  };
  // On a little-endian host UTF-16LE output is the units themselves, copied piece by piece with no
  // QString in between.
  if (QSysInfo::ByteOrder == QSysInfo::LittleEndian && FEncoding == ieUtf16LE) {
    // The units are the bytes: no text in between, however long a value is.
    QByteArray bytes("\xFF\xFE", 2);
    write([&](QStringView _piece) {
      bytes.append(reinterpret_cast<const char*>(_piece.utf16()), _piece.size() * 2);
    });
    return bytes;
  }
  QString text;
  write([&](QStringView _piece) { text += _piece; });
  switch (FEncoding) {
  case ieUtf16BE:
    // Every other encoding builds the whole text first, then encodes it behind its byte-order
    // mark.
    return QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringConverter::Utf16BE).encode(text);
  case ieUtf8:
    return QByteArray("\xEF\xBB\xBF") + QStringEncoder(QStringConverter::Utf8).encode(text);
  case ieUtf16LE:
    break;
  }
  // Reached for UTF-16LE on a big-endian host, where the units must be swapped.
  return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE).encode(text);
}

void TMemIniFile::AddLine(TSection& _section, TLine _line) {
  _section.Lines.push_back(_line);
  const size_t count = _section.Lines.size();
  // A small section is searched line by line; when it reaches IndexedFrom lines all its keys are
  // indexed at once, and after that each new key is inserted. Insert ignores a name already
  // present, so the first of duplicate keys stays the one found.
  if (count == TSection::IndexedFrom)
    ReindexKeys(_section);
  else if (count > TSection::IndexedFrom && _line.IsKey())
    _section.Keys->Insert(static_cast<int32_t>(count - 1), Text(_line.Name),
                          [&](int32_t _i) { return Text(_section.Lines[size_t(_i)].Name); });
}

void TMemIniFile::ReindexKeys(TSection& _section) {
  // Line positions shift after erasing or merging, so the index is rebuilt from scratch, or
  // dropped when the section is small again.
  _section.Keys.reset();
  if (_section.Lines.size() < TSection::IndexedFrom)
    return;
  _section.Keys = std::make_unique<TFoldedNameIndex>();
  const auto nameOf = [&](int32_t _i) { return Text(_section.Lines[size_t(_i)].Name); };
  for (size_t i = 0; i < _section.Lines.size(); ++i)
    if (_section.Lines[i].IsKey())
      _section.Keys->Insert(static_cast<int32_t>(i), Text(_section.Lines[i].Name), nameOf);
}

const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& _section, QStringView _key) const {
  if (_section.Keys) {
    const int32_t found = _section.Keys->Find(_key, FoldedNameHash(_key), [&](int32_t _i) {
      return Text(_section.Lines[size_t(_i)].Name);
    });
    return found < 0 ? nullptr : &_section.Lines[size_t(found)];
  }
  // Without an index the scan returns the first match, the same copy the index would give.
  for (const TLine& line : _section.Lines)
    if (line.IsKey() && SameFoldedName(Text(line.Name), _key))
      return &line;
  return nullptr;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(QStringView _section) const {
  // No index means no section was ever added.
  if (!FSectionIndex)
    return nullptr;
  const int32_t found = FSectionIndex->Find(_section, FoldedNameHash(_section), [&](int32_t _i) {
    return Text(FSections[size_t(_i)].Name);
  });
  return found < 0 ? nullptr : &FSections[size_t(found)];
}

TMemIniFile::TSection* TMemIniFile::FindSection(QStringView _section) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(_section));
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& _section) const {
  // The same string as the last time (a copy of it shares its text) names the same section.
  if (FLastSection >= 0 && _section.constData() == FLastSectionName.constData() &&
      _section.size() == FLastSectionName.size() && !_section.isEmpty())
    return &FSections[static_cast<size_t>(FLastSection)];
  const TSection* found = FindSection(QStringView(_section));
  // Misses reset the cache too, so it never names a section that was not found.
  FLastSection = found ? found - FSections.data() : -1;
  FLastSectionName = found ? _section : QString();
  return found;
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& _section) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(_section));
}

TMemIniFile::TSection& TMemIniFile::AddSection(TSpan _name) {
  // The reference returned lasts only until the next AddSection, whose push_back may move
  // FSections.
  TSection section;
  section.Name = _name;
  FSections.push_back(std::move(section));
  if (!FSectionIndex)
    FSectionIndex = std::make_unique<TFoldedNameIndex>();
  const auto index = static_cast<int32_t>(FSections.size() - 1);
  FSectionIndex->Insert(index, Text(FSections.back().Name),
                        [&](int32_t _i) { return Text(FSections[size_t(_i)].Name); });
  return FSections.back();
}

void TMemIniFile::ReindexSections() {
  // Positions shift after erasing, so the cached index is dropped and the index rebuilt.
  FLastSection = -1;
  FSectionIndex = std::make_unique<TFoldedNameIndex>();
  const auto nameOf = [&](int32_t _i) { return Text(FSections[size_t(_i)].Name); };
  for (size_t i = 0; i < FSections.size(); ++i)
    FSectionIndex->Insert(static_cast<int32_t>(i), Text(FSections[i].Name), nameOf);
}

const TMemIniFile::TLine* TMemIniFile::ReadKey(const QString& _section,
                                               const QString& _ident) const {
  const TSection* section = FindSection(_section);
  if (!section)
    return nullptr;
  // The section is marked read even when the key is missing; UnreadSections and KeptLines use
  // these marks.
  section->Read = true;
  const TLine* line = FindKey(*section, _ident);
  if (line)
    line->Read = true;
  return line;
}

QString TMemIniFile::ReadString(const QString& _section, const QString& _ident,
                                const QString& _default) const {
  const TLine* line = ReadKey(_section, _ident);
  return line ? String(line->Value) : _default;
}

void TMemIniFile::WriteString(const QString& _section, const QString& _ident,
                              const QString& _value) {
  TSection* section = FindSection(_section);
  // A new section takes the name as written by the caller.
  if (!section)
    section = &AddSection(Append(_section));
  if (const TLine* found = FindKey(*section, _ident)) {
    // The key takes the writer's spelling, as it always has; the index holds its place, and the
    // folded name is the same.
    auto& line = const_cast<TLine&>(*found);
    // The old name and value stay in the buffer unused; spans now point at the new text.
    line.Name = Append(_ident);
    line.Value = Append(_value);
  } else {
    AddLine(*section, MakeLine(lkKey, _ident, _value));
  }
}

int TMemIniFile::ReadInteger(const QString& _section, const QString& _ident, int _default) const {
  int32_t value = 0;
  // A missing key or text that TryStrToInt rejects gives _default.
  return TryStrToInt(ReadString(_section, _ident, QString()), value) ? value : _default;
}

void TMemIniFile::WriteInteger(const QString& _section, const QString& _ident, int _value) {
  WriteString(_section, _ident, QString::number(_value));
}

bool TMemIniFile::ReadBool(const QString& _section, const QString& _ident, bool _default) const {
  // Any non-zero integer is true; a missing or unreadable value gives _default.
  return ReadInteger(_section, _ident, _default ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const QString& _section, const QString& _ident, bool _value) {
  WriteString(_section, _ident, _value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList TMemIniFile::ReadSection(const QString& _section) const {
  QStringList names;
  if (const TSection* section = FindSection(_section))
    for (const TLine& line : section->Lines)
      if (line.IsKey())
        names.append(String(line.Name));
  return names;
}

void TMemIniFile::ForEachKey(const QString& _section,
                             const std::function<void(QStringView _key)>& _key) const {
  if (const TSection* section = FindSection(_section))
    for (const TLine& line : section->Lines)
      if (line.IsKey())
        _key(Text(line.Name));
}

QStringList TMemIniFile::ReadSections() const {
  QStringList names;
  for (const TSection& section : FSections)
    names.append(String(section.Name));
  return names;
}

QStringList TMemIniFile::UnreadSections() const {
  QStringList names;
  for (const TSection& section : FSections)
    if (!section.Read)
      names.append(String(section.Name));
  return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString& _section) const {
  QStringList values;
  if (const TSection* section = FindSection(_section))
    for (const TLine& line : section->Lines)
      if (line.IsKey())
        values.append(Joined(Text(line.Name), u"=", Text(line.Value)));
  return values;
}

bool TMemIniFile::SectionExists(const QString& _section) const {
  const TSection* section = FindSection(_section);
  // A section holding only remarks or text lines counts as absent.
  return section && std::any_of(section->Lines.begin(), section->Lines.end(),
                                [](const TLine& _line) { return _line.IsKey(); });
}

bool TMemIniFile::ValueExists(const QString& _section, const QString& _ident) const {
  return ReadKey(_section, _ident) != nullptr;
}

void TMemIniFile::EraseSection(const QString& _section) {
  // Every section with the same folded name goes, including merged copies.
  const auto erased = std::erase_if(
      FSections, [&](const TSection& _s) { return SameFoldedName(Text(_s.Name), _section); });
  if (erased > 0)
    ReindexSections();
}

void TMemIniFile::DeleteKey(const QString& _section, const QString& _ident) {
  // Every copy goes, so a shadowed duplicate cannot reappear as the key's value.
  TSection* section = FindSection(_section);
  if (!section || !FindKey(*section, _ident))
    return;
  std::erase_if(section->Lines, [&](const TLine& _line) {
    return _line.IsKey() && SameFoldedName(Text(_line.Name), _ident);
  });
  // Erased lines shift the positions the index holds.
  ReindexKeys(*section);
}

TMemIniFile::TKeptLines TMemIniFile::KeptLines(const QString& _section) const {
  const TSection* section = FindSection(_section);
  if (!section)
    return {};
  // A line no reader read, other than a shadowed copy of a key that was read.
  const auto kept = [&](const TLine& _line) {
    // FindKey gives the first copy of the name in this section, so it is never null here; a later
    // duplicate of a key that was read is dropped.
    return !_line.IsKey() || (!_line.Read && !FindKey(*section, Text(_line.Name))->Read);
  };
  // Nothing to keep: an empty result, which WriteKeptLines ignores.
  if (std::none_of(section->Lines.begin(), section->Lines.end(), kept))
    return {};
  auto lines = std::make_shared<std::vector<TKeptLine>>();
  for (const TLine& line : section->Lines) {
    if (line.IsKey() && line.Read) {
      // A read key is kept only as a marker of its place, without its value.
      lines->push_back(TKeptLine{String(line.Name), {}, lkKey, true});
      continue;
    }
    if (kept(line))
      lines->push_back(TKeptLine{String(line.Name), String(line.Value), line.Kind, false});
  }
  TKeptLines result;
  result.FLines = std::move(lines);
  return result;
}

// Merges lines from KeptLines into the section as now written. Each run of kept lines goes before
// the next kept key that the section still holds, and whatever follows the last such key goes at
// the end. For example, with kept ";note", read key "a", unread "x=1" and written "a=5", the
// result is ";note", "a=5", "x=1".
void TMemIniFile::WriteKeptLines(const QString& _section, const TKeptLines& _kept) {
  if (_kept.Empty())
    return;
  TSection* section = FindSection(_section);
  if (!section)
    section = &AddSection(Append(_section));
  std::vector<TLine>& written = section->Lines;
  // What goes before each written line, and after the last.
  std::vector<std::vector<TLine>> before(written.size() + 1);
  std::vector<TLine> pending;
  for (const TKeptLine& line : *_kept.FLines) {
    if (line.Kind == lkHeadRemark) {
      // Head remarks go before the first line, which GetStrings and ToBytes write above the
      // header.
      before.front().push_back(MakeLine(line.Kind, line.Name, {}));
      continue;
    }
    const TLine* now = line.Kind == lkKey ? FindKey(*section, line.Name) : nullptr;
    if (now) {
      // An unread kept key that the section now holds also lands here: the written line stands and
      // the kept copy goes.
      auto& slot = before[static_cast<size_t>(now - written.data())];
      slot.insert(slot.end(), pending.begin(), pending.end());
      pending.clear();
    } else if (line.Kind != lkKey || !line.Read) {
      pending.push_back(MakeLine(line.Kind, line.Name, line.Value));
    } // a key that was read and is no longer written goes
  }
  before.back().insert(before.back().end(), pending.begin(), pending.end());
  std::vector<TLine> merged;
  for (size_t i = 0; i < written.size(); ++i) {
    merged.insert(merged.end(), before[i].begin(), before[i].end());
    merged.push_back(written[i]);
  }
  merged.insert(merged.end(), before.back().begin(), before.back().end());
  written = std::move(merged);
  // Lines were reordered, so key positions must be indexed anew.
  ReindexKeys(*section);
}

bool TMemIniFile::FindLineBreak(QString& _section, QString& _key) const {
  // Parsed lines cannot hold CR or LF; only written names and values can.
  const auto breaks = [this](TSpan _span) {
    const QStringView text = Text(_span);
    return text.contains(u'\r') || text.contains(u'\n');
  };
  for (const TSection& section : FSections)
    for (const TLine& line : section.Lines)
      if (breaks(section.Name) || breaks(line.Name) || breaks(line.Value)) {
        _section = String(section.Name);
        _key = String(line.Name);
        return true;
      }
  return false;
}

void TMemIniFile::UpdateFile() const {
  if (FFileName.isEmpty())
    throw Exception(QStringLiteral("Cannot write an INI file without a file name"));
  QString section;
  QString key;
  if (FindLineBreak(section, key))
    throw Exception(QStringLiteral("Cannot write file \"%1\": the value of \"%2\" in section [%3] "
                                   "holds a line break")
                        .arg(FFileName, key, section));
  // The new stamp replaces the old one, so it describes the file as written now.
  FFileStamp = WriteFileReplacing(FFileName, ToBytes(), FFileMode);
}
