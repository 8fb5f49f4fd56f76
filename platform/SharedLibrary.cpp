/*
 * Loads libraries with dlopen, binding every symbol at once and keeping them local to the handle,
 * and turns dlerror's text into messages.
 */
#include "platform/SharedLibrary.h"

void* OpenSharedLibrary(const char* _fileName, QString& _errorText) {
  void* library = ::dlopen(_fileName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    _errorText = QStringLiteral("Cannot load %1: %2")
                     .arg(QString::fromLocal8Bit(_fileName), QString::fromLocal8Bit(::dlerror()));
  return library;
}

QString MissingFunctionText(const char* _fileName) {
  return QStringLiteral("%1 lacks a function: %2")
      .arg(QString::fromLocal8Bit(_fileName), QString::fromLocal8Bit(::dlerror()));
}
