#include "foundation/runtime/IniFile.h"

#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IntegerText.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/RegularFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; its five unassigned bytes map to the C1
// controls of the same value, as the system's own conversion does.
constexpr char16_t cCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeCp1252(QByteArrayView _bytes) {
  QString text(_bytes.size(), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char c : _bytes) {
    const auto b = static_cast<unsigned char>(c);
    *out++ = QChar(b >= 0x80 && b <= 0x9F ? cCp1252High[b - 0x80] : char16_t(b));
  }
  return text;
}

QString Decode(QStringConverter::Encoding _encoding, QByteArrayView _bytes, bool* _valid) {
  // The byte-order mark was already taken off; a second one is text.
  QStringDecoder decoder(_encoding, QStringConverter::Flag::ConvertInitialBom |
                                        QStringConverter::Flag::Stateless);
  QString text = decoder.decode(_bytes);
  if (_valid)
    *_valid = !decoder.hasError();
  return text;
}

// Trims characters up to the blank, control characters included, as INI readers always have.
QStringView TrimIni(QStringView _s) {
  qsizetype begin = 0;
  qsizetype end = _s.size();
  while (begin < end && _s[begin].unicode() <= 0x20)
    ++begin;
  while (end > begin && _s[end - 1].unicode() <= 0x20)
    --end;
  return _s.sliced(begin, end - begin);
}

// Calls _line for every line of the text (ends CR LF, LF or CR), without copying them.
template <typename TLineFn> void ForEachLine(QStringView _text, TLineFn&& _line) {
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
  SetLastErrorFromErrno(_errno);
  throw Exception(
      QStringLiteral("%1 \"%2\": %3").arg(QString::fromLatin1(_what), _path, LastErrorText()));
}

void WriteFileReplacing(const QString& _fileName, const QByteArray& _bytes,
                        std::optional<mode_t> _mode) {
  TAtomicFile file(_fileName, {.Mode = _mode});
  if (!file.Open() || !file.Write(_bytes))
    RaiseFileError("Cannot write file", _fileName, errno);
  if (!file.Commit())
    RaiseFileError("Cannot write file", _fileName, errno);
}

} // namespace

TMemIniFile::TMemIniFile(const QString& _fileName, TIniFileEncoding _encoding)
    : FFileName(_fileName), FEncoding(_encoding) {
  LoadFile();
}

TMemIniFile TMemIniFile::CreateEmpty(const QString& _fileName, TIniFileEncoding _encoding) {
  TMemIniFile ini;
  ini.FFileName = _fileName;
  ini.FEncoding = _encoding;
  return ini;
}

TMemIniFile TMemIniFile::FromBytes(const QByteArray& _bytes) {
  TMemIniFile ini;
  ini.Parse(DecodeText(_bytes));
  return ini;
}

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

void TMemIniFile::Rename(const QString& _fileName, bool _reload) {
  FFileName = _fileName;
  if (_reload)
    LoadFile();
}

void TMemIniFile::LoadFile() {
  Clear();
  QByteArray bytes;
  const int error = ReadRegularFile(FFileName, bytes);
  if (error == ENOENT || error == ENOTDIR)
    return;
  if (error == NotRegularFileError)
    throw Exception(
        QStringLiteral("Cannot read file \"%1\": %2").arg(FFileName, ReadFileErrorText(error)));
  if (error != 0)
    RaiseFileError("Cannot read file", FFileName, error);
  // UTF-16 text comes in pairs of bytes: an odd count means the file was cut short.
  if ((bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) && bytes.size() % 2 != 0)
    throw Exception(QStringLiteral("File \"%1\" is damaged: its UTF-16 text ends in half a "
                                   "character")
                        .arg(FFileName));
  if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
    // A script's own encoding: its bytes after the byte-order mark already are the text, so it
    // is parsed where it lies rather than decoded into a copy of the same size.
    if (bytes.startsWith("\xFF\xFE")) {
      Parse(QStringView(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                        (bytes.size() - 2) / 2));
      return;
    }
  }
  Parse(DecodeText(bytes));
}

// The same key names stand in every section of a script ("Type", "TaskName", ...): one copy of
// a name and of its folded form serves every line that has it. Past a bound the names are
// copied per line, so a file of only distinct names does not also grow a table.
class TMemIniFile::TNameTable {
public:
  // Sets the line's name and folded name from _name.
  void Assign(QStringView _name, TLine& _line) {
    const auto found = FNames.find(_name);
    if (found != FNames.end()) {
      _line.Name = found->second.first;
      _line.Folded = found->second.second;
      return;
    }
    _line.Name = _name.toString();
    _line.Folded = _line.Name.toCaseFolded();
    if (FNames.size() < MaxNames)
      // The key views the text of the stored copy, which lives as long as the entry.
      FNames.emplace(QStringView(_line.Name), std::pair{_line.Name, _line.Folded});
  }

private:
  static constexpr size_t MaxNames = 1024;
  struct THash {
    size_t operator()(QStringView _name) const noexcept { return qHash(_name); }
  };
  std::unordered_map<QStringView, std::pair<QString, QString>, THash> FNames;
};

struct TMemIniFile::TParseState {
  TSection* Section = nullptr;
  // Remarks before the first section: they go above its header.
  std::vector<TLine> Preamble;
  // Index in Section's lines of the block of remarks that no blank line parts from the next line;
  // -1 while there is none.
  qsizetype RemarkBlock = -1;
  TNameTable Names;
};

void TMemIniFile::SetStrings(const QStringList& _lines) {
  Clear();
  TParseState state;
  for (const QString& line : _lines)
    ParseLine(line, state);
}

void TMemIniFile::Parse(QStringView _text) {
  Clear();
  // A script holds a section per task: room for them all at once spares the copies (and fresh
  // pages) of growing. Counting "[" at line starts may count too many, never too few.
  const auto sections = _text.count(u"\n[") + 1;
  FSections.reserve(static_cast<size_t>(sections));
  FSectionIndex.reserve(sections);
  TParseState state;
  ForEachLine(_text, [&](QStringView _line) { ParseLine(_line, state); });
}

void TMemIniFile::ParseLine(QStringView _raw, TParseState& _state) {
  const QStringView line = TrimIni(_raw);
  if (line.isEmpty()) {
    _state.RemarkBlock = -1; // a blank line parts the remarks above it from a header below
    return;
  }
  if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
    ParseHeader(line.sliced(1, line.size() - 2), _state);
    return;
  }
  const bool remark = line.front() == u';';
  if (!_state.Section) {
    if (remark)
      _state.Preamble.push_back(TLine{line.toString(), {}, {}, lkHeadRemark});
    return; // nothing else before the first section belongs to the INI
  }
  TLine entry;
  const qsizetype eq = remark ? -1 : line.indexOf(u'=');
  if (eq < 0) {
    entry.Name = line.toString();
    entry.Kind = remark ? lkRemark : lkText;
  } else {
    _state.Names.Assign(TrimIni(line.first(eq)), entry);
    entry.Value = TrimIni(line.sliced(eq + 1)).toString();
    entry.Kind = lkKey;
  }
  if (!remark)
    _state.RemarkBlock = -1;
  else if (_state.RemarkBlock < 0)
    _state.RemarkBlock = static_cast<qsizetype>(_state.Section->Lines.size());
  _state.Section->AddLine(std::move(entry));
}

void TMemIniFile::ParseHeader(QStringView _name, TParseState& _state) {
  std::vector<TLine> above = std::move(_state.Preamble);
  _state.Preamble.clear();
  if (_state.Section && _state.RemarkBlock >= 0) {
    std::vector<TLine>& lines = _state.Section->Lines;
    const auto block = lines.begin() + _state.RemarkBlock;
    above.assign(std::make_move_iterator(block), std::make_move_iterator(lines.end()));
    lines.erase(block, lines.end());
  }
  _state.RemarkBlock = -1;
  const QString name = TrimIni(_name).toString();
  _state.Section = FindSection(name);
  const bool continued = _state.Section != nullptr;
  if (!continued)
    _state.Section = &AddSection(name);
  // A repeated header has no place of its own: its remarks go on among the section's lines.
  for (TLine& remark : above) {
    remark.Kind = continued ? lkRemark : lkHeadRemark;
    _state.Section->AddLine(std::move(remark));
  }
}

QStringList TMemIniFile::GetStrings() const {
  QStringList lines;
  for (const TSection& section : FSections) {
    auto line = section.Lines.begin();
    for (; line != section.Lines.end() && line->Kind == lkHeadRemark; ++line)
      lines.append(line->Name);
    lines.append(u'[' + section.Name + u']');
    for (; line != section.Lines.end(); ++line)
      lines.append(line->IsKey() ? line->Name + u'=' + line->Value : line->Name);
    lines.append(QString());
  }
  return lines;
}

QByteArray TMemIniFile::ToBytes() const {
  QString text;
  for (const QString& line : GetStrings())
    text += line + QStringLiteral("\r\n");
  switch (FEncoding) {
  case ieUtf16BE:
    return QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringConverter::Utf16BE).encode(text);
  case ieUtf8:
    return QByteArray("\xEF\xBB\xBF") + QStringEncoder(QStringConverter::Utf8).encode(text);
  case ieUtf16LE:
    break;
  }
  return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE).encode(text);
}

void TMemIniFile::TSection::AddLine(TLine _line) {
  Lines.push_back(std::move(_line));
  if (Lines.size() == IndexedFrom) {
    ReindexKeys();
  } else if (Lines.size() > IndexedFrom) {
    const TLine& added = Lines.back();
    if (added.IsKey() && !Keys.contains(added.Folded)) // the first one wins
      Keys.insert(added.Folded, static_cast<qsizetype>(Lines.size()) - 1);
  }
}

void TMemIniFile::TSection::ReindexKeys() {
  Keys.clear();
  if (Lines.size() < IndexedFrom)
    return;
  for (qsizetype i = 0; i < static_cast<qsizetype>(Lines.size()); ++i)
    if (Lines[i].IsKey() && !Keys.contains(Lines[i].Folded))
      Keys.insert(Lines[i].Folded, i);
}

const TMemIniFile::TLine* TMemIniFile::TSection::FindKey(const QString& _folded) const {
  if (Lines.size() >= IndexedFrom) {
    const auto found = Keys.constFind(_folded);
    return found == Keys.cend() ? nullptr : &Lines[*found];
  }
  for (const TLine& line : Lines)
    if (line.IsKey() && line.Folded == _folded)
      return &line;
  return nullptr;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& _section) const {
  const auto found = FSectionIndex.constFind(_section.toCaseFolded());
  return found == FSectionIndex.cend() ? nullptr : &FSections[*found];
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& _section) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(_section));
}

TMemIniFile::TSection& TMemIniFile::AddSection(const QString& _section) {
  FSections.push_back(TSection{_section, _section.toCaseFolded(), {}, {}});
  FSectionIndex.insert(FSections.back().Folded, static_cast<qsizetype>(FSections.size()) - 1);
  return FSections.back();
}

void TMemIniFile::ReindexSections() {
  FSectionIndex.clear();
  for (qsizetype i = 0; i < static_cast<qsizetype>(FSections.size()); ++i)
    FSectionIndex.insert(FSections[i].Folded, i);
}

const TMemIniFile::TLine* TMemIniFile::ReadKey(const QString& _section,
                                               const QString& _ident) const {
  const TSection* section = FindSection(_section);
  const TLine* line = section ? section->FindKey(_ident.toCaseFolded()) : nullptr;
  if (line)
    line->Read = true;
  return line;
}

QString TMemIniFile::ReadString(const QString& _section, const QString& _ident,
                                const QString& _default) const {
  const TLine* line = ReadKey(_section, _ident);
  return line ? line->Value : _default;
}

void TMemIniFile::WriteString(const QString& _section, const QString& _ident,
                              const QString& _value) {
  TSection* section = FindSection(_section);
  if (!section)
    section = &AddSection(_section);
  TLine entry{_ident, _ident.toCaseFolded(), _value, lkKey};
  if (auto* line = const_cast<TLine*>(section->FindKey(entry.Folded)))
    *line = std::move(entry); // the key takes the writer's spelling, as it always has
  else
    section->AddLine(std::move(entry));
}

int TMemIniFile::ReadInteger(const QString& _section, const QString& _ident, int _default) const {
  int32_t value = 0;
  return TryStrToInt(ReadString(_section, _ident, QString()), value) ? value : _default;
}

void TMemIniFile::WriteInteger(const QString& _section, const QString& _ident, int _value) {
  WriteString(_section, _ident, QString::number(_value));
}

bool TMemIniFile::ReadBool(const QString& _section, const QString& _ident, bool _default) const {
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
        names.append(line.Name);
  return names;
}

QStringList TMemIniFile::ReadSections() const {
  QStringList names;
  for (const TSection& section : FSections)
    names.append(section.Name);
  return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString& _section) const {
  QStringList values;
  if (const TSection* section = FindSection(_section))
    for (const TLine& line : section->Lines)
      if (line.IsKey())
        values.append(line.Name + u'=' + line.Value);
  return values;
}

bool TMemIniFile::SectionExists(const QString& _section) const {
  const TSection* section = FindSection(_section);
  return section && std::any_of(section->Lines.begin(), section->Lines.end(),
                                [](const TLine& _line) { return _line.IsKey(); });
}

bool TMemIniFile::ValueExists(const QString& _section, const QString& _ident) const {
  return ReadKey(_section, _ident) != nullptr;
}

void TMemIniFile::EraseSection(const QString& _section) {
  const QString folded = _section.toCaseFolded();
  if (std::erase_if(FSections, [&](const TSection& _s) { return _s.Folded == folded; }) > 0)
    ReindexSections();
}

void TMemIniFile::DeleteKey(const QString& _section, const QString& _ident) {
  // Every copy goes, so a shadowed duplicate cannot reappear as the key's value.
  if (TSection* section = FindSection(_section)) {
    const QString folded = _ident.toCaseFolded();
    if (std::erase_if(section->Lines, [&](const TLine& _line) {
          return _line.IsKey() && _line.Folded == folded;
        }) > 0)
      section->ReindexKeys();
  }
}

TMemIniFile::TKeptLines TMemIniFile::KeptLines(const QString& _section) const {
  TKeptLines kept;
  const TSection* section = FindSection(_section);
  if (!section)
    return kept;
  auto lines = std::make_shared<std::vector<TLine>>();
  bool keepsAny = false;
  for (const TLine& line : section->Lines) {
    if (line.IsKey() && line.Read) {
      lines->push_back(TLine{line.Name, line.Folded, {}, lkKey, true});
      continue;
    }
    if (line.IsKey() && section->FindKey(line.Folded)->Read)
      continue; // shadowed by the copy that was read
    lines->push_back(line);
    lines->back().Read = false;
    keepsAny = true;
  }
  if (keepsAny)
    kept.FLines = std::move(lines);
  return kept;
}

void TMemIniFile::WriteKeptLines(const QString& _section, const TKeptLines& _kept) {
  if (_kept.Empty())
    return;
  TSection* section = FindSection(_section);
  if (!section)
    section = &AddSection(_section);
  std::vector<TLine>& written = section->Lines;
  // What goes before each written line, and after the last.
  std::vector<std::vector<TLine>> before(written.size() + 1);
  std::vector<TLine> pending;
  for (const TLine& line : *_kept.FLines) {
    if (line.Kind == lkHeadRemark) {
      before.front().push_back(line);
      continue;
    }
    const TLine* now = line.IsKey() ? section->FindKey(line.Folded) : nullptr;
    if (now) {
      auto& slot = before[static_cast<size_t>(now - written.data())];
      std::move(pending.begin(), pending.end(), std::back_inserter(slot));
      pending.clear();
    } else if (!line.IsKey() || !line.Read) {
      pending.push_back(line); // a key that was read and is no longer written goes
    }
  }
  std::move(pending.begin(), pending.end(), std::back_inserter(before.back()));
  std::vector<TLine> merged;
  for (size_t i = 0; i < written.size(); ++i) {
    std::move(before[i].begin(), before[i].end(), std::back_inserter(merged));
    merged.push_back(std::move(written[i]));
  }
  std::move(before.back().begin(), before.back().end(), std::back_inserter(merged));
  written = std::move(merged);
  section->ReindexKeys();
}

bool TMemIniFile::FindLineBreak(QString& _section, QString& _key) const {
  const auto breaks = [](const QString& _text) {
    return _text.contains(u'\r') || _text.contains(u'\n');
  };
  for (const TSection& section : FSections)
    for (const TLine& line : section.Lines)
      if (breaks(section.Name) || breaks(line.Name) || breaks(line.Value)) {
        _section = section.Name;
        _key = line.Name;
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
  WriteFileReplacing(FFileName, ToBytes(), FFileMode);
}
