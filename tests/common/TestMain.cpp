// Test entry point: every test process gets its own HOME, XDG folders, registry hives and a
// power-command recorder inside a private temporary folder, and no session bus, so no test can
// reach the real user's settings or desktop or power off the machine. The developer traces (the
// zt.* logging categories) are on, so the output of a failing test shows what the code did;
// QT_LOGGING_RULES can still turn them off.
#include <QDir>
#include <QLoggingCategory>
#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Leaks the leak checker reports that are not this system's: fontconfig (2.14) loses a buffer
// for each path of its configuration longer than the one it keeps inline, and the test folders
// (HOME and the XDG folders) below a long TMPDIR make such paths.
constexpr char cLeakSuppressions[] = "leak:libfontconfig.so\n";

std::string MakeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-test-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    std::abort();
  return tmpl;
}

void SetUpEnvironment(const std::string& _root) {
  const auto sub = [&](const char* _name) {
    std::string path = _root + "/" + _name;
    std::filesystem::create_directories(path);
    return path;
  };
  setenv("ZT_TEST_ROOT", _root.c_str(), 1);
  setenv("HOME", sub("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", sub("home/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", sub("home/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", sub("home/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", sub("home/.local/state").c_str(), 1);
  const std::string runtime = sub("runtime");
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all); // Qt insists on 0700
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", sub("etc-xdg").c_str(), 1);
  setenv("XDG_DATA_DIRS", sub("usr-share").c_str(), 1);
  setenv("ZENTAVO_USER_REGISTRY", (sub("registry") + "/user.db").c_str(), 1);
  setenv("ZENTAVO_MACHINE_REGISTRY", (_root + "/registry/machine.db").c_str(), 1);
  // A recorder that only appends its arguments to a file; it never powers anything off.
  const std::string recorder = _root + "/power-command";
  setenv("ZENTAVO_POWER_COMMAND", recorder.c_str(), 1);
  setenv("TMPDIR", sub("tmp").c_str(), 1);
  // Offscreen, unless a test registered to run under a virtual X server asks for "xcb".
  const char* platform = std::getenv("ZT_TEST_QPA_PLATFORM");
  setenv("QT_QPA_PLATFORM", platform != nullptr && *platform != 0 ? platform : "offscreen", 1);
  // No session bus: nothing a test does may reach the user's desktop (task bar progress, file
  // manager). The address names a socket that does not exist, so a connection fails at once.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + _root + "/no-session-bus").c_str(), 1);
  // The programs a test starts, built with the sanitizers too, skip the same leaks (unless the
  // caller named suppressions of its own).
  const std::string suppressions = _root + "/leak-suppressions.txt";
  std::ofstream(suppressions) << cLeakSuppressions;
  const char* given = std::getenv("LSAN_OPTIONS");
  const std::string options = given != nullptr ? given : "";
  if (options.find("suppressions=") == std::string::npos)
    setenv("LSAN_OPTIONS",
           (options + (options.empty() ? "" : ":") + "suppressions=" + suppressions).c_str(), 1);
}

} // namespace

// The leak checker's suppressions for the test process itself, read once it starts (a weak hook
// of the sanitizer's run-time; unused without it).
extern "C" const char* __lsan_default_suppressions() { // NOLINT(bugprone-reserved-identifier)
  return cLeakSuppressions;
}

int main(int argc, char** argv) {
  const std::string root = MakeRoot();
  SetUpEnvironment(root);
  QLoggingCategory::setFilterRules(QStringLiteral("zt.*.debug=true"));
  qSetMessagePattern(QStringLiteral("[%{time process} %{threadid} %{category}] %{message}"));
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("ZT_KEEP_TEST_ROOT"))
    std::filesystem::remove_all(root, ec);
  return rc;
}
