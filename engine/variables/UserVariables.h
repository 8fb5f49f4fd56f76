#pragma once

// User variables, which a script sets while it runs and reads back as "<Name>", and the three
// interactive variables, which ask the user through the front end (FrontEnd.h).

#include "engine/variables/Variables.h"

#include <QString>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TUserVariableListItem {
public:
  TUserVariableListItem(QString _name, QString _value)
      : Name(std::move(_name)), Value(std::move(_value)) {}

  QString Name;
  QString Value;
};

// Names in insertion order, compared case-insensitively (ASCII letters); the first item of a name
// wins. Any text is a name, also the empty one; values may be empty.
class TUserVariableList {
public:
  void Clear();
  int GetIndexByName(const QString& _name) const; // -1 when absent
  // False and an empty value when absent.
  bool GetValue(const QString& _name, QString& _value) const;
  QString GetValueByName(const QString& _name) const;
  // Replaces the value of an existing item, else appends one.
  void SetValue(const QString& _name, const QString& _value);
  int Count() const;

private:
  int IndexOf(const QString& _name) const;

  mutable std::mutex FMutex;
  std::vector<std::unique_ptr<TUserVariableListItem>> FList;
};

// The process-wide list; every run empties it at its start.
TUserVariableList& UserVariableList();

// The interactive variables, called by the main value callback. A parameter that the variable
// does not know fails before any dialog; a console front end refuses to ask.
// UserInput: prompt, default, password, confirm.
bool ExpandUserInputVariable(const TVariableParams& _params, QString& _value, QString& _errorText);
// BrowsePath: prompt, root. The chosen folder must exist and lie inside root.
bool ExpandBrowsePathVariable(const TVariableParams& _params, QString& _value, QString& _errorText);
// BrowseFile: title, dir, filename, ext, owprompt.
bool ExpandBrowseFileVariable(const TVariableParams& _params, QString& _value, QString& _errorText);
