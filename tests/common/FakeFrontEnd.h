#pragma once

// A scripted front end for engine tests: it records every request and answers from queues that
// the test fills beforehand; an empty queue answers as the user who cancels. Header-only, so a
// test uses it by including it.

#include "engine/core/FrontEnd.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

class TFakeFrontEnd : public TFrontEnd {
public:
  // One answer to an input dialog: the field contents the user tries with OK, in order. Each try
  // goes through the request's close query; when every try is refused, the user cancels. No
  // tries: Cancel at once.
  struct TInputAnswer {
    QList<QStringList> Tries;
  };

  bool Console = false;

  std::deque<TInputAnswer> InputAnswers;
  std::deque<std::optional<QString>> FolderAnswers; // nullopt: Cancel
  std::deque<std::optional<QString>> FileAnswers;   // nullopt: Cancel
  std::deque<TMessageButton> MessageAnswers;

  struct TInputCall {
    TInputQueryRequest Request;
    QStringList InitialValues;
  };
  std::vector<TInputCall> InputCalls;
  std::vector<TBrowseFolderRequest> FolderCalls;
  std::vector<TBrowseFileRequest> FileCalls;
  std::vector<TMessageRequest> Messages;

  bool IsConsole() const override { return Console; }

  bool InputQuery(const TInputQueryRequest& _request, QStringList& _values) override {
    const std::lock_guard lock(FMutex);
    InputCalls.push_back({_request, _values});
    if (InputAnswers.empty())
      return false;
    const TInputAnswer answer = InputAnswers.front();
    InputAnswers.pop_front();
    for (const QStringList& values : answer.Tries) {
      if (!_request.CloseQuery || _request.CloseQuery(values)) {
        _values = values;
        return true;
      }
    }
    return false;
  }

  bool BrowseForFolder(const TBrowseFolderRequest& _request, QString& _path) override {
    const std::lock_guard lock(FMutex);
    FolderCalls.push_back(_request);
    return Take(FolderAnswers, _path);
  }

  bool BrowseForSaveFile(const TBrowseFileRequest& _request, QString& _fileName) override {
    const std::lock_guard lock(FMutex);
    FileCalls.push_back(_request);
    return Take(FileAnswers, _fileName);
  }

  TMessageButton ShowMessage(const TMessageRequest& _request) override {
    const std::lock_guard lock(FMutex);
    Messages.push_back(_request);
    if (MessageAnswers.empty())
      return TMessageButton::Cancel;
    const TMessageButton answer = MessageAnswers.front();
    MessageAnswers.pop_front();
    return answer;
  }

  int DialogCount() const {
    return static_cast<int>(InputCalls.size() + FolderCalls.size() + FileCalls.size() +
                            Messages.size());
  }

private:
  static bool Take(std::deque<std::optional<QString>>& _answers, QString& _value) {
    if (_answers.empty())
      return false;
    const std::optional<QString> answer = _answers.front();
    _answers.pop_front();
    if (!answer)
      return false;
    _value = *answer;
    return true;
  }

  // Recursive: a close query may show a message through the same front end.
  std::recursive_mutex FMutex;
};
