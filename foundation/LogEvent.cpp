#include "foundation/LogEvent.h"

#include "foundation/runtime/FileNames.h"

namespace {

const QString KIndentUnit = QStringLiteral("  ");

QString TypeMarker(TLogEventType _type) {
  switch (_type) {
  case ltWarning:
    return QStringLiteral(" !W ");
  case ltError:
    return QStringLiteral(" !E ");
  case ltInfo:
    break;
  }
  return QStringLiteral("    ");
}

bool PlaceholderAt(const QString& _text, qsizetype _pos, QLatin1StringView _placeholder) {
  return QStringView(_text)
             .mid(_pos, _placeholder.size())
             .compare(_placeholder, Qt::CaseInsensitive) == 0;
}

} // namespace

TLogEvent::TLogEvent() : FTime(Now()) {}

void TLogEvent::SetOwnedByWriter(bool _value) {
  if (_value)
    FOwnedByWriter = true;
}

QString TLogEvent::TimeAsText() const {
  return FormatDateTime(QStringLiteral("tt"), FTime);
}

QString TLogEvent::DisplayText() const {
  // One pass over the text, so a path that itself contains a placeholder is never rewritten.
  static constexpr QLatin1StringView KSrc("#src");
  static constexpr QLatin1StringView KDest("#dest");
  QString result;
  result.reserve(FText.size() + FSource.size() + FDest.size());
  qsizetype pos = 0;
  while (pos < FText.size()) {
    if (FText.at(pos) == u'#' && PlaceholderAt(FText, pos, KSrc)) {
      result += FSource;
      pos += KSrc.size();
    } else if (FText.at(pos) == u'#' && PlaceholderAt(FText, pos, KDest)) {
      result += FDest;
      pos += KDest.size();
    } else {
      result += FText.at(pos++);
    }
  }
  // One event is one line: a name or other outside text can neither break it nor forge the
  // next one, and bytes a name held outside UTF-8 are shown, not lost.
  return EscapeControlCharacters(result);
}

QString TLogEvent::IndentText() const {
  return KIndentUnit.repeated(FIndent);
}

QString TLogEvent::AsText() const {
  return TimeAsText() + TypeMarker(FEventType) + IndentText() + DisplayText();
}

QString TLogEvent::AsTextWithoutEventType() const {
  return TimeAsText() + KIndentUnit + IndentText() + DisplayText();
}
