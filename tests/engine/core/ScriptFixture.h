#pragma once

// A script with test tasks, logging to a log buffer and not to a file, run against the scripted
// front end.

#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "foundation/LogBuffer.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/TestTask.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

class TScriptFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FSet = std::make_unique<TBackupSet>();
    FSet->SetLogBuffer(&FBuffer);
    FSet->UserOptions().SetLogFile(false);
  }
  void TearDown() override { FSet.reset(); }

  TTestTask& AddTask(const QString& _name, TTestTask::TWork _work = {}) {
    return static_cast<TTestTask&>(
        *FSet->TaskList().Add(std::make_unique<TTestTask>(*FSet, _name, std::move(_work))));
  }

  // The texts of the log, in order.
  QStringList Lines() const {
    QStringList lines;
    for (int i = 0; i < FBuffer.Count(); ++i)
      lines.append(FBuffer.GetEvent(i)->Text());
    return lines;
  }

  TFakeFrontEnd FFrontEnd;
  const TFrontEndScope FFrontEndInstalled{FFrontEnd};
  TLogBuffer FBuffer;
  std::unique_ptr<TBackupSet> FSet;
};
