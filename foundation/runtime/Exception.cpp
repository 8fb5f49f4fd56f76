#include "foundation/runtime/Exception.h"

Exception::Exception(QString _message) : FMessage(std::move(_message)), FUtf8(FMessage.toUtf8()) {}

Exception::Exception(const QString& _context, const Exception& _cause)
    : Exception(_context.isEmpty() ? _cause.Message()
                                   : _context + QStringLiteral("\n") + _cause.Message()) {}
