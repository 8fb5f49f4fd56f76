#pragma once

#include <QString>

#include <cstdint>

// Small program-wide routines: the program folder, the language-file setting, the program title.

// Which kind of program this process is; the title names it. GUI runners and the editor are
// pmGUI (the default), console runners set pmConsole at start.
enum TProgramMode : uint8_t { pmGUI, pmConsole };

void SetProgramMode(TProgramMode _mode);
TProgramMode ProgramMode();

// The release of the programs as their titles show it (the settings keep the product line "2.0").
inline constexpr int ProgramVersionMajor = 2;
inline constexpr int ProgramVersionMinor = 3;
inline constexpr int ProgramVersionRelease = 5;
inline constexpr int ProgramVersionBuild = 0;

// Registry key (below HKEY_CURRENT_USER) of the editor's options, which hold the language file.
inline const QString EditorRegistryKey =
    QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Editor");

// Folder of the running executable, without a trailing "/"; empty when it cannot be found.
QString GetProgramDir();

// The language file chosen in the editor's options: a bare file name lies in the program folder,
// a path is returned as it stands; empty when nothing is chosen.
QString LoadLanguageFileSetting();

// The file name without folder and without its last extension.
QString ExtractFileNameNoExt(const QString& _path);

// "Zentavo", with the version "Zentavo 2.3.5 " (the blank stays), with the platform as well
// "Zentavo 2.3.5 (Linux64\GUI)". The platform is shown only together with the version.
QString GetProgramTitle(bool _withVersion, bool _withPlatform);
