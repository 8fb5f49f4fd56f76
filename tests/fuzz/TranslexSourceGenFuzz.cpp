// The source generators: a project that reads and passes validation generates an include file
// and a resource script in which every line is well formed, every constant and entry unique, and
// from which a resource compiler builds the table that the embedded editor reads back as the
// project's enabled strings.

#include "editor/translex/Translex.h"
#include "editor/translex/TranslexSourceGen.h"
#include "foundation/StringTable.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// The lines of a generated file: UTF-16LE with byte-order mark, every line ended by CR LF, no
// other line break anywhere.
QStringList GeneratedLines(const QString& _fileName) {
  QFile file(_fileName);
  if (!file.open(QIODevice::ReadOnly))
    Fuzz::Fail("a generated file is missing", _fileName);
  const QByteArray bytes = file.readAll();
  if (!bytes.startsWith("\xFF\xFE") || bytes.size() % 2 != 0)
    Fuzz::Fail("a generated file is not UTF-16LE with byte-order mark", _fileName);
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                    (bytes.size() - 2) / 2);
  if (!text.endsWith(QStringLiteral("\r\n")))
    Fuzz::Fail("a generated file's last line has no end", _fileName);
  text.chop(2);
  QStringList lines = text.split(QStringLiteral("\r\n"));
  for (const QString& line : lines)
    if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
      Fuzz::Fail("a generated line holds a line break", line);
  return lines;
}

// "/* text */" (or the include file's "//* text *//") that no "*/" inside ends early.
bool IsCommentLine(const QString& _line, const QString& _open, const QString& _close) {
  if (!_line.startsWith(_open) || !_line.endsWith(_close) ||
      _line.size() < _open.size() + _close.size())
    return false;
  return !_line.mid(_open.size(), _line.size() - _open.size() - _close.size())
              .contains(QStringLiteral("*/"));
}

// The include file: header and group comments, then NAME = value; for every enabled ordinary
// string and the link-test constant, each name an identifier given once.
void CheckIncludeFile(const QString& _fileName, const QHash<QString, int64_t>& _expected) {
  static const QRegularExpression constant(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*) = (\\d+);$"));
  QHash<QString, int64_t> constants;
  for (const QString& line : GeneratedLines(_fileName)) {
    if (line.isEmpty() || IsCommentLine(line, QStringLiteral("//* "), QStringLiteral(" *//")))
      continue;
    const QRegularExpressionMatch match = constant.match(line);
    if (!match.hasMatch() || !IsConstantName(match.captured(1)))
      Fuzz::Fail("an include file line does not compile", line);
    const QString key = match.captured(1).toLower();
    if (constants.contains(key))
      Fuzz::Fail("an include file defines a constant twice", line);
    constants.insert(key, match.captured(2).toLongLong());
  }
  if (constants != _expected)
    Fuzz::Fail("the include file's constants are not the project's", _fileName);
}

// A quoted text of the resource script from _at (the opening quote) on, as the resource compiler
// reads it; _at ends after the closing quote.
QString ReadQuotedText(const QString& _line, qsizetype& _at) {
  QString text;
  for (qsizetype i = _at + 1; i < _line.size(); ++i) {
    const QChar c = _line[i];
    if (c == u'"') {
      if (i + 1 < _line.size() && _line[i + 1] == u'"') {
        text += c;
        ++i;
        continue;
      }
      _at = i + 1;
      return text;
    }
    if (c.unicode() < 0x20 && c != u'\t')
      Fuzz::Fail("a resource text holds a raw control character", _line);
    if (c != u'\\') {
      text += c;
      continue;
    }
    if (i + 1 < _line.size() && _line[i + 1] == u'\\') {
      text += c;
      ++i;
      continue;
    }
    const QString digits = _line.mid(i + 1, 3);
    if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](QChar _digit) {
          return _digit >= u'0' && _digit <= u'7';
        }))
      Fuzz::Fail("a resource text holds an escape the generator does not write", _line);
    text += QChar(char16_t(digits.toUInt(nullptr, 8)));
    i += 3;
  }
  Fuzz::Fail("a resource text is not closed on its line", _line);
}

struct TScriptTable {
  std::map<uint32_t, std::u16string> Strings;
  std::vector<uint32_t> Order;
};

// The resource script: comments, two string tables and the order data, each entry on a line of
// its own, every id a unique 32-bit number.
TScriptTable ReadResourceScript(const QString& _fileName) {
  // Matched by hand: a text may hold half a surrogate pair, which no regular expression takes.
  const auto digitsAtStart = [](const QString& _line) {
    qsizetype count = 0;
    while (count < _line.size() && _line[count] >= u'0' && _line[count] <= u'9')
      ++count;
    return count;
  };
  const auto id = [](const QString& _digits, const QString& _line) {
    bool ok = false;
    const uint32_t value = _digits.toUInt(&ok);
    if (!ok)
      Fuzz::Fail("a resource id is beyond 32 bits", _line);
    return value;
  };
  TScriptTable table;
  enum { sNone, sStringTable, sOrder } section = sNone;
  bool open = false;
  for (const QString& indented : GeneratedLines(_fileName)) {
    const QString line = indented.trimmed();
    if (line.isEmpty() || IsCommentLine(line, QStringLiteral("/* "), QStringLiteral(" */")))
      continue;
    if (!open && (line == QStringLiteral("STRINGTABLE") ||
                  line == QStringLiteral("TRANSLEXSTRINGORDER RCDATA"))) {
      section = line == QStringLiteral("STRINGTABLE") ? sStringTable : sOrder;
    } else if (section != sNone && !open && line == QStringLiteral("BEGIN")) {
      open = true;
    } else if (open && line == QStringLiteral("END")) {
      open = false;
      section = sNone;
    } else if (open && section == sOrder && digitsAtStart(line) > 0 &&
               line.mid(digitsAtStart(line)) == QStringLiteral("L")) {
      table.Order.push_back(id(line.left(digitsAtStart(line)), line));
    } else if (open && section == sStringTable && digitsAtStart(line) > 0 &&
               line.mid(digitsAtStart(line), 3) == QStringLiteral(", \"")) {
      qsizetype at = digitsAtStart(line) + 2;
      const QString text = ReadQuotedText(line, at);
      const QString tail = line.mid(at);
      if (!tail.isEmpty() &&
          !(tail.startsWith(QStringLiteral("   ")) &&
            IsCommentLine(tail.mid(3), QStringLiteral("/* "), QStringLiteral(" */"))))
        Fuzz::Fail("a resource entry ends in more than a comment", line);
      if (!table.Strings.emplace(id(line.left(digitsAtStart(line)), line), text.toStdU16String())
               .second)
        Fuzz::Fail("a resource id is written twice", line);
    } else {
      Fuzz::Fail("a resource script line does not compile", line);
    }
  }
  if (open)
    Fuzz::Fail("a resource section is not closed", _fileName);
  return table;
}

// A text as the compiled table holds it: the script writes each CR LF as one LF.
QString AsCompiled(const QString& _text) {
  QString text = _text;
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString Describe(const TLangString& _string) {
  return QStringLiteral("%1 %2 [%3] [%4] [%5]")
      .arg(_string.ID())
      .arg(int(_string.IsGroupHeading()))
      .arg(_string.Name(), _string.Text(), _string.Comment());
}

// What the embedded editor reads back: each enabled string with its text, name and comment cut
// as the table reader cuts them, the heading mark recognised after the cut.
QStringList ExpectedEmbedded(const TTranslexProject& _project) {
  constexpr int cutAt = 2047;
  QStringList expected;
  for (int i = 0; i < _project.StringCount(); ++i) {
    const TLangString& string = _project.Get(i);
    if (!string.Enabled())
      continue;
    QString text =
        AsCompiled(string.Text() + (string.IsGroupHeading() ? cGroupHeadingSuffix : QString()))
            .left(cutAt);
    const bool heading = text.endsWith(cGroupHeadingSuffix);
    if (heading)
      text.chop(cGroupHeadingSuffix.size());
    const QString comment = string.Comment().trimmed().isEmpty() ? QString() : string.Comment();
    const QString name = string.IsGroupHeading() ? QString() : string.Name();
    expected.append(QStringLiteral("%1 %2 [%3] [%4] [%5]")
                        .arg(string.ID())
                        .arg(int(heading))
                        .arg(AsCompiled(name).left(cutAt), text, AsCompiled(comment).left(cutAt)));
  }
  return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString file = Fuzz::WriteTempFile("input.tlx", Fuzz::Bytes(_data, _size));
  TTranslexProject project(false, QString(), QString());
  try {
    project.LoadFromFile(file);
    project.Validate();
  } catch (const EProject&) {
    return 0;
  }
  project.GenerateSourceFiles();
  const QString base = project.BaseLangFileNameWithPath();

  int64_t last = 0;
  QHash<QString, int64_t> constants;
  for (int i = 0; i < project.StringCount(); ++i) {
    const TLangString& string = project.Get(i);
    last = std::max<int64_t>(last, string.ID());
    if (string.Enabled() && !string.IsGroupHeading())
      constants.insert(string.Name().trimmed().toLower(), string.ID());
  }
  constants.insert(cTestConstantName.toLower(), 3 * last + 1);
  CheckIncludeFile(base + QStringLiteral("Const.inc"), constants);

  const TScriptTable script = ReadResourceScript(base + QStringLiteral("Res.rc"));
  std::vector<TStringTableEntry> entries;
  for (const auto& [resourceId, text] : script.Strings)
    entries.push_back({resourceId, text});
  TTranslexProject embedded(true, QString(), QString());
  embedded.LoadFromResource(TStringTable(entries, script.Order));
  QStringList read;
  for (int i = 0; i < embedded.StringCount(); ++i)
    read.append(Describe(embedded.Get(i)));
  const QStringList expected = ExpectedEmbedded(project);
  if (read != expected)
    Fuzz::Fail("the compiled resource script reads back differently",
               read.join(u'\n') + QStringLiteral("\n-- expected --\n") + expected.join(u'\n'));
  const uint32_t testID = cTranslexBaseStringID + uint32_t(3 * last + 1);
  if (script.Strings.count(testID) == 0 || script.Strings.at(testID) != u"Test")
    Fuzz::Fail("the link-test entry is missing", base);
  return 0;
}
