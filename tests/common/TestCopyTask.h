/*
 * TTestCopyTask keeps its sources as owned TTestSource objects in a vector. The index methods
 * reach them by position, and SaveToFile and LoadFromFile walk the same list to write the sections
 * and to rebuild them. The task and every source it creates get the same modified callback from
 * the create parameters. Create wraps the constructor and returns the result as a unique_ptr to
 * the base type.
 */
#pragma once

// A stand-in for a task that owns sources, for the task list and script file tests: each source
// and the task have one text option, and the task persists its sources as the copy task does
// ("SourcesCount" and sections "<task>-Source<i>").

#include "engine/core/TaskList.h"
#include "foundation/runtime/IniFile.h"

#include <QString>

#include <memory>
#include <vector>

class TTextOptions : public TGenericTaskOptions {
public:
  TTextOptions(const char* _name, TOptionStoreNotifyEvent _modified)
      : TGenericTaskOptions(nullptr, std::move(_modified)) {
    // The store creates the one string option, with _name given in two of its arguments; Text and
    // SetText reach it through FText.
    FText = FOptionStore->CreateStringOption(QString(), QString::fromLatin1(_name),
                                             QString::fromLatin1(_name), 0);
  }
  QString Text() const { return FText->Value(); }
  void SetText(const QString& _value) { FText->SetValue(_value); }

private:
  TStringOption* FText = nullptr;
};

class TTestSource : public TGenericTask {
public:
  TTestSource(TLogDispatcher* _dispatcher, TOptionStoreNotifyEvent _modified)
      : TGenericTask(_dispatcher, 0), Options("SourceDir", std::move(_modified)) {}
  TTextOptions Options;

protected:
  QString DoGetTitle() const override { return QStringLiteral("From '%1'").arg(Options.Text()); }
  TTaskType GetTaskType() const override { return btaCopySource; }
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  TGenericTaskOptions& GetUserOptions() override { return Options; }
};

class TTestCopyTask : public TGenericTask, public TTaskWithSources {
public:
  explicit TTestCopyTask(const TTaskCreateParams& _params)
      : TGenericTask(_params.LogDispatcher, _params.LogTerminatedAs),
        Options("Dest", _params.ValueModified), FModified(_params.ValueModified) {
    // A new task starts with one source. A task being loaded starts with none, because
    // LoadFromFile adds one for each saved section, and a default source would be one too many.
    if (!_params.LoadingFile)
      NewSource(-1);
  }

  static std::unique_ptr<TGenericTask> Create(const TTaskCreateParams& _params) {
    return std::make_unique<TTestCopyTask>(_params);
  }

  TTextOptions Options;

  TTestSource* Source(int _index) const { return static_cast<TTestSource*>(GetSource(_index)); }

  int SourcesCount() const override { return static_cast<int>(FSources.size()); }
  TGenericTask* GetSource(int _index) const override {
    // Any index out of range, negative ones included, gives nullptr.
    return _index >= 0 && _index < SourcesCount() ? FSources[size_t(_index)].get() : nullptr;
  }
  TGenericTask* NewSource(int _position) override {
    auto source = std::make_unique<TTestSource>(LogDispatcher(), FModified);
    TGenericTask* created = source.get();
    // A negative or past-the-end position appends. With 2 sources, position 5 or -1 gives index 2,
    // and position 0 puts the new source first.
    const int index = _position < 0 || _position > SourcesCount() ? SourcesCount() : _position;
    FSources.insert(FSources.begin() + index, std::move(source));
    return created;
  }
  // An index out of range is ignored. Erasing destroys the source, because the vector owns it.
  void DeleteSource(int _index) override {
    if (_index >= 0 && _index < SourcesCount())
      FSources.erase(FSources.begin() + _index);
  }
  void ExchangeSources(int _currentIndex, int _newIndex) override {
    std::swap(FSources[size_t(_currentIndex)], FSources[size_t(_newIndex)]);
  }

  void SaveToFile(TMemIniFile& _ini, const QString& _section) override {
    TGenericTask::SaveToFile(_ini, _section);
    // The count is written before the sections so that LoadFromFile knows how many to read.
    // Sections are numbered from 1, so the second source of section "Task3" goes to
    // "Task3-Source2".
    _ini.WriteInteger(_section, QStringLiteral("SourcesCount"), SourcesCount());
    for (int i = 0; i < SourcesCount(); ++i)
      FSources[size_t(i)]->SaveToFile(_ini, QStringLiteral("%1-Source%2").arg(_section).arg(i + 1));
  }
  void LoadFromFile(TMemIniFile& _ini, const QString& _section) override {
    TGenericTask::LoadFromFile(_ini, _section);
    // A missing SourcesCount reads as 0 and adds no source. The saved sources are appended in
    // order from 1 to count, so the list keeps the saved order.
    const int count = _ini.ReadInteger(_section, QStringLiteral("SourcesCount"), 0);
    for (int i = 1; i <= count; ++i)
      NewSource(-1)->LoadFromFile(_ini, QStringLiteral("%1-Source%2").arg(_section).arg(i));
  }

protected:
  QString DoGetTitle() const override { return QStringLiteral("Copy to '%1'").arg(Options.Text()); }
  TTaskType GetTaskType() const override { return btaCopyFiles; }
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  TGenericTaskOptions& GetUserOptions() override { return Options; }

private:
  TOptionStoreNotifyEvent FModified;
  std::vector<std::unique_ptr<TTestSource>> FSources;
};
