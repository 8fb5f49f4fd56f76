#include "foundation/runtime/IniFile.h"

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/LastError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::atomic<int> gInjectedWriteFault{0};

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
QString TrimIni(const QString& _s) {
  qsizetype begin = 0;
  qsizetype end = _s.size();
  while (begin < end && _s[begin].unicode() <= 0x20)
    ++begin;
  while (end > begin && _s[end - 1].unicode() <= 0x20)
    --end;
  return _s.mid(begin, end - begin);
}

QStringList SplitLines(const QString& _text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = _text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = _text[i];
    if (c != u'\r' && c != u'\n')
      continue;
    lines.append(_text.mid(start, i - start));
    if (c == u'\r' && i + 1 < n && _text[i + 1] == u'\n')
      ++i;
    start = i + 1;
  }
  if (start < n)
    lines.append(_text.mid(start));
  return lines;
}

int DigitValue(QChar _c, int _base) {
  const char16_t u = _c.unicode();
  if (u >= u'0' && u <= u'9')
    return u - u'0';
  if (_base == 16 && u >= u'a' && u <= u'f')
    return u - u'a' + 10;
  if (_base == 16 && u >= u'A' && u <= u'F')
    return u - u'A' + 10;
  return -1;
}

// The classic integer conversion: leading blanks, a sign, decimal digits or hexadecimal after
// "$", "x" or "0x", and nothing after the digits. Hexadecimal takes 32 bits, so $FFFFFFFF is -1.
std::optional<int> ParseInteger(const QString& _text) {
  qsizetype i = 0;
  const qsizetype n = _text.size();
  while (i < n && _text[i] == u' ')
    ++i;
  bool negative = false;
  if (i < n && (_text[i] == u'-' || _text[i] == u'+'))
    negative = _text[i++] == u'-';
  int base = 10;
  if (i < n && _text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i < n && (_text[i] == u'x' || _text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && _text[i] == u'0' && (_text[i + 1] == u'x' || _text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= n)
    return std::nullopt;
  const uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(_text[i], base);
    if (digit < 0)
      return std::nullopt;
    value = value * base + digit;
    if (value > limit)
      return std::nullopt;
  }
  const auto bits = static_cast<uint32_t>(value);
  return static_cast<int>(negative ? 0u - bits : bits);
}

[[noreturn]] void RaiseFileError(const char* _what, const QString& _path, int _errno) {
  SetLastErrorFromErrno(_errno);
  throw Exception(
      QStringLiteral("%1 \"%2\": %3").arg(QString::fromLatin1(_what), _path, LastErrorText()));
}

mode_t CurrentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Umask:")) {
        bool ok = false;
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok)
          return static_cast<mode_t>(mask);
      }
    }
  }
  return 022;
}

// Owns a temporary file: it is removed unless Release was called after its rename.
class TTempFile {
public:
  explicit TTempFile(QByteArray _path)
      : FPath(std::move(_path)), FFd(mkostemp(FPath.data(), O_CLOEXEC)), FOwned(FFd >= 0) {}
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() {
    if (FFd >= 0)
      ::close(FFd);
    if (FOwned)
      ::unlink(FPath.constData());
  }

  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  const QByteArray& Path() const { return FPath; }
  bool Close() { return ::close(std::exchange(FFd, -1)) == 0; }
  void Release() { FOwned = false; }

private:
  QByteArray FPath;
  int FFd;
  bool FOwned;
};

bool WriteAll(int _fd, const QByteArray& _bytes) {
  const char* p = _bytes.constData();
  qsizetype left = _bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(_fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// A symbolic link is followed, so the file it names is replaced and the link kept.
QString ResolveTarget(const QString& _path) {
  const QFileInfo info(_path);
  if (info.isSymLink()) {
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty())
      return target;
  }
  return _path;
}

void WriteFileReplacing(const QString& _fileName, const QByteArray& _bytes,
                        std::optional<mode_t> _mode) {
  const QString target = ResolveTarget(_fileName);
  const QByteArray targetPath = QFile::encodeName(target);
  const QFileInfo info(target);
  QByteArray base = QFile::encodeName(info.fileName()).left(200);
  TTempFile temp(QFile::encodeName(info.absolutePath()) + "/." + base + ".XXXXXX");
  if (!temp.IsOpen())
    RaiseFileError("Cannot write file", _fileName, errno);

  struct stat old {};
  const bool hadFile = ::stat(targetPath.constData(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = _mode ? *_mode : hadFile ? old.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (hadFile && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keeps the owner when an administrator saves someone else's file; fails harmlessly else.
    [[maybe_unused]] const int ignored = ::fchown(temp.Fd(), old.st_uid, old.st_gid);
  }
  if (!WriteAll(temp.Fd(), _bytes) || ::fchmod(temp.Fd(), mode) != 0 || ::fsync(temp.Fd()) != 0)
    RaiseFileError("Cannot write file", _fileName, errno);
  if (!temp.Close())
    RaiseFileError("Cannot write file", _fileName, errno);
  if (const int fault = gInjectedWriteFault.exchange(0); fault != 0)
    RaiseFileError("Cannot write file", _fileName, fault);
  if (::rename(temp.Path().constData(), targetPath.constData()) != 0)
    RaiseFileError("Cannot write file", _fileName, errno);
  temp.Release();

  // Makes the rename itself durable; a failure here does not undo the written file.
  const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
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
  ini.SetStrings(SplitLines(DecodeText(_bytes)));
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
  const QByteArray path = QFile::encodeName(FFileName);
  int fd;
  do
    fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return;
    RaiseFileError("Cannot read file", FFileName, errno);
  }
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      RaiseFileError("Cannot read file", FFileName, error);
    }
    if (n == 0)
      break;
    bytes.append(buffer, n);
  }
  ::close(fd);
  SetStrings(SplitLines(DecodeText(bytes)));
}

void TMemIniFile::SetStrings(const QStringList& _lines) {
  Clear();
  TSection* section = nullptr;
  for (const QString& raw : _lines) {
    const QString line = TrimIni(raw);
    if (line.isEmpty() || line.front() == u';')
      continue;
    if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
      const QString name = TrimIni(line.mid(1, line.size() - 2));
      section = FindSection(name);
      if (!section)
        section = &AddSection(name);
      continue;
    }
    if (!section)
      continue; // nothing before the first section belongs to the INI
    TLine entry;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
      entry.Name = line;
    } else {
      entry.Name = TrimIni(line.left(eq));
      entry.Folded = entry.Name.toCaseFolded();
      entry.Value = TrimIni(line.mid(eq + 1));
      entry.IsKey = true;
    }
    section->Lines.push_back(std::move(entry));
  }
}

QStringList TMemIniFile::GetStrings() const {
  QStringList lines;
  for (const TSection& section : FSections) {
    lines.append(u'[' + section.Name + u']');
    for (const TLine& line : section.Lines)
      lines.append(line.IsKey ? line.Name + u'=' + line.Value : line.Name);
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

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& _section) const {
  const QString folded = _section.toCaseFolded();
  for (const TSection& section : FSections)
    if (section.Folded == folded)
      return &section;
  return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& _section) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(_section));
}

TMemIniFile::TSection& TMemIniFile::AddSection(const QString& _section) {
  FSections.push_back(TSection{_section, _section.toCaseFolded(), {}});
  return FSections.back();
}

const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& _section, const QString& _folded) {
  for (const TLine& line : _section.Lines)
    if (line.IsKey && line.Folded == _folded)
      return &line;
  return nullptr;
}

QString TMemIniFile::ReadString(const QString& _section, const QString& _ident,
                                const QString& _default) const {
  const TSection* section = FindSection(_section);
  const TLine* line = section ? FindKey(*section, _ident.toCaseFolded()) : nullptr;
  return line ? line->Value : _default;
}

void TMemIniFile::WriteString(const QString& _section, const QString& _ident,
                              const QString& _value) {
  TSection* section = FindSection(_section);
  if (!section)
    section = &AddSection(_section);
  TLine entry{_ident, _ident.toCaseFolded(), _value, true};
  if (auto* line = const_cast<TLine*>(FindKey(*section, entry.Folded)))
    *line = std::move(entry); // the key takes the writer's spelling, as it always has
  else
    section->Lines.push_back(std::move(entry));
}

int TMemIniFile::ReadInteger(const QString& _section, const QString& _ident, int _default) const {
  return ParseInteger(ReadString(_section, _ident, QString())).value_or(_default);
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
      if (line.IsKey)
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
      if (line.IsKey)
        values.append(line.Name + u'=' + line.Value);
  return values;
}

bool TMemIniFile::SectionExists(const QString& _section) const {
  const TSection* section = FindSection(_section);
  return section && std::any_of(section->Lines.begin(), section->Lines.end(),
                                [](const TLine& _line) { return _line.IsKey; });
}

bool TMemIniFile::ValueExists(const QString& _section, const QString& _ident) const {
  const TSection* section = FindSection(_section);
  return section && FindKey(*section, _ident.toCaseFolded());
}

void TMemIniFile::EraseSection(const QString& _section) {
  const QString folded = _section.toCaseFolded();
  std::erase_if(FSections, [&](const TSection& _s) { return _s.Folded == folded; });
}

void TMemIniFile::DeleteKey(const QString& _section, const QString& _ident) {
  // Every copy goes, so a shadowed duplicate cannot reappear as the key's value.
  if (TSection* section = FindSection(_section)) {
    const QString folded = _ident.toCaseFolded();
    std::erase_if(section->Lines,
                  [&](const TLine& _line) { return _line.IsKey && _line.Folded == folded; });
  }
}

void TMemIniFile::UpdateFile() const {
  if (FFileName.isEmpty())
    throw Exception(QStringLiteral("Cannot write an INI file without a file name"));
  WriteFileReplacing(FFileName, ToBytes(), FFileMode);
}

void TMemIniFile::InjectWriteFaultForTesting(int _errno) {
  gInjectedWriteFault = _errno;
}
