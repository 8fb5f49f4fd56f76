#pragma once

#include <QString>

#include <chrono>
#include <string>

#include <sys/resource.h>

// The private environment every test process runs in (set up by the shared test main).
namespace TestEnv {

// Root of this process's private folder; removed when the process ends.
QString Root();

// A new empty folder below Root().
QString MakeTempDir(const QString& _hint = QStringLiteral("t"));

// Folder that holds the helper executables built with the tests.
QString HelperDir();

// The top folder of the source tree, and a file or folder below tests/fixtures/.
QString SourceDir();
QString FixturePath(const QString& _relative);
// The bytes of a fixture file; fails the current test when it cannot be read.
QByteArray ReadFixture(const QString& _relative);

// Writes bytes to a file, creating parent folders; fails the current test on error.
void WriteFile(const QString& _path, const QByteArray& _bytes);
QByteArray ReadFile(const QString& _path);

// The path a file operation names, written out for hooks that compare paths: a name relative to
// a folder's descriptor, or below "/proc/self/fd/N/", is joined to that folder's path; "." names
// the folder itself, with a trailing "/".
std::string CalledPath(int _dirFd, const char* _path);

// A new private folder (mode 0700) directly below /tmp, removed with its content when the object
// goes: for what needs a short path whatever TMPDIR is, such as a socket (its address holds 108
// bytes). Path() is empty when it could not be made.
class TShortTempDir {
public:
  TShortTempDir();
  ~TShortTempDir();
  TShortTempDir(const TShortTempDir&) = delete;
  TShortTempDir& operator=(const TShortTempDir&) = delete;

  const QString& Path() const { return FPath; }

private:
  QString FPath;
};

// How many times longer than on an idle machine the tests' waits may take: ZT_TEST_TIME_FACTOR,
// a whole number from 1 (1 when unset or not such a number). Tests wait for events; where a wait
// needs a bound (so that a fault fails the test instead of hanging it), the bound is scaled, as
// are ctest's time limits (tests/CMakeLists.txt).
int TimeFactor();
std::chrono::milliseconds Scaled(std::chrono::milliseconds _bound);
// The same for Qt's waits, which take milliseconds as an int.
int ScaledMs(int _ms);
// The bound of something that must happen at once, where the fault it catches takes _faultTakes
// (a stop that sleeps out its interval): scaled as Scaled does, but never above half of
// _faultTakes, so that no factor lets the fault pass.
std::chrono::milliseconds ScaledAtOnce(std::chrono::milliseconds _bound,
                                       std::chrono::milliseconds _faultTakes);

// Lowers the process's soft limit of open descriptors while it lives (each test case runs in a
// process of its own, but the limit is put back all the same).
class TDescriptorLimitScope {
public:
  explicit TDescriptorLimitScope(rlim_t _soft);
  ~TDescriptorLimitScope();
  TDescriptorLimitScope(const TDescriptorLimitScope&) = delete;
  TDescriptorLimitScope& operator=(const TDescriptorLimitScope&) = delete;

private:
  struct rlimit FSaved {};
};

} // namespace TestEnv
