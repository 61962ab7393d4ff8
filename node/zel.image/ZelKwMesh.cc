/*
 * Loads a warp-mesh text file into a mesh of individual triangles. ZelKwMesh_makeMesh resolves the
 * URL to a local path and checks the header before allocating anything sized by it. A temporary
 * node table then carries the data: readNodes fills it, and buildMesh expands it into vertex and
 * element buffers. A rejected file leaves through one shared cleanup label, whereas a damaged node
 * only falls back to its lattice place.
 */
#include "ZelKwMesh.h"

#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "ZelHeap.h"
#include "ZelUrl.h"

const char ZelKwMesh_moduleDetails[] = "{ \"title\" : \"ZelKWMesh\", \"dependencies\" : [ ] }";

namespace {

// The file's numbers are written with "." whatever the process's locale says.
locale_t cLocale() {
  // Created once, on first use, and kept for the life of the process. If creation fails this stays
  // 0 and ScopedCLocale switches nothing.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// uselocale changes the calling thread only, so other threads keep their own number format while a
// file is read.
class ScopedCLocale {
 public:
  ScopedCLocale() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
  ~ScopedCLocale() {
    if (previous_) uselocale(previous_);
  }
  ScopedCLocale(const ScopedCLocale &) = delete;
  ScopedCLocale &operator=(const ScopedCLocale &) = delete;

 private:
  locale_t previous_;
};

// The nodes while loading: five arrays of nx × ny floats in one block.
struct NodeTable {
  float *x, *y, *u, *v, *intensity;
};

// Needs nx and ny of at least 2, or the divisions are by zero. For nx = 3, ny = 2, node 4 is
// column 1, row 1: x = 0, y = 1, u = 0.5, v = 1.
void setLatticeNode(NodeTable &t, uint32_t i, uint32_t nx, uint32_t ny) {
  uint32_t c = i % nx, r = i / nx;
  t.x[i] = static_cast<float>(2.0 * c / (nx - 1) - 1.0);
  t.y[i] = static_cast<float>(2.0 * r / (ny - 1) - 1.0);
  t.u[i] = static_cast<float>(static_cast<double>(c) / (nx - 1));
  t.v[i] = static_cast<float>(static_cast<double>(r) / (ny - 1));
  t.intensity[i] = 1.0f;
}

// Reads every node. A read that fails without moving the stream (same position, same end-of-file
// state) would fail the same way for every later node, so those take their lattice values at once.
void readNodes(FILE *file, NodeTable &t, uint32_t nx, uint32_t ny) {
  ScopedCLocale locale;
  uint32_t count = nx * ny;
  for (uint32_t i = 0; i < count; ++i) {
    long before = ftell(file);
    // The first read to hit the end may leave the position unchanged but sets this flag, so the
    // shortcut is taken one node later.
    bool eofBefore = feof(file);
    double x, y, u, v, intensity;
    // Reading into locals keeps a partly read node out of the table. The numbers it did consume
    // are gone, and the next node starts where this one stopped.
    if (fscanf(file, "%30lf %30lf %30lf %30lf %30lf", &x, &y, &u, &v, &intensity) == 5) {
      t.x[i] = static_cast<float>(x);
      t.y[i] = static_cast<float>(y);
      t.u[i] = static_cast<float>(u);
      t.v[i] = static_cast<float>(v);
      t.intensity[i] = static_cast<float>(intensity);
      continue;
    }
    setLatticeNode(t, i, nx, ny);
    if (before >= 0 && ftell(file) == before && static_cast<bool>(feof(file)) == eofBefore) {
      for (uint32_t j = i + 1; j < count; ++j) setLatticeNode(t, j, nx, ny);
      return;
    }
  }
}

ZelMesh buildMesh(const NodeTable &t, uint32_t nx, uint32_t ny, double aspect) {
  unsigned int vertexCount = nx * ny;
  unsigned int elementCount = 6 * (nx - 1) * (ny - 1);
  float *positions = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_allocateCPUBuffers(vertexCount, &positions, nullptr, &textureCoordinates, &colors, elementCount,
                             &elements);
  if (!positions || !textureCoordinates || !colors || !elements) {
    free(positions);
    free(textureCoordinates);
    free(colors);
    free(elements);
    return nullptr;
  }
  for (unsigned int p = 0; p < vertexCount; ++p) {
    // Both axes are scaled by height / width, so the output's width spans -1 to 1: at 1920×1080, x
    // = 1.7778 becomes about 1 and y = 1 becomes 0.5625.
    positions[3 * p + 0] = static_cast<float>(t.x[p] * aspect);
    positions[3 * p + 1] = static_cast<float>(t.y[p] * aspect);
    positions[3 * p + 2] = 0;
    textureCoordinates[2 * p + 0] = t.u[p];
    textureCoordinates[2 * p + 1] = t.v[p];
    colors[4 * p + 0] = colors[4 * p + 1] = colors[4 * p + 2] = 1;
    // Intensity travels as vertex alpha, which the projection shader multiplies into the sampled
    // color.
    colors[4 * p + 3] = t.intensity[p];
  }
  unsigned int *e = elements;
  for (uint32_t r = 0; r + 1 < ny; ++r)
    for (uint32_t c = 0; c + 1 < nx; ++c) {
      // The cell's lowest-numbered corner. With nx = 3, cell r = 0, c = 1 has b = 1 and gives
      // triangles 1, 2, 4 and 2, 5, 4, which share the diagonal 2–4.
      unsigned int b = r * nx + c;
      *e++ = b;
      *e++ = b + 1;
      *e++ = b + nx;
      *e++ = b + 1;
      *e++ = b + nx + 1;
      *e++ = b + nx;
    }
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(vertexCount, positions, nullptr, textureCoordinates, colors,
                                            elementCount, elements, ZelMesh_IndividualTriangles);
  // A file may mirror or fold the lattice, which reverses the winding of triangles; culling would
  // drop those.
  if (mesh) ZelMesh_setFaceCulling(mesh, ZelMesh_CullNone);
  return mesh;
}

}  // namespace

ZelMesh ZelKwMesh_makeMesh(ZelText url, double aspect) {
  ZelText normalized = ZelUrl_normalize(url, 0);
  ZelRetain(normalized);
  ZelText path = ZelUrl_getPosixPath(normalized);
  ZelRetain(path);
  // Declared ahead of the first goto, since C++ forbids jumping past an initialised variable into
  // its scope.
  FILE *file = nullptr;
  ZelMesh mesh = nullptr;
  unsigned int type = 0, nx = 0, ny = 0;
  int count;
  if (!path) {
    // A null url normalises to null: said as the C library says a null text.
    ZEL_LOG("KWMesh currently only loads files from the local system; '%s' isn't a local file.",
            normalized ? normalized : "(null)");
    goto done;
  }
  file = fopen(path, "r");
  if (!file) {
    ZEL_LOG("KWMesh: failed to open file: %s", path);
    goto done;
  }
  {
    int mapType = 0;
    // Takes a single digit, so "23 4" reads as type 2 with 3 columns and 4 rows. The type is only
    // range-checked; the nodes are read the same way for each accepted one.
    if (fscanf(file, "%1d", &mapType) != 1) {
      ZEL_LOG("Failed getting mesh type");
      goto done;
    }
    type = static_cast<unsigned int>(mapType);
    if (type > 5) {
      ZEL_LOG("KWMesh: Failed to get a recognised map type (%d)\n", mapType);
      goto done;
    }
  }
  count = fscanf(file, "%6u %6u", &nx, &ny);
  if (count != 2) {
    ZEL_LOG("KWMesh: Failed to read the mesh dimensions\n");
    goto done;
  }
  if (nx <= 1 || ny <= 1) {
    ZEL_LOG("KWMesh: Didn't read acceptable mesh resolution (%d,%d)\n", static_cast<int>(nx), static_cast<int>(ny));
    goto done;
  }
  // A minus sign wraps to a huge count; keep the node table and the mesh to a size that can be built
  // (this also keeps the vertex and element counts within 32 bits).
  if (static_cast<uint64_t>(nx) * ny > ZEL_KWMESH_MAX_NODES) {
    ZEL_LOG("KWMesh: Mesh resolution (%d,%d) is too large; at most %u nodes are supported\n", static_cast<int>(nx),
            static_cast<int>(ny), ZEL_KWMESH_MAX_NODES);
    goto done;
  }
  {
    // At most 4,194,304 nodes get here (2048×2048, for example), so the block needs no more than
    // 83,886,080 bytes with 4-byte floats.
    size_t n = static_cast<size_t>(nx) * ny;
    float *block = static_cast<float *>(malloc(5 * n * sizeof(float)));
    if (!block) {
      ZEL_LOG("KWMesh: Not enough memory for a mesh of resolution (%d,%d)\n", static_cast<int>(nx),
              static_cast<int>(ny));
      goto done;
    }
    NodeTable table = {block, block + n, block + 2 * n, block + 3 * n, block + 4 * n};
    readNodes(file, table, nx, ny);
    // This path returns without passing the cleanup label, so the file and both texts are given up
    // here.
    fclose(file);
    file = nullptr;
    ZelRelease(path);
    ZelRelease(normalized);
    path = normalized = nullptr;
    mesh = buildMesh(table, nx, ny, aspect);
    free(block);
    if (!mesh)
      ZEL_LOG("KWMesh: Not enough memory for a mesh of resolution (%d,%d)\n", static_cast<int>(nx),
              static_cast<int>(ny));
    return mesh;
  }
done:
  if (file) fclose(file);
  ZelRelease(path);
  ZelRelease(normalized);
  return nullptr;
}
