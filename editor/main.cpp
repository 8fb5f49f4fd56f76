// zentavo-editor: the script editor. "zentavo-editor [script]" opens the script.

#include "editor/EditorProgram.h"

int main(int argc, char** argv) {
  return EditorMain(argc, argv);
}
