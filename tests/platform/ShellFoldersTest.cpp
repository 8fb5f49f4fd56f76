/*
 * Tests how CSIDL and known-folder ids map onto XDG user directories and environment defaults. It
 * also covers the elevated case, where PKEXEC_UID sends lookups to the invoking user's home, and
 * the shell library list built from existing folders. The fixture points HOME, XDG_CONFIG_HOME and
 * XDG_DATA_HOME at fresh temporary folders, clears PKEXEC_UID and writes cUserDirs. TEnvGuard puts
 * every touched variable back when the fixture is destroyed.
 */
#include "platform/ShellFolders.h"

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// Sets environment variables for one test and restores them afterwards.
class TEnvGuard {
public:
  // Each variable is restored to its value from before its first change, or unset again if it was
  // unset then.
  ~TEnvGuard() {
    for (const auto& [name, value] : FSaved) {
      if (value)
        qputenv(name.c_str(), *value);
      else
        qunsetenv(name.c_str());
    }
  }
  void Set(const char* _name, const QString& _value) {
    Save(_name);
    qputenv(_name, _value.toUtf8());
  }
  void Unset(const char* _name) {
    Save(_name);
    qunsetenv(_name);
  }

private:
  void Save(const char* _name) {
    // Only the first change of a name is saved, so repeated Set calls still restore the value from
    // before the test.
    if (!FSaved.count(_name))
      FSaved[_name] =
          qEnvironmentVariableIsSet(_name) ? std::optional(qgetenv(_name)) : std::nullopt;
  }
  // nullopt marks a variable that was unset, as distinct from one set to an empty value.
  std::map<std::string, std::optional<QByteArray>> FSaved;
};

// The user-dirs.dirs of the fixture home: a renamed folder, an absolute one with an escaped
// quote, a switched-off one, a relative one (ignored: default) and one left out (default).
const QByteArray cUserDirs = "# written by the user-dirs tool\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                             "XDG_DOCUMENTS_DIR=\"/srv/docs \\\"A\\\"/\"\n"
                             "XDG_MUSIC_DIR=\"$HOME/\"\n"
                             "XDG_PICTURES_DIR=\"$HOME/Bilder/\"\n"
                             "XDG_TEMPLATES_DIR=\"relative/Vorlagen\"\n";

class ShellFolders : public ::testing::Test {
protected:
  void SetUp() override {
    FHome = TestEnv::MakeTempDir(QStringLiteral("home"));
    FConfig = TestEnv::MakeTempDir(QStringLiteral("config"));
    FData = TestEnv::MakeTempDir(QStringLiteral("data"));
    FEnv.Set("HOME", FHome);
    FEnv.Set("XDG_CONFIG_HOME", FConfig);
    FEnv.Set("XDG_DATA_HOME", FData);
    FEnv.Unset("PKEXEC_UID");
    TestEnv::WriteFile(FConfig + QStringLiteral("/user-dirs.dirs"), cUserDirs);
  }
  // Returns the path, or nullopt on failure; on failure it also checks that the output argument
  // was left untouched.
  static std::optional<QString> Special(int _csidl) {
    QString path = QStringLiteral("unchanged");
    if (GetSpecialFolderPath(_csidl, path))
      return path;
    EXPECT_EQ(path, QStringLiteral("unchanged"));
    return std::nullopt;
  }

  TEnvGuard FEnv;
  QString FHome;
  QString FConfig;
  QString FData;
};

TEST_F(ShellFolders, SpecialFoldersFollowTheUserDirs) {
  // Desktop and desktop directory share one entry, a trailing slash is dropped ("Bilder/"),
  // escaped quotes are unescaped, and a relative entry (templates) falls back to its default.
  const std::vector<std::pair<int, std::optional<QString>>> cases = {
      {CSIDL_DESKTOPDIRECTORY, FHome + "/Schreibtisch"},
      {CSIDL_DESKTOP, FHome + "/Schreibtisch"},
      {CSIDL_PERSONAL, QStringLiteral("/srv/docs \"A\"")},
      {CSIDL_MYMUSIC, std::nullopt}, // switched off
      {CSIDL_MYPICTURES, FHome + "/Bilder"},
      {CSIDL_MYVIDEO, FHome + "/Videos"},
      {CSIDL_TEMPLATES, FHome + "/Templates"},
      {CSIDL_PROFILE, FHome},
      {CSIDL_APPDATA, FConfig},
      {CSIDL_LOCAL_APPDATA, FData},
      {CSIDL_FONTS, FData + "/fonts"},
      // Web caches live in the user's cache folder.
      {CSIDL_INTERNET_CACHE, qEnvironmentVariable("XDG_CACHE_HOME")},
      // No Linux meaning.
      {CSIDL_FAVORITES, std::nullopt},
      {CSIDL_WINDOWS, std::nullopt},
      {CSIDL_PROGRAM_FILES, std::nullopt},
      {CSIDL_COMMON_DOCUMENTS, std::nullopt},
      {CSIDL_COMMON_APPDATA, std::nullopt},
  };
  for (const auto& [csidl, expected] : cases)
    EXPECT_EQ(Special(csidl), expected) << "csidl " << csidl;

  QString path;
  EXPECT_TRUE(GetKnownFolderPath(QUuid("{374DE290-123F-4565-9164-39C4925E467B}"), path));
  EXPECT_EQ(path, FHome + "/Downloads");
  EXPECT_TRUE(GetKnownFolderPath(QUuid("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"), path));
  EXPECT_EQ(path, QStringLiteral("/srv/docs \"A\""));
  // An id with no mapping returns false.
  EXPECT_FALSE(GetKnownFolderPath(QUuid("{00000000-1111-2222-3333-444444444444}"), path));

  // Without the file every folder has its default; a relative XDG_CONFIG_HOME is ignored.
  FEnv.Set("XDG_CONFIG_HOME", QStringLiteral("relative"));
  EXPECT_EQ(Special(CSIDL_MYMUSIC), FHome + "/Music");
  EXPECT_EQ(Special(CSIDL_APPDATA), FHome + "/.config");
}

TEST_F(ShellFolders, ElevatedProgramUsesTheInvokingUsersFolders) {
  const QString userHome = TestEnv::MakeTempDir(QStringLiteral("user"));
  TestEnv::WriteFile(userHome + QStringLiteral("/.config/user-dirs.dirs"),
                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // Replaces the uid-to-home lookup while this object lives; only uid 4242 resolves.
  const ShellFoldersTesting::THomeLookupScope lookup(
      [&](uid_t _uid) { return _uid == 4242 ? userHome : QString(); });

  // The superuser's environment (HOME, XDG_CONFIG_HOME of the fixture) plays no part.
  FEnv.Set("PKEXEC_UID", QStringLiteral("4242"));
  EXPECT_EQ(Special(CSIDL_PERSONAL), userHome + "/Dokumente");
  EXPECT_EQ(Special(CSIDL_MYPICTURES), userHome + "/Pictures");
  EXPECT_EQ(Special(CSIDL_APPDATA), userHome + "/.config");
  EXPECT_EQ(Special(CSIDL_LOCAL_APPDATA), userHome + "/.local/share");
  EXPECT_EQ(Special(CSIDL_PROFILE), userHome);

  // A user that cannot be resolved gives no folders rather than the superuser's.
  for (const char* uid : {"777", "", "abc", "-1"}) {
    FEnv.Set("PKEXEC_UID", QString::fromLatin1(uid));
    EXPECT_EQ(Special(CSIDL_PERSONAL), std::nullopt) << uid;
  }
}

TEST_F(ShellFolders, LibrariesHoldTheirExistingFolders) {
  QDir().mkpath(FHome + "/Videos");
  QDir().mkpath(FHome + "/Schreibtisch");
  QDir().mkpath(FHome + "/Music"); // exists, but the music folder is switched off
  // /srv/docs "A" (documents) and Bilder (pictures) do not exist.
  TestEnv::WriteFile(FConfig + QStringLiteral("/user-dirs.dirs"),
                     cUserDirs + "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  QDir().mkpath(FHome + "/Docs");

  TShellLibraryList list;
  EXPECT_FALSE(list.Populated());
  list.Populate();
  ASSERT_TRUE(list.Populated());
  // Four libraries in a fixed order; Music and Pictures exist even though none of their folders
  // qualify, and the desktop is not a library.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetLibrary(0).Name(), QStringLiteral("Documents"));
  EXPECT_EQ(list.GetLibrary(1).Name(), QStringLiteral("Music"));
  EXPECT_EQ(list.GetLibrary(2).Name(), QStringLiteral("Pictures"));
  EXPECT_EQ(list.GetLibrary(3).Name(), QStringLiteral("Videos"));

  const TShellLibrary* music = nullptr;
  // Library names are matched regardless of case.
  ASSERT_TRUE(list.FindByName(QStringLiteral("mUSIC"), music));
  EXPECT_EQ(music->FolderCount(), 0);
  EXPECT_EQ(music->GetAllFolders(), QString());
  const TShellLibrary* missing = nullptr;
  EXPECT_FALSE(list.FindByName(QStringLiteral("Downloads"), missing));

  // Empty libraries add no separators; excluding the last leaves no trailing one.
  EXPECT_EQ(list.GetAllFolders({}), FHome + "/Docs;" + FHome + "/Videos");
  EXPECT_EQ(list.GetAllFolders({QStringLiteral("VIDEOS")}), FHome + "/Docs");
  EXPECT_EQ(list.GetAllFolders({QStringLiteral("documents"), QStringLiteral("videos")}), QString());

  TShellLibraryList own;
  // Add returns a reference, so folders can be added to the new library directly.
  TShellLibrary& two = own.Add(QStringLiteral("Two"));
  two.AddFolder(QStringLiteral("/a"));
  two.AddFolder(QStringLiteral("/b"));
  own.Add(QStringLiteral("None"));
  // "None" has no folders and adds nothing, not even a separator.
  EXPECT_EQ(own.GetAllFolders({}), QStringLiteral("/a;/b"));
}

} // namespace
