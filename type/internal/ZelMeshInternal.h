// Shared by the mesh units; not for other code.
#pragma once

#include <mutex>

#include "ZelMesh.h"

namespace zel::mesh {

// A new zero-filled record culling back faces, registered with the heap (as a singleton when asked,
// so that it is never freed). ZelMesh_makeFromJson names it once it is retained, so a maker retains
// it only when it is complete.
ZelMesh makeRecord(bool singleton);

// The lock that guards the fields a mesh fills in lazily (CPU arrays by download, GPU buffers and
// offsets by upload). Lock order: the GL context first, then this lock; never ask for the GL context
// while holding it.
std::mutex &lockFor(ZelMesh mesh);

// The complete element count of n elements for the method; an unknown method logs an error and gives 0.
unsigned long completeElementCount(ZelMesh_ElementAssemblyMethod method, unsigned long n);

}  // namespace zel::mesh
