/*
 * Builds exception messages and recovers a readable message from any caught exception.
 */
#include "foundation/runtime/Exception.h"

// FMessage is declared before FUtf8, so it is set first. The UTF-8 copy is made once, so what()
// returns a pointer that lives as long as the exception.
Exception::Exception(QString _message) : FMessage(std::move(_message)), FUtf8(FMessage.toUtf8()) {}

Exception::Exception(const QString& _context, const Exception& _cause)
    : Exception(_context.isEmpty() ? _cause.Message()
                                   : _context + QStringLiteral("\n") + _cause.Message()) {}

QString ExceptionMessage(const std::exception_ptr& _error) {
  try {
    std::rethrow_exception(_error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}
