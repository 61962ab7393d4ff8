// The scene renderer's projection matrices, apart from the renderer record.
#pragma once

#include <stdint.h>

#include "ZelSceneObject.h"

namespace zel::scene_renderer {

// Writes into `m` (16 floats, column-major) the projection of `camera` for an output of width × height
// pixels; `useLeftCamera` non-zero picks a stereo camera's left eye. An object that is not one of the
// four camera kinds logs "Unknown type %d" with its kind and leaves `m` as it was.
void projectionMatrix(ZelSceneObject camera, unsigned int width, unsigned int height, uint64_t useLeftCamera,
                      float *m);

}  // namespace zel::scene_renderer
