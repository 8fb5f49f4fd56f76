#include "foundation/CommandLineParams.h"

#include <utility>

namespace {

constexpr QChar Quote = QLatin1Char('"');
constexpr QChar Slash = QLatin1Char('/');

// Control characters count as blanks, as they do for trimming.
bool IsBlank(QChar _ch) {
  return _ch.unicode() <= 0x20;
}

QString TrimBlanks(const QString& _text) {
  qsizetype first = 0;
  qsizetype last = _text.size();
  while (first < last && IsBlank(_text[first]))
    ++first;
  while (last > first && IsBlank(_text[last - 1]))
    --last;
  return _text.mid(first, last - first);
}

} // namespace

QString TrimCommandLineToken(const QString& _token) {
  QString token = TrimBlanks(_token);
  if (token.startsWith(Quote)) {
    token.remove(0, 1);
    if (token.endsWith(Quote))
      token.chop(1);
  }
  return token;
}

QStringList CommandLineArgumentsToParams(const QStringList& _arguments) {
  QStringList params;
  for (qsizetype i = 1; i < _arguments.size(); ++i) {
    QString param = TrimCommandLineToken(_arguments[i]);
    if (param.isEmpty())
      break;
    params.append(std::move(param));
  }
  return params;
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
