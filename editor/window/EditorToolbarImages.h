#pragma once

// The editor tool bar's pictures, drawn at every size so they stay sharp at any display scale.

#include <QIcon>

#include <cstdint>

// Indexes of the tool bar's images, in the order of its buttons.
enum TEditorToolbarImage : uint8_t {
  tiFileNew,
  tiFileOpen,
  tiFileSave,
  tiTaskAdd,
  tiTaskDelete,
  tiRun
};

QIcon EditorToolbarImage(TEditorToolbarImage _image);
