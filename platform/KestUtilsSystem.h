#pragma once

// Questions about the running system and the current user: the version text of the log header,
// administrator state, user and computer names, environment references in texts.
// The routines keep the names their callers know; where a question has no Linux meaning, the
// answer is fixed and said so below. None raises.

#include <QByteArray>
#include <QString>

#include <cstdint>

// Always true: every check for "an older system without this feature" takes the modern branch.
bool IsWindowsVistaOrLater();
// Always false: there is one native build, never a 32-bit program on a 64-bit system.
bool IsRunningOnWow64();
// Always 0: the system has no product types.
uint32_t GetWindowsProductType();
// Always empty: Linux distributions have no editions.
QString GetWindowsVistaEditionName();
QString GetWindows10EditionName();

// The distribution's name from os-release, then in brackets the bit width of the system and,
// when _withVersion, "version " + the kernel release: "Debian GNU/Linux 12 (bookworm) (64-bit,
// version 6.1.0-18-amd64)". A service pack does not exist; _withServicePack alone gives the
// brackets with the bit width only.
QString GetWindowsVersionText(bool _withVersion, bool _withServicePack);

// The building blocks of GetWindowsVersionText, for tests and the system report.
// The name from the text of an os-release file: PRETTY_NAME, else NAME and VERSION, else "Linux".
QString OsReleaseName(const QByteArray& _osRelease);
// _machine as uname gives it ("x86_64", "aarch64", "i686"...), _release the kernel release.
QString FormatSystemVersionText(const QString& _name, const QString& _machine,
                                const QString& _release, bool _withVersion, bool _withServicePack);

// True when the process runs with the effective user id 0.
bool IsUserAdmin();

// Privileges of the process token do not exist. The end actions that ask for the shutdown
// privilege go through systemctl and loginctl, which decide themselves, so this gives true.
bool SetProcessPrivilege(const QString& _privilegeName, bool _enable);

// The login name of the effective user from the password database; empty (last error set) when
// the user has no entry.
QString GetCurrentUserName();

// The host name up to its first "."; empty when it cannot be read. Never cut to a length.
QString GetComputerNameText();

// Replaces every %NAME% by the value of the environment variable NAME (names are case-sensitive,
// as on Linux). A reference to an unknown variable stays as it is, percent signs included, and
// so does "%%" and a single "%" without a partner. With _maxLength >= 0, a result longer than that
// is not built: the text comes back unchanged and _tooLong (when given) is set.
QString ExpandEnvStrings(const QString& _text, qsizetype _maxLength = -1, bool* _tooLong = nullptr);
