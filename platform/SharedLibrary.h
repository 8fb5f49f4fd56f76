#pragma once

// Libraries loaded when a run first needs them (dlopen), so a run that never does maps neither
// them nor what they bring. A library stays loaded for the life of the process.

#include <QString>

#include <dlfcn.h>

// Opens the library; null when it cannot be loaded, _errorText then says "Cannot load NAME:"
// and the loader's reason.
void* OpenSharedLibrary(const char* _fileName, QString& _errorText);

// Sets _function to the library's function of that name; false when it has none.
template <typename TFunction>
bool ResolveFunction(void* _library, const char* _name, TFunction& _function) {
  _function = reinterpret_cast<TFunction>(::dlsym(_library, _name));
  return _function != nullptr;
}

// "NAME lacks a function:" and the loader's reason, after a ResolveFunction that failed.
QString MissingFunctionText(const char* _fileName);
