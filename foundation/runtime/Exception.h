#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every exception the system raises. Messages are user-visible texts (usually language
// texts with their arguments filled in).
class Exception : public std::exception {
public:
  explicit Exception(QString _message);
  // Adds context in front of a cause; the cause's message is kept in full.
  Exception(const QString& _context, const Exception& _cause);

  const QString& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.constData(); }

private:
  QString FMessage;
  QByteArray FUtf8;
};

// The message of a caught exception: an Exception's own, another's what(), else "Unknown error".
QString ExceptionMessage(const std::exception_ptr& _error);

// A format text whose specifiers do not fit its arguments.
class EFormatError : public Exception {
public:
  using Exception::Exception;
};

// A text that cannot be converted (numbers, dates).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Declares an exception class of a unit: ZT_DECLARE_EXCEPTION(EBackupSetOpenFailed, Exception);
// The arguments are class names, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZT_DECLARE_EXCEPTION(NAME, BASE)                                                           \
  class NAME : public BASE {                                                                       \
  public:                                                                                          \
    using BASE::BASE;                                                                              \
  }
// NOLINTEND(bugprone-macro-parentheses)
