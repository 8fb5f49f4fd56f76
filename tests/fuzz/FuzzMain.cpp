// Linked into the libFuzzer programs only (the replay test has the shared test main): points
// HOME, the XDG folders, both registry hives, the power command and TMPDIR into a private folder
// before the first input, so no fuzz input reaches the user's settings.

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <stdlib.h>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string root = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  root += "/zt-fuzz-env-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr)
    std::abort();
  const auto set = [&](const char* _name, const char* _below) {
    ::setenv(_name, (root + _below).c_str(), 1);
  };
  set("HOME", "");
  set("TMPDIR", "");
  set("XDG_CONFIG_HOME", "/config");
  set("XDG_CACHE_HOME", "/cache");
  set("XDG_DATA_HOME", "/data");
  set("XDG_RUNTIME_DIR", "/runtime");
  set("ZENTAVO_USER_REGISTRY", "/user.db");
  set("ZENTAVO_MACHINE_REGISTRY", "/machine.db");
  ::setenv("ZENTAVO_POWER_COMMAND", "/bin/true", 1);
  return 0;
}
