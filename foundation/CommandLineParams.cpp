#include "foundation/CommandLineParams.h"

#include <utility>

namespace {

constexpr QChar Quote = QLatin1Char('"');
constexpr QChar Slash = QLatin1Char('/');

// Control characters count as blanks, as they do for trimming.
bool IsParamBlank(QChar _ch) {
  return _ch.unicode() <= 0x20;
}

QString TrimBlanks(const QString& _text) {
  qsizetype first = 0;
  qsizetype last = _text.size();
  while (first < last && IsParamBlank(_text[first]))
    ++first;
  while (last > first && IsParamBlank(_text[last - 1]))
    --last;
  return _text.mid(first, last - first);
}

// A leading double quote and then a final one removed, when it begins with one.
QString RemoveEnclosingQuotes(QString _token) {
  if (_token.startsWith(Quote)) {
    _token.remove(0, 1);
    if (_token.endsWith(Quote))
      _token.chop(1);
  }
  return _token;
}

// The parameters after the program path; the list ends before the first empty one.
QStringList TreatParams(const QStringList& _tokens, bool _trim) {
  QStringList params;
  for (qsizetype i = 1; i < _tokens.size(); ++i) {
    QString param = _trim ? TrimCommandLineToken(_tokens[i]) : RemoveEnclosingQuotes(_tokens[i]);
    if (param.isEmpty())
      break;
    params.append(std::move(param));
  }
  return params;
}

} // namespace

QString TrimCommandLineToken(const QString& _token) {
  return RemoveEnclosingQuotes(TrimBlanks(_token));
}

QStringList CommandLineTokensToParams(const QStringList& _tokens) {
  return TreatParams(_tokens, true);
}

QStringList CommandLineArgumentsToParams(const QStringList& _arguments) {
  // Blanks in an argument are the user's own (a file name may begin with one): not trimmed.
  return TreatParams(_arguments, false);
}

QString CommandLineSettingValue(const QString& _text, bool* _quoted) {
  QString value = TrimBlanks(_text);
  const bool quoted = value.startsWith(Quote);
  if (quoted) {
    value.remove(0, 1);
    qsizetype slashes = value.size();
    while (slashes > 0 && value[slashes - 1] == Slash)
      --slashes;
    if (value.endsWith(Quote))
      value.chop(1);
    else if (slashes < value.size() && slashes > 0 && value[slashes - 1] == Quote)
      value.remove(slashes - 1, 1);
  }
  value.replace(QStringLiteral("/\""), QStringLiteral("\""));
  if (_quoted)
    *_quoted = quoted;
  return value;
}
