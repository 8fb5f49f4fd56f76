#pragma once

// The version note of the programs: each executable carries an ELF note named "Zentavo" of type
// 1 whose four 32-bit numbers are its version (major, minor, release, build), so the version of
// a program file can be read without running it. The build puts the note into every program
// (foundation/ProgramVersionNote.cpp, added by zt_install_program).

#include <QString>

#include <array>
#include <cstdint>

inline constexpr char VersionNoteName[] = "Zentavo";
inline constexpr uint32_t VersionNoteType = 1;

// The note as it lies in the file: header, name padded to four bytes, the numbers.
struct TVersionNote {
  uint32_t NameSize;
  uint32_t DescSize;
  uint32_t Type;
  char Name[sizeof(VersionNoteName)];
  std::array<uint32_t, 4> Numbers;
};
static_assert(sizeof(VersionNoteName) % 4 == 0, "the note's name fills whole 4-byte words");

// The numbers of the note in a 64-bit little-endian ELF file. False when the file cannot be
// read, is no such ELF file, or carries no version note; sizes and offsets in the file are
// checked before they are used.
bool ReadVersionNote(const QString& _fileName, std::array<uint32_t, 4>& _numbers);
