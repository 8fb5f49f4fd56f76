// The version note of one program (foundation/VersionNote.h). Compiled into each executable
// rather than into a library, where the linker would leave the unreferenced note out.

#include "foundation/Globals.h"
#include "foundation/VersionNote.h"

namespace {

// A section whose name begins with ".note" is a note section: readers find it by its type.
[[gnu::used, gnu::section(".note.zentavo.version"),
  gnu::aligned(4)]] const TVersionNote cProgramVersionNote{
    sizeof(VersionNoteName),
    sizeof(TVersionNote::Numbers),
    VersionNoteType,
    {'Z', 'e', 'n', 't', 'a', 'v', 'o', '\0'},
    {ProgramVersionMajor, ProgramVersionMinor, ProgramVersionRelease, ProgramVersionBuild}};

} // namespace
