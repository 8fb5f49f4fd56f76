// Writes a file through the atomic writer as a process of its own, so that a test can stop it
// (with SIGKILL, as a crash would) or keep it going while something else happens:
//   zt-atomic-writer <file> <content>
//     Opens the temporary file and writes half the content, prints the temporary file's path and
//     a line feed, then waits until its standard input ends; then writes the rest and commits.
//   zt-atomic-writer --save <file> <content>
//     Keeps the backup and writes the content, as a program saves its file.
//   zt-atomic-writer --backup-killed <file>
//     Keeps the backup and is killed (SIGKILL) just before the backup's temporary takes its name.
//   zt-atomic-writer --backup-held <file>
//     Keeps the backup, stopping just before the backup's temporary takes its name: prints the
//     temporary's path and a line feed and waits until its standard input ends.
// Exit code 0 when the new content (or backup) is in place, 1 on bad arguments, 2 on a failed
// step.
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/RuntimeFileOps.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

bool gKillAtBackup = false;

void WaitForEndOfInput() {
  while (std::getchar() != EOF) {
  }
}

// The rename of the backup's temporary onto "<file>.bak": the kill or the stop happens there.
int StoppingRenameat(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath) {
  if (QByteArray(_newPath).endsWith(".bak")) {
    if (gKillAtBackup)
      std::raise(SIGKILL);
    std::printf("%s\n", _oldPath);
    std::fflush(stdout);
    WaitForEndOfInput();
  }
  return SystemRuntimeFileOps().Renameat(_oldDirFd, _oldPath, _newDirFd, _newPath);
}

int KeepBackup(const QString& _file) {
  TRuntimeFileOps ops = SystemRuntimeFileOps();
  ops.Renameat = StoppingRenameat;
  const TRuntimeFileOpsScope scope(ops);
  KeepBackupOfFile(_file, obKeep);
  return 0;
}

int WriteInTwoSteps(const QString& _file, const QByteArray& _content) {
  const qsizetype half = _content.size() / 2;
  TAtomicFile file(_file);
  if (!file.Open() || !file.Write(_content.left(half))) {
    std::perror("zt-atomic-writer: open");
    return 2;
  }
  std::printf("%s\n", file.TemporaryPath().constData());
  std::fflush(stdout);
  WaitForEndOfInput();
  if (!file.Write(_content.sliced(half)) || !file.Commit()) {
    std::perror("zt-atomic-writer: commit");
    return 2;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--backup-killed") == 0) {
    gKillAtBackup = true;
    return KeepBackup(QString::fromLocal8Bit(argv[2]));
  }
  if (argc == 3 && std::strcmp(argv[1], "--backup-held") == 0)
    return KeepBackup(QString::fromLocal8Bit(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "--save") == 0) {
    const QString file = QString::fromLocal8Bit(argv[2]);
    KeepBackupOfFile(file, obKeep);
    if (!ReplaceFileContent(file, QByteArray(argv[3]))) {
      std::perror("zt-atomic-writer: save");
      return 2;
    }
    return 0;
  }
  if (argc == 3)
    return WriteInTwoSteps(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]));
  std::fprintf(stderr, "usage: zt-atomic-writer [--save] <file> <content> | "
                       "--backup-killed <file> | --backup-held <file>\n");
  return 1;
}
