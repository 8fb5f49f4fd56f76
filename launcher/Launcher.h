#pragma once

// The launcher: what opening a script file starts. It reads the script's start options, asks for
// confirmation when the script wants it, chooses the GUI or the console runner, starts it
// (elevated when the script says so), waits for it and ends with the runner's exit code. With the
// argument /FILEASSO it registers the script file type instead. It reads the script file itself
// and never loads the script engine.

#include "launcher/FileAssociation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class TMemIniFile;

// The launcher's own failures: no runner could be started or waited for. Runners end with 0 to 2.
inline constexpr int LauncherFailureExitCode = 3;

// Runner programs, in the launcher's folder.
inline constexpr char GuiRunnerFileName[] = "zentavo-gui";
inline constexpr char ConsoleRunnerFileName[] = "zentavo-con";

// Reads of the script file with the profile rules: a missing key (or an empty value) gives the
// default; an integer is the leading decimal number of the value (optional sign), 0 when the value
// does not begin with one; a string is cut to 1023 characters.
int ReadIniInteger(const TMemIniFile& _ini, const QString& _section, const QString& _key,
                   int _default);
bool ReadIniBool(const TMemIniFile& _ini, const QString& _section, const QString& _key,
                 bool _default);
QString ReadIniString(const TMemIniFile& _ini, const QString& _section, const QString& _key,
                      const QString& _default);

// The script file as the launcher reads it. None when the path names no regular file (a missing
// file, a folder, a FIFO or a device is never opened: reading one could block). A regular file
// that cannot be read or decoded reads as a file without keys, so its defaults apply and the
// runner reports the problem.
std::optional<TMemIniFile> ReadScriptFile(const QByteArray& _path);

// Loads the language file the user chose, once, for a text about to be shown; a file that fails
// to load leaves the built-in texts, without a message.
void LoadLauncherLanguage();

// The built-in question, or its translation when the user chose a language file (loaded here; a
// file that fails to load leaves the built-in texts, without a message).
QString GetDefaultConfirmStartMsg();

// Whether the script asks to be confirmed, and the question with the script's name in place of
// every "%s" and then every "<ScriptName>" (both without regard to letter case).
bool NeedStartConfirmation(const std::optional<TMemIniFile>& _script, const QString& _scriptPath,
                           QString& _question);

// The script's "Elevate" value (0 when missing).
int ReadElevateSetting(const std::optional<TMemIniFile>& _script);

// Whether the console runner is the one to start: the script's RunConsole, changed by the
// RunConsole settings of the command line exactly as the runner reads them (the settings of the
// script options: after the script file, before the first task group; the name without regard to
// letter case; the last one wins; the Boolean option's rule for the value).
bool ChooseConsoleRunner(const std::optional<TMemIniFile>& _script,
                         const std::vector<QByteArray>& _arguments);

// The runner's file name for the script and the command line.
QByteArray ChooseRunnerExe(const std::optional<TMemIniFile>& _script,
                           const std::vector<QByteArray>& _arguments);

// True when an argument (after the program path) is "/FILEASSO", whole, in any letter case.
bool IsFileAssociationRequest(const std::vector<QByteArray>& _arguments);

enum class TConfirmAnswer { Run, Cancel, CannotAsk };

// What the launcher needs from the machine it runs on; tests replace any of it.
struct TLauncherContext {
  QByteArray ProgramPath; // the launcher itself
  QByteArray ProgramDir;  // its folder, where the runners lie
  bool RunningAsRoot = false;
  // A display to show message boxes on, and a controlling terminal to ask on or to run in.
  bool HasDisplay = false;
  bool HasTerminal = false;
  // The GUI runner would find no display (not even an off-screen one) and could not start.
  bool GuiDisplayMissing = false;
  // Put in front of a command to run it in a new terminal window.
  QStringList TerminalCommand;
  std::function<TConfirmAnswer(const QString& _question)> Confirm;
  std::function<void(const QString& _message)> ShowError;
  TFileAssociationPlaces Places;
};

// The context of this process: its own path from /proc/self/exe, a display when DISPLAY or
// WAYLAND_DISPLAY is set, the GUI runner's display as it checks it (GuiDisplayAvailable), a
// terminal when /dev/tty opens, the terminal command from $ZENTAVO_TERMINAL (default
// "x-terminal-emulator -e"), message boxes or terminal prompts. The widget library that the boxes
// set up lives as long as the context (and its copies): keep the context inside main.
TLauncherContext CurrentLauncherContext();

// The launcher's main routine over its argument vector (program path first); the exit code.
int LauncherMain(const std::vector<QByteArray>& _arguments, const TLauncherContext& _context);
