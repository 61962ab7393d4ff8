// The projection-mesh (warp-mesh) file loader.
//
// The file is text: a map type digit (0 to 5), the lattice size (columns, rows; each above 1), then
// five numbers per node, row by row: x, y (output position; the output's height spans -1 to 1),
// u, v (texture coordinate of the source image) and intensity. Numbers are separated by any white
// space. A node that cannot be read takes its place on a regular lattice with intensity 1.
#pragma once

#include "ZelMesh.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char ZelKwMesh_moduleDetails[];

// The largest lattice (columns × rows) that is loaded; larger ones are rejected with a message.
#define ZEL_KWMESH_MAX_NODES (1u << 22)

// Loads the mesh file that `url` names (a path or a file URL; see ZelUrl_normalize). `aspect` is the
// output's height divided by its width. Returns an unretained mesh of individual triangles without
// face culling, or null (with a logged message) when the file is rejected.
ZelMesh ZelKwMesh_makeMesh(ZelText url, double aspect);

#ifdef __cplusplus
}
#endif
