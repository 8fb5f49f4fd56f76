/*
 * Turns a language project's string list into one of two generated sources, a constants include
 * file or a resource script, through one shared pass. BuildSourceFile walks the enabled strings in
 * list order and calls the abstract steps of TSourceFileGenerator (header, sections, separators,
 * constants, comments). Each subclass renders those steps in its own line syntax into the shared
 * FLines buffer. GenerateSourceFile picks the generator, runs the pass, and only then saves, so a
 * pass that throws leaves the target file as it was. The remaining free routines escape texts for
 * the script and check names and texts that go into these files.
 */
#include "editor/translex/TranslexSourceGen.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "platform/FileOps.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

const QString cHeaderText =
    QStringLiteral("This file will be automatically updated, don't edit directly");
const QString cTestComment = QStringLiteral(
    "Test string for unit test, so we can test if resource strings were properly linked");
const QString cEmbeddedComment = QStringLiteral("comment for embedded editor");
const QString cStringTable = QStringLiteral("STRINGTABLE");

// Fixed ids of the entries that hold the base and the highest string id in the script's second
// string table; unlike every other id here, they do not move with the base.
constexpr int64_t cBaseStringResourceID = 100;
constexpr int64_t cLastStringResourceID = 101;

// Words the include file's language reserves: a constant of such a name does not compile.
bool IsReservedWord(const QString& _name) {
  // Built once, on the first call. Because the name is lowercased before the lookup, "Begin" and
  // "BEGIN" both count as reserved.
  static const QSet<QString> words = [] {
    const QString list = QStringLiteral(
        "and array as asm begin case class const constructor destructor dispinterface div do "
        "downto else end except exports file finalization finally for function goto if "
        "implementation in inherited initialization inline interface is label library mod nil "
        "not object of or out packed procedure program property raise record repeat "
        "resourcestring set shl shr string then threadvar to try type unit until uses var while "
        "with xor");
    const QStringList split = list.split(QLatin1Char(' '));
    return QSet<QString>(split.begin(), split.end());
  }();
  return words.contains(_name.toLower());
}

// One generator pass over the project, as both files are built.
void BuildSourceFile(TSourceFileGenerator& _generator, const TLangStringList& _strings,
                     int64_t _base) {
  // The highest id sets the spacing of the blocks below. With base 1000 and last 50, text 7 goes
  // to 1007, its comment to 1057 and its name to 1107, and the test text goes to 1151.
  const int64_t last = _strings.HighestID();
  if (last > cMaxTranslexStringID)
    throw Exception(LangStringFmt(S_TRANSLEX_ID_OUT_OF_RANGE, last, cMaxTranslexStringID));
  const bool embedded = _generator.SupportsEmbedded();
  _generator.AddHeader(cHeaderText);
  _generator.BeginSection(cStringTable, QString());
  TIdArray order;
  for (int i = 0; i < _strings.Count(); ++i) {
    const TLangString& string = _strings.Get(i);
    if (!string.Enabled())
      continue;
    const int64_t id = string.ID();
    // A heading in the include file gets only a separator comment and no constant. In the script
    // it gets the separator plus a text entry with cGroupHeadingSuffix appended.
    if (string.IsGroupHeading())
      _generator.AddGroupSeparator(string.Text());
    else if (embedded)
      _generator.AddConstant(_base + 2 * last + id, QString(), string.Name(), QString());
    if (!string.IsGroupHeading() || embedded)
      _generator.AddConstant(
          _base + id, string.Name(),
          string.IsGroupHeading() ? string.Text() + cGroupHeadingSuffix : string.Text(), QString());
    // A blank or whitespace-only comment gets no entry at base + last + id.
    if (embedded && !string.Comment().trimmed().isEmpty())
      _generator.AddConstant(_base + last + id, string.Name(), string.Comment(), cEmbeddedComment);
    // Every enabled string enters the display order, headings included, but only the script writes
    // the order out.
    order.push_back(uint32_t(_base + id));
  }
  _generator.AddEmptyLine();
  _generator.AddComment(cTestComment);
  _generator.AddConstant(_base + 3 * last + 1, QStringLiteral("TEST_UNIT_TEST"),
                         QStringLiteral("Test"), QString());
  _generator.EndSection();
  // Everything after this point is written only by a generator that supports the embedded editor.
  if (!embedded)
    return;
  _generator.AddEmptyLine();
  _generator.AddComment(
      QStringLiteral("Base string ID to calculate string ID that was used in Translex"));
  _generator.BeginSection(cStringTable, QString());
  _generator.AddConstant(cBaseStringResourceID, QString(), QString::number(_base),
                         QStringLiteral("RESOURCE_ID_BASE_STRING_ID"));
  _generator.AddConstant(cLastStringResourceID, QString(), QString::number(last),
                         QStringLiteral("RESOURCE_ID_LAST_STRING_ID"));
  _generator.EndSection();
  _generator.AddEmptyLine();
  _generator.AddComment(QStringLiteral("RESOURCE_ID_ORDER_DATA"));
  _generator.AddComment(QStringLiteral("Binary array of string ID-s for embedded editor, so it "
                                       "can display strings in same order as in stand-alone "
                                       "Translex"));
  _generator.BeginSection(QStringLiteral("RCDATA"), QStringLiteral("TRANSLEXSTRINGORDER"));
  _generator.AddStringOrderArray(order);
  _generator.EndSection();
}

} // namespace

// ---- TSourceFileGenerator ----

void TSourceFileGenerator::Add(const QString& _text) {
  // Empty lines go through AddEmptyLine instead, so they carry no indent blanks.
  FLines.append(QString(2 * FIndent, QLatin1Char(' ')) + _text);
}

void TSourceFileGenerator::SaveToFile(const QString& _fileName) const {
  SaveLinesToFile(_fileName, FLines);
}

// ---- TPascalIncludeFileGenerator ----

void TPascalIncludeFileGenerator::AddHeader(const QString& _header) {
  if (_header.isEmpty())
    return;
  AddComment(_header);
  AddEmptyLine();
}

void TPascalIncludeFileGenerator::AddGroupSeparator(const QString& _name) {
  AddEmptyLine();
  AddComment(_name);
}

void TPascalIncludeFileGenerator::AddConstant(int64_t _id, const QString& _name,
                                              const QString& _text, const QString& _comment) {
  static_cast<void>(_text); // the include file names numbers only
  // The resulting line is, for example, "S_TITLE = 1007;", followed by "   // text" only when a
  // comment is given.
  const QString tail = _comment.isEmpty() ? QString() : QStringLiteral("   // ") + _comment;
  // Blanks around a name are no part of the identifier; a line break there would split the line.
  Add(Format(QStringLiteral("%s = %d;%s"), _name.trimmed(), _id, tail));
}

void TPascalIncludeFileGenerator::AddComment(const QString& _comment) {
  // The text is inserted as it is; FitsSourceComment tells whether a text can stand inside this
  // form.
  Add(QStringLiteral("//* ") + _comment + QStringLiteral(" *//"));
}

void TPascalIncludeFileGenerator::BeginSection(const QString& _sectionName,
                                               const QString& _resourceName) {
  // The include file has no sections, so nothing is written here and the indent never rises.
  static_cast<void>(_sectionName);
  static_cast<void>(_resourceName);
}

// ---- TResourceScriptFileGenerator ----

void TResourceScriptFileGenerator::AddHeader(const QString& _header) {
  AddComment(_header);
  AddComment(QStringLiteral("Requires Microsoft resource compiler (Unicode)"));
  AddEmptyLine();
}

void TResourceScriptFileGenerator::AddGroupSeparator(const QString& _name) {
  AddComment(_name);
}

void TResourceScriptFileGenerator::AddConstant(int64_t _id, const QString& _name,
                                               const QString& _text, const QString& _comment) {
  static_cast<void>(_name); // the script numbers its entries only
  const QString tail =
      _comment.isEmpty() ? QString() : QStringLiteral("   /* ") + _comment + QStringLiteral(" */");
  Add(Format(QStringLiteral("%d, \"%s\"%s"), _id, EscapeResourceText(_text), tail));
}

void TResourceScriptFileGenerator::AddComment(const QString& _comment) {
  Add(QStringLiteral("/* ") + _comment + QStringLiteral(" */"));
}

void TResourceScriptFileGenerator::BeginSection(const QString& _sectionName,
                                                const QString& _resourceName) {
  // This gives "STRINGTABLE" alone, or "TRANSLEXSTRINGORDER RCDATA" when a resource name is given.
  // Entries up to EndSection are indented one level.
  Add(_resourceName.isEmpty() ? _sectionName : _resourceName + QLatin1Char(' ') + _sectionName);
  Add(QStringLiteral("BEGIN"));
  IncIndent();
}

void TResourceScriptFileGenerator::EndSection() {
  DecIndent();
  Add(QStringLiteral("END"));
}

void TResourceScriptFileGenerator::AddStringOrderArray(const TIdArray& _order) {
  for (const uint32_t id : _order)
    Add(QString::number(id) + QLatin1Char('L'));
}

// ---- Free routines ----

std::unique_ptr<TSourceFileGenerator> CreateSourceFileGenerator(int _kind) {
  switch (_kind) {
  case cIncludeFileKind:
    return std::make_unique<TPascalIncludeFileGenerator>();
  case cResourceScriptKind:
    return std::make_unique<TResourceScriptFileGenerator>();
  default:
    // An unknown kind yields null, and GenerateSourceFile then writes nothing.
    return nullptr;
  }
}

QString EscapeResourceText(const QString& _text) {
  QString text;
  // This reserves room for about one escape per eight characters, so ordinary texts fit without
  // regrowth.
  text.reserve(_text.size() + _text.size() / 8);
  for (qsizetype i = 0; i < _text.size(); ++i) {
    const char16_t c = _text[i].unicode();
    if (c == u'\\') {
      text += QStringLiteral("\\\\");
    } else if (c == u'"') {
      text += QStringLiteral("\"\"");
    } else if (c == u'\r' && i + 1 < _text.size() && _text[i + 1] == u'\n') {
      text += QStringLiteral("\\012");
      ++i;
    } else if (c < 0x20 && c != u'\t') {
      // A raw line break would end the entry's line; other control characters are no text a
      // script should hold as they are.
      text += QLatin1Char('\\') + QString::number(c, 8).rightJustified(3, QLatin1Char('0'));
    } else {
      text += QChar(c);
    }
  }
  return text;
}

bool IsConstantName(const QString& _name) {
  // Digit-first names are rejected before the character scan: "1ST" fails here, while "_1ST"
  // passes both checks.
  if (_name.isEmpty() || (_name[0] >= u'0' && _name[0] <= u'9'))
    return false;
  const bool plain = std::all_of(_name.begin(), _name.end(), [](QChar _c) {
    const char16_t c = _c.unicode();
    return c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
           (c >= u'a' && c <= u'z');
  });
  return plain && !IsReservedWord(_name);
}

bool FitsSourceComment(const QString& _text) {
  return !_text.contains(QLatin1Char('\r')) && !_text.contains(QLatin1Char('\n')) &&
         !_text.contains(QStringLiteral("*/"));
}

void GenerateSourceFile(const TLangStringList& _strings, int _kind, uint32_t _baseID,
                        const QString& _fileName) {
  const std::unique_ptr<TSourceFileGenerator> generator = CreateSourceFileGenerator(_kind);
  // An unknown kind returns quietly without touching _fileName.
  if (!generator)
    return;
  // All lines are built in memory first, so an out-of-range id throws here before SaveToFile runs.
  BuildSourceFile(*generator, _strings, _baseID);
  generator->SaveToFile(_fileName);
}

void RemoveStaleCompiledResource(const QString& _fileName) {
  // Nothing here holds a file open against deletion; a refusal (or no such file) is ignored.
  static_cast<void>(FileOps::Unlink(QFile::encodeName(_fileName).constData()));
}
