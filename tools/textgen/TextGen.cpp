#include "tools/textgen/TextGen.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace textgen {
namespace {

bool IsSpace(char _c) {
  return _c == ' ' || _c == '\t';
}
bool IsWordChar(char _c) {
  return (_c >= 'A' && _c <= 'Z') || (_c >= 'a' && _c <= 'z') || (_c >= '0' && _c <= '9') ||
         _c == '_';
}

std::u16string ToU16(std::string_view _ascii) {
  return std::u16string(_ascii.begin(), _ascii.end());
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(std::string_view _bytes, std::u16string& _out) {
  _out.clear();
  for (size_t i = 0; i < _bytes.size();) {
    const auto lead = static_cast<unsigned char>(_bytes[i]);
    char32_t cp = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= _bytes.size())
      return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(_bytes[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      _out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      _out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      _out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

// Blank in the sense of the classic Trim: nothing but characters up to the space.
bool IsBlank(std::u16string_view _text) {
  return std::all_of(_text.begin(), _text.end(), [](char16_t _c) { return _c <= u' '; });
}

class TLineParser {
public:
  explicit TLineParser(std::string_view _line) : FLine(_line) {}

  void SkipSpaces() {
    while (FPos < FLine.size() && IsSpace(FLine[FPos]))
      ++FPos;
  }
  bool AtEnd() const { return FPos >= FLine.size(); }
  char Peek() const { return AtEnd() ? '\0' : FLine[FPos]; }

  std::string_view ReadWord() {
    const size_t start = FPos;
    while (FPos < FLine.size() && IsWordChar(FLine[FPos]))
      ++FPos;
    return FLine.substr(start, FPos - start);
  }

  // A quoted text with the escapes \" \\ \n \t \r; returns the UTF-8 bytes or an error text.
  std::optional<std::string> ReadQuoted(std::string& _error) {
    if (Peek() != '"') {
      _error = "expected a quoted text";
      return std::nullopt;
    }
    ++FPos;
    std::string bytes;
    while (FPos < FLine.size()) {
      const char c = FLine[FPos++];
      if (c == '"')
        return bytes;
      if (c == '\\') {
        if (FPos >= FLine.size())
          break;
        const char e = FLine[FPos++];
        switch (e) {
        case '"':
          bytes.push_back('"');
          break;
        case '\\':
          bytes.push_back('\\');
          break;
        case 'n':
          bytes.push_back('\n');
          break;
        case 't':
          bytes.push_back('\t');
          break;
        case 'r':
          bytes.push_back('\r');
          break;
        default:
          _error = std::string("unknown escape \\") + e;
          return std::nullopt;
        }
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        _error = "control character in a quoted text; write it as an escape";
        return std::nullopt;
      }
      bytes.push_back(c);
    }
    _error = "quoted text is not closed";
    return std::nullopt;
  }

private:
  std::string_view FLine;
  size_t FPos = 0;
};

bool IsValidName(std::string_view _name) {
  if (_name.size() < 3 || _name.substr(0, 2) != "S_")
    return false;
  return std::all_of(_name.begin(), _name.end(), [](char _c) {
    return (_c >= 'A' && _c <= 'Z') || (_c >= '0' && _c <= '9') || _c == '_';
  });
}

std::string UpperAscii(std::string_view _text) {
  std::string result(_text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// Parses one non-blank, non-remark line; returns an error text on failure.
std::optional<std::string> ParseEntry(std::string_view _line, TMasterEntry& _entry) {
  TLineParser p(_line);
  p.SkipSpaces();
  const std::string_view digits = p.ReadWord();
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char _c) { return _c >= '0' && _c <= '9'; }))
    return "expected a text number at the start of the line";
  if (digits.size() > 5 || std::stoul(std::string(digits)) == 0 ||
      std::stoul(std::string(digits)) > kMaxStringId)
    return "text number must be 1 to " + std::to_string(kMaxStringId);
  _entry.Id = static_cast<std::uint32_t>(std::stoul(std::string(digits)));

  p.SkipSpaces();
  const std::string_view word = p.ReadWord();
  if (word == "group") {
    _entry.IsGroupHeading = true;
  } else if (IsValidName(word)) {
    _entry.Name = std::string(word);
  } else {
    return "expected \"group\" or a name in upper case beginning with S_";
  }

  p.SkipSpaces();
  if (p.Peek() != '"') {
    if (p.ReadWord() != "off")
      return "expected \"off\" or the quoted text";
    _entry.Enabled = false;
    p.SkipSpaces();
  }

  std::string error;
  const auto text = p.ReadQuoted(error);
  if (!text)
    return error;
  if (!DecodeUtf8(*text, _entry.Text))
    return "text is not valid UTF-8";

  p.SkipSpaces();
  if (!p.AtEnd()) {
    if (p.ReadWord() != "note")
      return "expected \"note\" or the end of the line";
    p.SkipSpaces();
    const auto comment = p.ReadQuoted(error);
    if (!comment)
      return error;
    if (!DecodeUtf8(*comment, _entry.Comment))
      return "note is not valid UTF-8";
    p.SkipSpaces();
    if (!p.AtEnd())
      return "unexpected characters after the note";
  }
  return std::nullopt;
}

void AppendFormatted(std::string& _out, const char* _format, unsigned long _value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, _format, _value);
  _out += buffer;
}

std::string CommentText(std::u16string_view _text) {
  // Group titles go into // comments: one line, UTF-8, control characters as blanks.
  std::string out;
  for (size_t i = 0; i < _text.size(); ++i) {
    char32_t cp = _text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < _text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (_text[++i] - 0xDC00);
    }
    if (cp < 0x20 || cp == 0x7F) {
      out.push_back(' ');
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

} // namespace

TParseResult ParseMasterList(std::string_view _content, std::string_view _fileName) {
  TParseResult result;
  if (_content.substr(0, 3) == "\xEF\xBB\xBF")
    _content.remove_prefix(3);

  std::map<std::uint32_t, int> idLines;
  std::map<std::string, int> nameLines;
  int lineNumber = 0;
  size_t start = 0;
  while (start <= _content.size()) {
    size_t end = _content.find('\n', start);
    if (end == std::string_view::npos)
      end = _content.size();
    std::string_view line = _content.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#')
      continue;

    const std::string where = std::string(_fileName) + ":" + std::to_string(lineNumber) + ": ";
    TMasterEntry entry;
    entry.Line = lineNumber;
    if (const auto error = ParseEntry(line, entry)) {
      result.Errors.push_back(where + *error);
      continue;
    }
    if (const auto [it, added] = idLines.emplace(entry.Id, lineNumber); !added) {
      result.Errors.push_back(where + "text number " + std::to_string(entry.Id) +
                              " is already used on line " + std::to_string(it->second));
      continue;
    }
    if (!entry.Name.empty()) {
      // Names are unique without regard to letter case, as the language editor demands.
      if (const auto [it, added] = nameLines.emplace(UpperAscii(entry.Name), lineNumber); !added) {
        result.Errors.push_back(where + "name " + entry.Name + " is already used on line " +
                                std::to_string(it->second));
        continue;
      }
    }
    result.Entries.push_back(std::move(entry));
  }
  return result;
}

TBuiltTable BuildTable(const std::vector<TMasterEntry>& _entries) {
  TBuiltTable table;
  for (const TMasterEntry& entry : _entries)
    table.Last = std::max(table.Last, entry.Id);

  const std::uint32_t base = table.Base;
  const std::uint32_t last = table.Last;
  auto& strings = table.Strings;
  strings.emplace_back(kBaseStringResourceId, ToU16(std::to_string(base)));
  strings.emplace_back(kLastStringResourceId, ToU16(std::to_string(last)));
  for (const TMasterEntry& entry : _entries) {
    if (!entry.Enabled)
      continue;
    std::u16string text = entry.Text;
    if (entry.IsGroupHeading)
      text += kGroupSuffix;
    strings.emplace_back(base + entry.Id, std::move(text));
    if (!IsBlank(entry.Comment))
      strings.emplace_back(base + last + entry.Id, entry.Comment);
    if (!entry.IsGroupHeading)
      strings.emplace_back(base + 2 * last + entry.Id, ToU16(entry.Name));
    table.Order.push_back(base + entry.Id);
  }
  strings.emplace_back(base + 3 * last + 1, u"Test");
  std::sort(strings.begin(), strings.end(),
            [](const auto& _a, const auto& _b) { return _a.first < _b.first; });
  return table;
}

std::string CppLiteral(std::u16string_view _text) {
  std::string out = "u\"";
  for (size_t i = 0; i < _text.size(); ++i) {
    const char16_t c = _text[i];
    switch (c) {
    case u'"':
      out += "\\\"";
      continue;
    case u'\\':
      out += "\\\\";
      continue;
    case u'\n':
      out += "\\n";
      continue;
    case u'\r':
      out += "\\r";
      continue;
    case u'\t':
      out += "\\t";
      continue;
    default:
      break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
      AppendFormatted(out, "\\%03lo", c); // three octal digits never run into the next character
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < _text.size() && _text[i + 1] >= 0xDC00 &&
               _text[i + 1] <= 0xDFFF) {
      const unsigned long cp = 0x10000 + ((c - 0xD800UL) << 10) + (_text[i + 1] - 0xDC00UL);
      AppendFormatted(out, "\\U%08lX", cp);
      ++i;
    } else {
      AppendFormatted(out, "\\u%04lX", c);
    }
  }
  out += "\"";
  return out;
}

std::string RenderTableSource(const TBuiltTable& _table, std::string_view _sourceName) {
  std::string out;
  out += "// Generated by zt_textgen from " + std::string(_sourceName) + "; do not edit.\n";
  out += "#include \"foundation/StringTable.h\"\n\n#include <array>\n\nnamespace {\n\n";
  out += "constexpr std::array<TStringTableEntry, " + std::to_string(_table.Strings.size()) +
         "> kEntries{{\n";
  for (const auto& [id, text] : _table.Strings)
    out += "    {" + std::to_string(id) + "u, " + CppLiteral(text) + "},\n";
  out += "}};\n\n";
  out +=
      "constexpr std::array<std::uint32_t, " + std::to_string(_table.Order.size()) + "> kOrder{{\n";
  for (std::uint32_t id : _table.Order)
    out += "    " + std::to_string(id) + "u,\n";
  out += "}};\n\n} // namespace\n\n";
  out += "const TStringTable& BuiltInStringTable() {\n"
         "  static constexpr TStringTable table{kEntries, kOrder};\n"
         "  return table;\n"
         "}\n";
  return out;
}

std::string RenderIdsHeader(const std::vector<TMasterEntry>& _entries, const TBuiltTable& _table,
                            std::string_view _sourceName) {
  std::string out;
  out += "// Generated by zt_textgen from " + std::string(_sourceName) + "; do not edit.\n";
  out += "// Text numbers by name: code asks for a text as LoadString(S_NAME), so a text that the\n"
         "// master list lacks fails at compile time.\n";
  out += "#pragma once\n\n#include <cstdint>\n";
  for (const TMasterEntry& entry : _entries) {
    if (!entry.Enabled)
      continue;
    if (entry.IsGroupHeading)
      out += "\n// ---- " + CommentText(entry.Text) + " ----\n";
    else
      out +=
          "inline constexpr std::uint32_t " + entry.Name + " = " + std::to_string(entry.Id) + ";\n";
  }
  out += "\n// Link test entry: the built-in table holds \"Test\" at the base plus this number.\n";
  out += "inline constexpr std::uint32_t TEST_UNIT_TEST = " + std::to_string(3 * _table.Last + 1) +
         ";\n";
  return out;
}

} // namespace textgen
