#pragma once

#include <QString>

#include <ostream>

// Readable failure messages: GoogleTest shows a QString as its quoted text.
inline void PrintTo(const QString& _text, std::ostream* _os) {
  *_os << '"' << _text.toStdString() << '"';
}
