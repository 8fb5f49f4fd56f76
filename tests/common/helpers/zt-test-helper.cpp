// A small program the process tests start. It works through its arguments in order:
//   pidfile <file>   writes its process id
//   sleep <ms>       sleeps
//   wait-for <file>  waits until the file exists (the test creates it to let the helper go on),
//                    or ends with 123 once the file's folder is gone (a test that failed
//                    before it let the helper go leaves none behind)
//   ignore-term      ignores SIGTERM from then on
//   kill-self <n>    sends itself signal n
//   fds <file>       lists its open descriptors, one per line
//   signals <file>   writes the SigBlk and SigIgn lines of /proc/self/status
//   argv <file>      writes every argument (its own name included), each ended by a NUL byte;
//                    the arguments after it are only data
//   exit <code>      ends with that code
// and ends with 0 when the arguments run out. Results are written to <file>.tmp and renamed, so
// a reader never sees a half-written file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void WriteResult(const std::string& _path, const std::string& _content) {
  const std::string temporary = _path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << _content;
    if (!out) {
      std::perror(temporary.c_str());
      std::exit(120);
    }
  }
  if (std::rename(temporary.c_str(), _path.c_str()) != 0) {
    std::perror(_path.c_str());
    std::exit(120);
  }
}

void SleepMs(long _ms) {
  timespec rest{_ms / 1000, (_ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

std::string OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir)
    std::exit(121);
  std::string list;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir))
      continue;
    list += entry->d_name;
    list += '\n';
  }
  closedir(dir);
  return list;
}

std::string SignalState() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string state;
  while (std::getline(status, line))
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
      state += line + '\n';
  return state;
}

} // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    const bool hasValue = i + 1 < argc;
    if (command == "ignore-term") {
      std::signal(SIGTERM, SIG_IGN);
    } else if (!hasValue) {
      std::fprintf(stderr, "zt-test-helper: %s needs a value\n", command.c_str());
      return 122;
    } else if (command == "pidfile") {
      WriteResult(argv[++i], std::to_string(getpid()));
    } else if (command == "sleep") {
      SleepMs(std::atol(argv[++i]));
    } else if (command == "wait-for") {
      const std::string file = argv[++i];
      const std::string folder = file.substr(0, file.find_last_of('/') + 1) + ".";
      while (access(file.c_str(), F_OK) != 0) {
        if (access(folder.c_str(), F_OK) != 0)
          return 123;
        SleepMs(5);
      }
    } else if (command == "kill-self") {
      kill(getpid(), std::atoi(argv[++i]));
    } else if (command == "fds") {
      WriteResult(argv[++i], OpenDescriptors());
    } else if (command == "signals") {
      WriteResult(argv[++i], SignalState());
    } else if (command == "argv") {
      std::string all;
      for (int k = 0; k < argc; ++k)
        all.append(argv[k], std::strlen(argv[k]) + 1);
      WriteResult(argv[i + 1], all);
      return 0;
    } else if (command == "exit") {
      return std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "zt-test-helper: unknown command %s\n", command.c_str());
      return 122;
    }
  }
  return 0;
}
