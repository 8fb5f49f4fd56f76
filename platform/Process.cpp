/*
 * Starts, watches and stops processes on Linux. It prefers pidfds and falls back to polling /proc,
 * or polling waitid, where they are unavailable. SpawnChild builds the posix_spawn attributes and
 * file actions, opens a pidfd and fills a TChildProcess. WaitFor reaps through waitid and caches
 * the exit code, and a child dropped before it ends goes to the TReaper thread. TProcessHandle
 * covers processes that are not our children, found by id or by executable through TExeMatcher
 * over /proc; gPidfdsDisabled is read by every path that opens a pidfd.
 */
#include "platform/Process.h"

#include "foundation/runtime/LastError.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// OpenPidfd reads this before each open. When it is set, every pidfd open acts as if the kernel
// lacked pidfds, so the polling paths run.
std::atomic<bool> gPidfdsDisabled{false};

// The descriptor is reset to -1 after closing, so a second call, as in a destructor after Detach,
// does nothing.
void CloseFd(int& _fd) {
  if (_fd >= 0)
    ::close(_fd);
  _fd = -1;
}

// A pidfd for the process, or -1 with errno set. ENOSYS also stands for "pidfds are not
// available here" (old kernel, or a sandbox that filters the call).
int OpenPidfd(pid_t _pid) {
  if (gPidfdsDisabled.load()) {
    errno = ENOSYS;
    return -1;
  }
  const int fd = ::pidfd_open(_pid, 0);
  if (fd < 0 && errno == EPERM)
    errno = ENOSYS; // seccomp filters report EPERM
  return fd;
}

// Milliseconds left until the deadline; negative timeouts mean "without limit".
class TDeadline {
public:
  // A negative timeout is clamped to 0 for the end point, which then goes unused because Unlimited
  // is true. Example: 250 gives an end 250 ms from now.
  explicit TDeadline(int64_t _timeoutMs)
      : FUnlimited(_timeoutMs < 0),
        FEnd(TClock::now() + std::chrono::milliseconds(std::max<int64_t>(_timeoutMs, 0))) {}
  bool Unlimited() const { return FUnlimited; }
  int64_t RemainingMs() const {
    // Rounded up so that 0.4 ms left reports 1 and poll does not return early with a 0 ms wait.
    // Past the deadline it is 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(FEnd - TClock::now()).count();
    return std::max<int64_t>(left, 0);
  }

private:
  bool FUnlimited;
  TClock::time_point FEnd;
};

// 1 when the descriptor became readable, 0 on time-out, -1 on error (errno set).
int PollReadable(int _fd, int64_t _timeoutMs) {
  const TDeadline deadline(_timeoutMs);
  for (;;) {
    pollfd entry{_fd, POLLIN, 0};
    // poll takes an int, so longer waits are cut to INT_MAX, and the loop goes round again when
    // poll times out before the deadline.
    const int wait = deadline.Unlimited()
                         ? -1
                         : static_cast<int>(std::min<int64_t>(deadline.RemainingMs(), INT_MAX));
    const int rc = ::poll(&entry, 1, wait);
    if (rc > 0)
      return 1;
    if (rc == 0) {
      // A time-out with time still left, such as after an INT_MAX cut, repeats the wait instead of
      // reporting 0.
      if (deadline.Unlimited() || deadline.RemainingMs() > 0)
        continue;
      return 0;
    }
    if (errno != EINTR)
      return -1;
  }
}

// Polls a condition with growing pauses: for systems without pidfds. The condition gives 1
// (done), 0 (not yet) or -1 (error, errno set).
template <typename TCheck> int PollCondition(int64_t _timeoutMs, TCheck _check) {
  const TDeadline deadline(_timeoutMs);
  // Pauses go 1, 2, 4, ... ms, capped at 50 and never past the deadline. Example with 10 ms: a
  // check after each pause of 1, 2, 4 and then 3 ms, then 0 is returned.
  int64_t pauseMs = 1;
  for (;;) {
    const int state = _check();
    if (state != 0)
      return state;
    if (!deadline.Unlimited() && deadline.RemainingMs() == 0)
      return 0;
    const int64_t pause =
        deadline.Unlimited() ? pauseMs : std::min(pauseMs, deadline.RemainingMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pauseMs = std::min<int64_t>(pauseMs * 2, 50);
  }
}

// Example: exit(3) gives 3, and death by SIGKILL (9) gives 137.
uint32_t ExitCodeOf(const siginfo_t& _info) {
  if (_info.si_code == CLD_EXITED)
    return static_cast<uint32_t>(_info.si_status);
  return 128u + static_cast<uint32_t>(_info.si_status); // killed or dumped by a signal
}

// Reaps the child when it has ended: 1 reaped (exit code and signal flag stored), 0 still
// running, -1 error.
int TryReap(pid_t _pid, bool _block, uint32_t* _exitCode, bool* _bySignal = nullptr) {
  for (;;) {
    siginfo_t info{};
    // With WNOHANG a running child returns 0 and leaves si_pid at 0. info is zeroed so that this
    // case is told apart by si_pid.
    const int rc =
        ::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | (_block ? 0 : WNOHANG));
    if (rc == 0) {
      if (info.si_pid != _pid)
        return 0;
      if (_exitCode)
        *_exitCode = ExitCodeOf(info);
      if (_bySignal)
        *_bySignal = info.si_code != CLD_EXITED;
      return 1;
    }
    // ECHILD (already reaped, or not our child) and other errors give -1; EINTR retries.
    if (errno != EINTR)
      return -1;
  }
}

// Reaps children that outlived the code that started them. Only ids handed over here are ever
// waited for, so children of other code in the process are left alone.
class TReaper {
public:
  // A function-local static: it is built on the first Adopt and destroyed at program exit, when
  // the destructor stops and joins the thread.
  static TReaper& Instance() {
    static TReaper reaper;
    return reaper;
  }

  TReaper(const TReaper&) = delete;
  TReaper& operator=(const TReaper&) = delete;

  ~TReaper() {
    {
      const std::lock_guard lock(FMutex);
      // FStop is set under the mutex, and Wake then breaks the thread out of poll, so Run sees
      // FStop on its next round before it can block again.
      FStop = true;
    }
    Wake();
    if (FThread.joinable())
      FThread.join();
    for (TPending& pending : FPending)
      CloseFd(pending.Pidfd);
    CloseFd(FWakeFd);
  }

  // Takes over the child and its pidfd (may be -1).
  void Adopt(pid_t _pid, int _pidfd) {
    // A child that has already ended is reaped at once and never queued. A -1 result (ECHILD)
    // likewise drops the child and closes its pidfd.
    if (TryReap(_pid, false, nullptr) != 0) {
      CloseFd(_pidfd);
      return;
    }
    {
      const std::lock_guard lock(FMutex);
      FPending.push_back({_pid, _pidfd});
      if (!FThread.joinable()) {
        try {
          FThread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          // No thread: the child is reaped by the next Adopt or stays until the program ends.
        }
      }
      // Also reaps earlier children that ended meanwhile. This is what keeps the queue short when
      // no thread could be started.
      ReapEnded();
    }
    // Wakes Run so it rebuilds its poll set with the new pidfd.
    Wake();
  }

private:
  struct TPending {
    pid_t Pid;
    int Pidfd;
  };

  // EFD_NONBLOCK keeps Wake and the drain in Run from blocking. When eventfd fails (-1), Run falls
  // back to 100 ms polling.
  TReaper() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Wake() {
    if (FWakeFd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof one);
    }
  }

  // Called with the mutex held.
  void ReapEnded() {
    // Keeps only the children that TryReap reports as running (0); the pidfd of each removed entry
    // is closed.
    std::erase_if(FPending, [](TPending& _pending) {
      const int state = TryReap(_pending.Pid, false, nullptr);
      if (state == 0)
        return false;
      CloseFd(_pending.Pidfd); // reaped, or no longer ours to reap (ECHILD)
      return true;
    });
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds;
      // With no wake descriptor, or with any child lacking a pidfd, poll uses a 100 ms time-out so
      // such children are still checked. Otherwise it sleeps until a pidfd, which turns readable
      // when its process ends, or the eventfd is ready.
      bool polling = FWakeFd < 0;
      if (FWakeFd >= 0)
        fds.push_back({FWakeFd, POLLIN, 0});
      {
        const std::lock_guard lock(FMutex);
        if (FStop)
          return;
        ReapEnded();
        for (const TPending& pending : FPending) {
          if (pending.Pidfd >= 0)
            fds.push_back({pending.Pidfd, POLLIN, 0});
          else
            polling = true;
        }
      }
      ::poll(fds.data(), fds.size(), polling ? 100 : -1);
      // fds[0] is the eventfd whenever one exists. Reading it resets its counter, so the next poll
      // blocks again.
      if (FWakeFd >= 0 && (fds[0].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(FWakeFd, &count, sizeof count);
      }
    }
  }

  std::mutex FMutex;
  std::vector<TPending> FPending;
  int FWakeFd = -1;
  bool FStop = false;
  std::thread FThread;
};

// Ended for a process that is not necessarily our child: gone, or a zombie.
int HasProcessEnded(pid_t _pid) {
  // A process whose stat file cannot be opened or parsed counts as ended (1); this never reports
  // an error.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(_pid));
  if (!stat.open(QIODevice::ReadOnly))
    return 1;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')'); // the command name may hold blanks and ")"
  if (close < 0 || close + 2 >= text.size())
    return 1;
  // The state letter follows ") ": Z is a zombie, X is dead.
  const char state = text.at(close + 2);
  return state == 'Z' || state == 'X' ? 1 : 0;
}

class TSpawnAttributes {
public:
  TSpawnAttributes() { FOk = ::posix_spawnattr_init(&FAttr) == 0; }
  ~TSpawnAttributes() {
    if (FOk)
      ::posix_spawnattr_destroy(&FAttr);
  }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;

  // Default dispositions for every signal (an ignored SIGPIPE or SIGTERM would otherwise be
  // inherited across exec) and an empty mask (the runners block signals in every thread).
  int Prepare() {
    if (!FOk)
      return ENOMEM;
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    if (const int rc = ::posix_spawnattr_setsigdefault(&FAttr, &all))
      return rc;
    if (const int rc = ::posix_spawnattr_setsigmask(&FAttr, &none))
      return rc;
    return ::posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  const posix_spawnattr_t* Get() const { return &FAttr; }

private:
  posix_spawnattr_t FAttr;
  bool FOk = false;
};

class TSpawnFileActions {
public:
  TSpawnFileActions() { FOk = ::posix_spawn_file_actions_init(&FActions) == 0; }
  ~TSpawnFileActions() {
    if (FOk)
      ::posix_spawn_file_actions_destroy(&FActions);
  }
  TSpawnFileActions(const TSpawnFileActions&) = delete;
  TSpawnFileActions& operator=(const TSpawnFileActions&) = delete;

  // Descriptors opened without O_CLOEXEC (by us or by libraries) must not reach the child.
  // _streams, when given, are the descriptors that become the child's 0, 1 and 2.
  int Prepare(const int* _streams) {
    if (!FOk)
      return ENOMEM;
    // Each adddup2 makes the given stream the child's descriptor i. These actions run before
    // closefrom, so descriptors 0 to 2 survive it.
    for (int i = 0; _streams != nullptr && i < 3; ++i)
      if (const int rc = ::posix_spawn_file_actions_adddup2(&FActions, _streams[i], i))
        return rc;
    // Closes every descriptor from 3 up in the child, including the pipe and /dev/null sources
    // once they have been duplicated.
    return ::posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
  }
  const posix_spawn_file_actions_t* Get() const { return &FActions; }

private:
  posix_spawn_file_actions_t FActions;
  bool FOk = false;
};

bool IsBlank(QChar _c) {
  return _c == QLatin1Char(' ') || _c == QLatin1Char('\t');
}

// The executable's path as the kernel reports it, without the " (deleted)" mark of a removed
// file (kept when a file of that very name, with the " (deleted)" ending, is the executable).
bool ReadExeBytes(pid_t _pid, QByteArray& _path) {
  const QByteArray link = "/proc/" + QByteArray::number(_pid) + "/exe";
  // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
  // cut. The buffer doubles (256, 512, ...) until the length is below its size.
  QByteArray buffer(256, Qt::Uninitialized);
  for (;;) {
    const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
    if (length < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if (length < buffer.size()) {
      buffer.truncate(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  static constexpr QByteArrayView cDeleted(" (deleted)");
  if (buffer.endsWith(cDeleted)) {
    struct stat running {};
    struct stat named {};
    // Compares the device and inode of the running image (stat follows /proc/<pid>/exe) with the
    // file at the reported path. The mark is dropped unless they are the same file.
    const bool same = ::stat(link.constData(), &running) == 0 &&
                      ::stat(buffer.constData(), &named) == 0 && running.st_dev == named.st_dev &&
                      running.st_ino == named.st_ino;
    if (!same)
      buffer.chop(cDeleted.size());
  }
  _path = buffer;
  return true;
}

// Compares executables with a name as ListProcessesByExeName describes.
class TExeMatcher {
public:
  explicit TExeMatcher(const QString& _exeName) : FName(QFile::encodeName(_exeName)) {
    // A name with a slash is compared as a whole path; any other name is compared against the last
    // component only.
    FFullPath = FName.contains('/');
    // The kernel reports the resolved path: resolve the given one too, so that a link such as
    // /bin -> usr/bin or a relative path still names the same file. For a file that is gone
    // (a deleted executable) only its folder can be resolved.
    if (FFullPath && !Resolve(FName)) {
      const qsizetype slash = FName.lastIndexOf('/');
      // Example: for a deleted /usr/lib/../bin/app the folder resolves to /usr/bin, and FName
      // becomes /usr/bin/app. For /app the folder is "/", and FName stays /app.
      QByteArray folder = slash == 0 ? QByteArray("/") : FName.left(slash);
      if (Resolve(folder))
        FName = (folder == "/" ? QByteArray() : folder) + FName.mid(slash);
    }
  }

  bool IsEmpty() const { return FName.isEmpty(); }

  bool Matches(const QByteArray& _exePath) const {
    if (FFullPath)
      return _exePath == FName;
    const qsizetype slash = _exePath.lastIndexOf('/');
    // When there is no slash, slash is -1, so sliced(0) is the whole path.
    return QByteArrayView(_exePath).sliced(slash + 1) == FName;
  }

  bool Matches(pid_t _pid) const {
    QByteArray exe;
    return ReadExeBytes(_pid, exe) && Matches(exe);
  }

private:
  // realpath allocates with malloc and the unique_ptr frees the result. On failure _path is left
  // as it was.
  static bool Resolve(QByteArray& _path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(_path.constData(), nullptr), &std::free);
    if (resolved)
      _path = resolved.get();
    return resolved != nullptr;
  }

  QByteArray FName;
  bool FFullPath = false;
};

struct TDirCloser {
  void operator()(DIR* _dir) const { ::closedir(_dir); }
};

template <typename TVisit> void ForEachProcessId(TVisit _visit) {
  const std::unique_ptr<DIR, TDirCloser> dir(::opendir("/proc"));
  if (!dir) {
    SetLastErrorFromErrno();
    return;
  }
  const pid_t self = ::getpid();
  std::vector<pid_t> ids;
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    // Only entries that parse fully as a positive number are process ids; names such as "self" or
    // "." leave a non-empty rest or give 0.
    const long id = std::strtol(entry->d_name, &end, 10);
    if (*end == '\0' && id > 0 && id != self)
      ids.push_back(static_cast<pid_t>(id));
  }
  // Sorted ids give a stable order, so "first" in OpenFirstProcessByExeName means the lowest
  // matching id.
  std::sort(ids.begin(), ids.end());
  // The walk stops when _visit returns false.
  for (const pid_t id : ids)
    if (!_visit(id))
      return;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TProcessHandle

TProcessHandle::TProcessHandle(TProcessHandle&& _other) noexcept
    : FPid(std::exchange(_other.FPid, -1)), FPidfd(std::exchange(_other.FPidfd, -1)) {}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& _other) noexcept {
  if (this != &_other) {
    Close();
    FPid = std::exchange(_other.FPid, -1);
    FPidfd = std::exchange(_other.FPidfd, -1);
  }
  return *this;
}

TProcessHandle::~TProcessHandle() {
  Close();
}

void TProcessHandle::Close() {
  CloseFd(FPidfd);
  FPid = -1;
}

TProcessHandle TProcessHandle::Open(pid_t _pid) {
  TProcessHandle handle;
  if (_pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return handle;
  }
  const int fd = OpenPidfd(_pid);
  if (fd < 0) {
    // Without pidfds the handle keeps only the id, and it is valid while /proc says the process
    // runs. Any other pidfd failure, or an ended process, is reported as no such process.
    if (errno != ENOSYS || HasProcessEnded(_pid)) {
      SetLastError(ERROR_INVALID_PARAMETER); // no such process
      return handle;
    }
  }
  handle.FPid = _pid;
  handle.FPidfd = fd;
  return handle;
}

bool TProcessHandle::SendSignal(int _signal) {
  if (!IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const int rc =
      FPidfd >= 0 ? ::pidfd_send_signal(FPidfd, _signal, nullptr, 0) : ::kill(FPid, _signal);
  // ESRCH, a process that is already gone, counts as success.
  if (rc == 0 || errno == ESRCH)
    return true;
  SetLastErrorFromErrno();
  return false;
}

TWaitResult TProcessHandle::WaitForEnd(int64_t _timeoutMs) {
  if (!IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return TWaitResult::Failed;
  }
  // Without a pidfd the wait polls /proc, which also counts a zombie as ended, because a process
  // that is not our child cannot be waited for.
  const int state = FPidfd >= 0
                        ? PollReadable(FPidfd, _timeoutMs)
                        : PollCondition(_timeoutMs, [this] { return HasProcessEnded(FPid); });
  if (state > 0)
    return TWaitResult::Ended;
  if (state == 0) {
    SetLastError(ERROR_WAIT_TIMEOUT);
    return TWaitResult::TimedOut;
  }
  SetLastErrorFromErrno();
  return TWaitResult::Failed;
}

// ---------------------------------------------------------------------------------------------
// TChildProcess

TChildProcess::TChildProcess(TChildProcess&& _other) noexcept
    : FPid(std::exchange(_other.FPid, -1)), FPidfd(std::exchange(_other.FPidfd, -1)),
      FEnded(std::exchange(_other.FEnded, false)),
      FEndedBySignal(std::exchange(_other.FEndedBySignal, false)),
      FExitCode(std::exchange(_other.FExitCode, 0)) {}

TChildProcess& TChildProcess::operator=(TChildProcess&& _other) noexcept {
  if (this != &_other) {
    Detach();
    FPid = std::exchange(_other.FPid, -1);
    FPidfd = std::exchange(_other.FPidfd, -1);
    FEnded = std::exchange(_other.FEnded, false);
    FEndedBySignal = std::exchange(_other.FEndedBySignal, false);
    FExitCode = std::exchange(_other.FExitCode, 0);
  }
  return *this;
}

TChildProcess::~TChildProcess() {
  Detach();
}

void TChildProcess::Detach() {
  // A running child is handed to the reaper together with its pidfd, which is exchanged to -1 so
  // CloseFd below does not close it. An ended or invalid child only loses its descriptor, and the
  // object is left empty either way.
  if (IsValid() && !FEnded)
    TReaper::Instance().Adopt(FPid, std::exchange(FPidfd, -1));
  CloseFd(FPidfd);
  FPid = -1;
  FEnded = false;
  FEndedBySignal = false;
  FExitCode = 0;
}

TWaitResult TChildProcess::WaitFor(int64_t _timeoutMs) {
  if (!IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return TWaitResult::Failed;
  }
  // The exit code was cached by the reap that ended the child; a second waitid would fail with
  // ECHILD.
  if (FEnded)
    return TWaitResult::Ended;
  int state = 0;
  if (FPidfd >= 0) {
    state = PollReadable(FPidfd, _timeoutMs);
    // A readable pidfd means the child has ended, so the blocking waitid returns at once.
    if (state > 0)
      state = TryReap(FPid, true, &FExitCode, &FEndedBySignal);
  } else {
    state = PollCondition(_timeoutMs,
                          [this] { return TryReap(FPid, false, &FExitCode, &FEndedBySignal); });
  }
  if (state > 0) {
    FEnded = true;
    CloseFd(FPidfd);
    return TWaitResult::Ended;
  }
  if (state == 0) {
    SetLastError(ERROR_WAIT_TIMEOUT);
    return TWaitResult::TimedOut;
  }
  SetLastErrorFromErrno();
  return TWaitResult::Failed;
}

bool TChildProcess::SendSignal(int _signal) {
  if (!IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (FEnded)
    return true;
  // Until it is reaped the child's id cannot be recycled, so kill() is safe without a pidfd.
  const int rc =
      FPidfd >= 0 ? ::pidfd_send_signal(FPidfd, _signal, nullptr, 0) : ::kill(FPid, _signal);
  if (rc == 0 || errno == ESRCH)
    return true;
  SetLastErrorFromErrno();
  return false;
}

// _streams: the child's 0, 1 and 2, or nullptr to pass ours on.
TChildProcess SpawnChild(const std::vector<QByteArray>& _arguments, const int* _streams);

namespace {

std::vector<QByteArray> EncodeArguments(const QStringList& _arguments) {
  std::vector<QByteArray> encoded;
  encoded.reserve(_arguments.size());
  for (const QString& argument : _arguments)
    encoded.push_back(QFile::encodeName(argument));
  return encoded;
}

} // namespace

TChildProcess SpawnProcess(const QStringList& _arguments) {
  return SpawnChild(EncodeArguments(_arguments), nullptr);
}

TChildProcess SpawnProcess(const std::vector<QByteArray>& _arguments) {
  return SpawnChild(_arguments, nullptr);
}

TChildProcess SpawnChild(const std::vector<QByteArray>& _arguments, const int* _streams) {
  TChildProcess child;
  // An empty list or an empty program name fails before anything is spawned.
  if (_arguments.empty() || _arguments.front().isEmpty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return child;
  }
  for (const QByteArray& argument : _arguments) {
    if (argument.contains('\0')) {
      SetLastError(ERROR_INVALID_PARAMETER); // would be cut short silently
      return child;
    }
  }
  std::vector<QByteArray> encoded = _arguments; // execve wants writable strings
  std::vector<char*> argv;
  argv.reserve(encoded.size() + 1);
  for (QByteArray& argument : encoded)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  TSpawnAttributes attributes;
  TSpawnFileActions actions;
  int rc = attributes.Prepare();
  if (rc == 0)
    rc = actions.Prepare(_streams);
  pid_t pid = -1;
  if (rc == 0) {
    const char* program = argv.front();
    // A program name containing a slash is run as a path; without one, posix_spawnp searches PATH.
    rc = encoded.front().contains('/')
             ? ::posix_spawn(&pid, program, actions.Get(), attributes.Get(), argv.data(), environ)
             : ::posix_spawnp(&pid, program, actions.Get(), attributes.Get(), argv.data(), environ);
  }
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno, so rc is passed on.
    SetLastErrorFromErrno(rc);
    return child;
  }
  child.FPid = pid;
  child.FPidfd = OpenPidfd(pid); // -1: waits fall back to polling
  SetLastError(ERROR_SUCCESS);
  return child;
}

namespace {

// Reads what is there of a pipe into _into, keeping at most cCaptureLimit bytes. False at its end.
constexpr qsizetype cCaptureLimit = 64 * 1024;
// Reads until the pipe is empty (EAGAIN, true) or at its end or failing (false). Bytes past the 64
// KiB cap are read and dropped, so the child never blocks on a full pipe. Example: of 70,000
// bytes, 65,536 are kept.
bool DrainPipe(int _fd, QByteArray& _into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(_fd, buffer, sizeof buffer);
    if (got > 0) {
      const qsizetype room = cCaptureLimit - _into.size();
      if (room > 0)
        _into.append(buffer, std::min<qsizetype>(room, got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    return got < 0 && errno == EAGAIN;
  }
}

struct TPipe {
  int Read = -1;
  int Write = -1;
  TPipe() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs started meanwhile. The read end is made
    // nonblocking for DrainPipe, and the write end stays blocking for the child. On failure both
    // stay -1.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      Read = fds[0];
      Write = fds[1];
      ::fcntl(Read, F_SETFL, O_NONBLOCK);
    }
  }
  ~TPipe() {
    CloseFd(Read);
    CloseFd(Write);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
};

} // namespace

bool RunProcessCaptured(const QStringList& _arguments, TCapturedRun& _run,
                        const std::function<bool()>& _cancel) {
  _run = TCapturedRun();
  TPipe out;
  TPipe err;
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Any setup failure gives false before anything is spawned.
  if (out.Read < 0 || err.Read < 0 || input < 0) {
    SetLastErrorFromErrno();
    CloseFd(input);
    return false;
  }
  const int streams[3] = {input, out.Write, err.Write};
  TChildProcess child = SpawnChild(EncodeArguments(_arguments), streams);
  // Our copies of the write ends must close, or the pipes would never report their end once the
  // child exits.
  CloseFd(input);
  CloseFd(out.Write);
  CloseFd(err.Write);
  if (!child.IsValid())
    return false;

  bool cancelled = false;
  // Counts the pipes still open; the loop runs until both have reached their end.
  int open = 2;
  while (open > 0) {
    pollfd fds[2] = {{out.Read, POLLIN, 0}, {err.Read, POLLIN, 0}};
    // The 100 ms time-out lets _cancel be checked even while the child writes nothing.
    const int rc = ::poll(fds, 2, 100);
    if (rc < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out.Read : err.Read;
      // A finished pipe has fd -1, and poll ignores negative descriptors; the test here skips it
      // too.
      if (fd >= 0 && fds[i].revents != 0 && !DrainPipe(fd, i == 0 ? _run.StdOut : _run.StdErr)) {
        CloseFd(fd);
        --open;
      }
    }
    if (!cancelled && _cancel && _cancel()) {
      cancelled = true;
      child.SendSignal(SIGTERM);
      // SIGTERM gets 5 s, then SIGKILL follows; the WaitFor(-1) below reaps the child.
      if (child.WaitFor(5000) == TWaitResult::TimedOut)
        child.SendSignal(SIGKILL);
      break; // a grandchild may hold the pipes open: stop reading
    }
  }
  // An unbounded wait, because a child may still be running after both pipes have ended.
  if (child.WaitFor(-1) != TWaitResult::Ended)
    return false;
  _run.ExitCode = child.ExitCode();
  if (cancelled) {
    // The exit code is still filled in for a cancelled run.
    SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Command lines

QStringList SplitCommandLine(const QString& _commandLine) {
  QStringList arguments;
  const qsizetype length = _commandLine.size();
  qsizetype i = 0;
  while (i < length && IsBlank(_commandLine.at(i)))
    ++i;
  if (i == length)
    return arguments;

  // The program: quotes only group, backslashes are plain characters.
  QString program;
  // The program name ends at the closing quote, or at the end of the line when there is none; text
  // right after the quote starts the next argument. Example: "my prog"x y gives my prog, x and y.
  if (_commandLine.at(i) == QLatin1Char('"')) {
    const qsizetype close = _commandLine.indexOf(QLatin1Char('"'), i + 1);
    const qsizetype end = close < 0 ? length : close;
    program = _commandLine.mid(i + 1, end - i - 1);
    i = close < 0 ? length : close + 1;
  } else {
    const qsizetype start = i;
    while (i < length && !IsBlank(_commandLine.at(i)))
      ++i;
    program = _commandLine.mid(start, i - start);
  }
  arguments.append(program);

  for (;;) {
    while (i < length && IsBlank(_commandLine.at(i)))
      ++i;
    if (i == length)
      break;
    QString argument;
    bool quoted = false;
    while (i < length) {
      const QChar c = _commandLine.at(i);
      if (!quoted && IsBlank(c))
        break;
      // Backslashes count only before a quote. 2n of them give n backslashes and the quote then
      // toggles quoting; 2n+1 give n backslashes and a literal quote. Elsewhere backslashes are
      // kept as they stand, so a\b stays a\b.
      if (c == QLatin1Char('\\')) {
        qsizetype count = 0;
        while (i < length && _commandLine.at(i) == QLatin1Char('\\')) {
          ++count;
          ++i;
        }
        if (i < length && _commandLine.at(i) == QLatin1Char('"')) {
          argument.append(QString(count / 2, QLatin1Char('\\')));
          if (count % 2 == 1) {
            argument.append(QLatin1Char('"'));
            ++i;
          } // else the quote is handled as a quote in the next round
        } else {
          argument.append(QString(count, QLatin1Char('\\')));
        }
        continue;
      }
      if (c == QLatin1Char('"')) {
        // Inside quotes, two quotes in a row give one literal quote, and quoting stays on.
        if (quoted && i + 1 < length && _commandLine.at(i + 1) == QLatin1Char('"')) {
          argument.append(QLatin1Char('"'));
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      argument.append(c);
      ++i;
    }
    arguments.append(argument);
  }
  return arguments;
}

// ---------------------------------------------------------------------------------------------
// Running processes

bool ReadProcessExePath(pid_t _pid, QString& _path) {
  QByteArray bytes;
  if (!ReadExeBytes(_pid, bytes))
    return false;
  _path = QFile::decodeName(bytes);
  return true;
}

bool ReadProcessExeBytes(pid_t _pid, QByteArray& _path) {
  return ReadExeBytes(_pid, _path);
}

std::vector<pid_t> ListProcessesByExeName(const QString& _exeName) {
  std::vector<pid_t> ids;
  const TExeMatcher matcher(_exeName);
  if (matcher.IsEmpty())
    return ids;
  ForEachProcessId([&](pid_t _pid) {
    if (matcher.Matches(_pid))
      ids.push_back(_pid);
    return true;
  });
  return ids;
}

TProcessHandle OpenFirstProcessByExeName(const QString& _exeName) {
  TProcessHandle found;
  const TExeMatcher matcher(_exeName);
  if (!matcher.IsEmpty()) {
    ForEachProcessId([&](pid_t _pid) {
      if (!matcher.Matches(_pid))
        return true;
      TProcessHandle handle = TProcessHandle::Open(_pid);
      // Checked again once the handle pins the process: the id may have been recycled.
      if (handle.IsValid() && matcher.Matches(_pid)) {
        found = std::move(handle);
        return false;
      }
      return true;
    });
  }
  // Both no match and a failed /proc walk end here with ERROR_FILE_NOT_FOUND.
  if (!found.IsValid())
    SetLastError(ERROR_FILE_NOT_FOUND);
  return found;
}

bool StopProcess(TProcessHandle& _process, int64_t _graceMs) {
  if (!_process.SendSignal(SIGTERM))
    return false;
  // Each wait gets the full grace. With 2000 ms, a process that ignores SIGTERM gets up to 2 s
  // more after SIGKILL, 4 s in all.
  TWaitResult result = _process.WaitForEnd(_graceMs);
  if (result == TWaitResult::TimedOut) {
    if (!_process.SendSignal(SIGKILL))
      return false;
    result = _process.WaitForEnd(_graceMs);
  }
  if (result == TWaitResult::Ended) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (result == TWaitResult::TimedOut)
    SetLastError(ERROR_TIMEOUT);
  return false;
}

namespace ProcessTesting {

namespace {

// Swaps the flag read by OpenPidfd. Only pidfds opened later are affected; existing ones stay as
// they are.
bool ExchangePidfdsDisabled(bool _disabled) {
  return gPidfdsDisabled.exchange(_disabled);
}

} // namespace

TPidfdsDisabledScope::TPidfdsDisabledScope(bool _disabled)
    : TSeamScope(&ExchangePidfdsDisabled, _disabled) {}

} // namespace ProcessTesting
