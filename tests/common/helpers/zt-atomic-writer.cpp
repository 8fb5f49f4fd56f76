// Replaces a file's content through TAtomicFile in two steps, so that a test can stop the write
// between them (with SIGKILL, as a crash would) or keep it going while something else happens:
//   zt-atomic-writer <file> <content>
// Opens the temporary file and writes half the content, prints the temporary file's path and a
// line feed, then waits until its standard input ends; then writes the rest and commits.
// Exit code 0 when the new content is in place, 1 on bad arguments, 2 on a failed step.
#include "foundation/runtime/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zt-atomic-writer <file> <content>\n");
    return 1;
  }
  const QByteArray content(argv[2]);
  const qsizetype half = content.size() / 2;
  TAtomicFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.Open() || !file.Write(content.left(half))) {
    std::perror("zt-atomic-writer: open");
    return 2;
  }
  std::printf("%s\n", file.TemporaryPath().constData());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  if (!file.Write(content.sliced(half)) || !file.Commit()) {
    std::perror("zt-atomic-writer: commit");
    return 2;
  }
  return 0;
}
