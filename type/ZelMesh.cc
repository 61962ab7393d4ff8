// Meshes: the record, upload and download, replacement, copies, counts, names, bounds and the
// value-type protocol. The ready-made meshes are in ZelMeshShapes.cc.

#include "ZelMesh.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "ZelGlContext.h"
#include "ZelGlPool.h"
#include "ZelHeap.h"
#include "ZelJsonUtil.h"
#include "ZelMeshInternal.h"
#include "ZelText.h"

extern "C" const char ZelMesh_moduleDetails[] =
    "{\"title\":\"Mesh\",\"description\":\"A 3D shape represented by a set of vertices with associated normals and "
    "other per-vertex data.\",\"keywords\":[\"mesh\",\"vertex\"],\"version\":\"1.0.0\"}";

namespace {

// Bytes per vertex of each attribute, and per element.
constexpr uint64_t kPositionBytes = 12, kNormalBytes = 12, kTextureCoordinateBytes = 8, kColorBytes = 16;
constexpr uint64_t kElementBytes = 4;

// Locks for the lazily filled fields, shared out by address. A thread holds at most one of them at a
// time, so two meshes sharing a lock cannot deadlock.
constexpr size_t kLockCount = 64;
// Allocated on first use and never deleted, so the locks still exist if a mesh is released while
// static objects are being destroyed.
std::mutex *meshLocks() {
  static auto *locks = new std::mutex[kLockCount];
  return locks;
}

// A null source stays null, so an attribute that is absent in the source is absent in the copy.
// Asking for at least one byte keeps malloc(0) from returning null and making an empty array look
// absent.
void *duplicate(const void *source, uint64_t bytes) {
  if (!source) return nullptr;
  void *copy = malloc(bytes ? bytes : 1);
  memcpy(copy, source, bytes);
  return copy;
}

// Reads `bytes` from the start of a buffer into `destination`, at most as many as the buffer holds
// (GL_COPY_READ_BUFFER, so that neither the array-buffer binding nor the bound vertex array's element
// buffer changes).
void readBuffer(GLuint name, uint64_t bytes, void *destination) {
  // Leaves the destination as it was. The callers pass zeroed memory, so a missing buffer reads as
  // zeros.
  if (!name || !bytes) return;
  GLint previous = 0;
  glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
  glBindBuffer(GL_COPY_READ_BUFFER, name);
  GLint64 actual = 0;
  glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &actual);
  // Asking GL for a range beyond the end of the buffer is an error that copies nothing, so the
  // request is cut to the real size first.
  const uint64_t readable = std::min<uint64_t>(bytes, actual > 0 ? static_cast<uint64_t>(actual) : 0);
  if (readable) glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(readable), destination);
  glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previous));
}

// Gives the mesh's GPU buffers back to the pool and forgets them and the offsets.
void releaseGpuBuffers(ZelMesh m) {
  // Each release undoes the one reference this mesh holds; copies that share the buffer hold their
  // own. The size goes with the name, so both must still be set here and are cleared only
  // afterwards.
  if (m->combinedBuffer) ZelGlPool_release(ZelGlPool_ArrayBuffer, m->combinedBufferSize, m->combinedBuffer);
  if (m->elementBuffer) ZelGlPool_release(ZelGlPool_ElementArrayBuffer, m->elementBufferSize, m->elementBuffer);
  m->combinedBuffer = m->combinedBufferSize = 0;
  m->elementBuffer = m->elementBufferSize = 0;
  m->normalOffset = m->textureCoordinateOffset = m->colorOffset = 0;
}

// With the GL context current and the mesh's lock held.
void uploadLocked(CGLContextObj cgl_ctx, ZelMesh m) {
  // A nonzero combinedBuffer is what marks a mesh as uploaded. It is tested again here because
  // another thread may have finished the upload after the first test in ZelMesh_upload released
  // the lock.
  if (m->combinedBuffer) return;
  const uint64_t n = m->vertexCount;

  // Attributes lie in one buffer as consecutive blocks, not interleaved. With 4 vertices and all
  // attributes, normals start at 48, texture coordinates at 96 and colors at 128, and the size is
  // 192. Room for positions is reserved even when they are null, so with any vertices the other
  // blocks have offsets above 0.
  uint64_t size = kPositionBytes * n;
  const uint64_t normalOffset = m->normals ? size : 0;
  if (m->normals) size += kNormalBytes * n;
  const uint64_t textureCoordinateOffset = m->textureCoordinates ? size : 0;
  if (m->textureCoordinates) size += kTextureCoordinateBytes * n;
  const uint64_t colorOffset = m->colors ? size : 0;
  if (m->colors) size += kColorBytes * n;
  const uint64_t elementBytes = kElementBytes * m->elementCount;
  // The record keeps both sizes as unsigned int, so larger ones could not be stored. With all four
  // attributes a vertex takes 48 bytes, which allows at most 89478485 vertices. The mesh keeps its
  // CPU arrays and stays without GPU buffers.
  if (size > UINT32_MAX || elementBytes > UINT32_MAX) {
    ZEL_LOG("Error: Mesh too large to upload (%llu bytes of vertex data, %llu bytes of elements).",
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(elementBytes));
    return;
  }

  // The caller's bindings are noted here and put back after the upload, so drawing code in the
  // same context does not notice it.
  GLint previousVertexArray = 0, previousArrayBuffer = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousArrayBuffer);
  // The element-buffer binding belongs to the bound vertex array: use one of our own.
  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);

  // Absent data (positions that a caller failed to give) stays zero.
  auto *block = static_cast<unsigned char *>(calloc(size ? size : 1, 1));
  if (m->positions) memcpy(block, m->positions, kPositionBytes * n);
  if (m->normals) memcpy(block + normalOffset, m->normals, kNormalBytes * n);
  if (m->textureCoordinates)
    memcpy(block + textureCoordinateOffset, m->textureCoordinates, kTextureCoordinateBytes * n);
  if (m->colors) memcpy(block + colorOffset, m->colors, kColorBytes * n);

  // The pool may give 0, in which case the vertex data is not uploaded and the record's combined
  // fields stay unset. The retain is the mesh's own reference, given back in releaseGpuBuffers.
  const GLuint combined = ZelGlPool_use(cgl_ctx, ZelGlPool_ArrayBuffer, size);
  if (combined) {
    ZelGlPool_retain(combined);
    glBindBuffer(GL_ARRAY_BUFFER, combined);
    if (size) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), block);
  }
  free(block);

  const GLuint elementBuffer = ZelGlPool_use(cgl_ctx, ZelGlPool_ElementArrayBuffer, elementBytes);
  if (elementBuffer) {
    ZelGlPool_retain(elementBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    if (elementBytes) {
      // Elements that a caller failed to give are uploaded as zeros rather than left undefined.
      void *zeros = m->elements ? nullptr : calloc(elementBytes, 1);
      glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(elementBytes),
                      m->elements ? static_cast<const void *>(m->elements) : zeros);
      free(zeros);
    }
  }

  // The caller's vertex array is bound again before the temporary one is deleted. The element
  // buffer's binding goes away with the temporary array and needs no restoring.
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousArrayBuffer));
  glBindVertexArray(static_cast<GLuint>(previousVertexArray));
  glDeleteVertexArrays(1, &vertexArray);
  // Submits the upload commands before the buffer names are stored in the record, from which other
  // users of the mesh take them.
  glFlush();

  // Offsets are recorded only together with a buffer, since needsDownloadLocked reads a nonzero
  // offset as data that can be fetched from it.
  if (combined) {
    m->combinedBufferSize = static_cast<unsigned int>(size);
    m->normalOffset = normalOffset;
    m->textureCoordinateOffset = textureCoordinateOffset;
    m->colorOffset = colorOffset;
    m->combinedBuffer = combined;
  }
  if (elementBuffer) {
    m->elementBufferSize = static_cast<unsigned int>(elementBytes);
    m->elementBuffer = elementBuffer;
  }
}

// Whether the GPU side has something that the CPU side lacks. With the mesh's lock held.
bool needsDownloadLocked(ZelMesh m) {
  // Without a combined buffer the CPU arrays are all there is, so nothing can be fetched, whatever
  // is missing.
  if (!m->combinedBuffer) return false;
  if (m->vertexCount) {
    if (!m->positions) return true;
    // Offset 0 is where positions lie, so for the other attributes it means absent. Without this
    // test a mesh that has no normals would ask for a download on every call.
    if (m->normalOffset && !m->normals) return true;
    if (m->textureCoordinateOffset && !m->textureCoordinates) return true;
    if (m->colorOffset && !m->colors) return true;
  }
  return m->elementBuffer && m->elementCount && !m->elements;
}

// With the GL context current and the mesh's lock held.
void downloadLocked(ZelMesh m) {
  // Repeated under the lock, as another thread may have completed the download since
  // ZelMesh_download tested.
  if (!needsDownloadLocked(m)) return;
  const uint64_t n = m->vertexCount;
  const uint64_t size = m->combinedBufferSize;
  // The whole combined buffer is read once and then cut into separate arrays, which saves a GL
  // read for each attribute.
  auto *block = static_cast<unsigned char *>(calloc(size ? size : 1, 1));
  readBuffer(m->combinedBuffer, size, block);

  // Each missing array whose block exists; bytes beyond the recorded buffer size stay zero.
  auto fill = [&](float *&array, uint64_t offset, uint64_t bytesPerVertex) {
    // An array already present is kept: ZelMesh_getCPUBuffers may have handed out its pointer, and
    // the CPU data needs no refresh.
    if (array) return;
    const uint64_t bytes = bytesPerVertex * n;
    array = static_cast<float *>(calloc(bytes ? bytes : 1, 1));
    // The test comes before the subtraction because size - offset is unsigned and would wrap to a
    // huge value for an offset past the end.
    if (offset < size) memcpy(array, block + offset, std::min(bytes, size - offset));
  };
  if (n) {
    fill(m->positions, 0, kPositionBytes);
    if (m->normalOffset) fill(m->normals, m->normalOffset, kNormalBytes);
    if (m->textureCoordinateOffset) fill(m->textureCoordinates, m->textureCoordinateOffset, kTextureCoordinateBytes);
    if (m->colorOffset) fill(m->colors, m->colorOffset, kColorBytes);
  }
  free(block);

  if (!m->elements && m->elementBuffer && m->elementCount) {
    // Room for every element even if the recorded buffer size is smaller.
    const uint64_t bytes = std::max<uint64_t>(m->elementBufferSize, kElementBytes * m->elementCount);
    auto *elements = static_cast<unsigned int *>(calloc(bytes, 1));
    readBuffer(m->elementBuffer, m->elementBufferSize, elements);
    m->elements = elements;
  }
}

// A new mesh with the source's counts, settings and (with `cpu`) duplicated CPU arrays, sharing its
// GPU buffers. With the source's lock held.
ZelMesh copyLocked(ZelMesh source, bool cpu) {
  // No other thread knows the new record yet, so only the source's lock is needed while it is
  // filled.
  ZelMesh m = zel::mesh::makeRecord(false);
  const uint64_t n = source->vertexCount;
  m->vertexCount = source->vertexCount;
  m->elementCount = source->elementCount;
  m->elementAssemblyMethod = source->elementAssemblyMethod;
  m->primitiveSize = source->primitiveSize;
  m->faceCulling = source->faceCulling;
  if (cpu) {
    // Only what the source has on the CPU is duplicated; no download is made. An array missing
    // there stays null in the copy and can be fetched later from the shared GPU buffers.
    m->positions = static_cast<float *>(duplicate(source->positions, kPositionBytes * n));
    m->normals = static_cast<float *>(duplicate(source->normals, kNormalBytes * n));
    m->textureCoordinates = static_cast<float *>(duplicate(source->textureCoordinates, kTextureCoordinateBytes * n));
    m->colors = static_cast<float *>(duplicate(source->colors, kColorBytes * n));
    m->elements = static_cast<unsigned int *>(duplicate(source->elements, kElementBytes * source->elementCount));
  }
  m->combinedBuffer = source->combinedBuffer;
  m->combinedBufferSize = source->combinedBufferSize;
  m->normalOffset = source->normalOffset;
  m->textureCoordinateOffset = source->textureCoordinateOffset;
  m->colorOffset = source->colorOffset;
  m->elementBuffer = source->elementBuffer;
  m->elementBufferSize = source->elementBufferSize;
  // The copy needs references of its own, because either mesh may release or replace its buffers
  // while the other still uses them.
  if (m->combinedBuffer) ZelGlPool_retain(m->combinedBuffer);
  if (m->elementBuffer) ZelGlPool_retain(m->elementBuffer);
  return m;
}

// The deallocator registered for each mesh, run when the mesh is no longer held. It frees the
// arrays with free, so arrays handed to a mesh must come from malloc or calloc. The GPU buffers go
// back before the record, which holds their names and sizes.
void freeMesh(ZelMesh m) {
  free(m->positions);
  free(m->normals);
  free(m->textureCoordinates);
  free(m->colors);
  free(m->elements);
  releaseGpuBuffers(m);
  free(m);
}

// A mesh without elements is drawn from its vertices in order, so the vertex count then takes the
// place of the element count.
unsigned long elementsOrVertices(ZelMesh m) { return m->elementCount ? m->elementCount : m->vertexCount; }

// Counts the separate triangles, lines or points that n elements form. Seven elements give 2
// individual triangles, with one left over; five give 3 triangles in a strip or fan, or 4 lines in
// a line strip. An unknown method gives 0.
unsigned long splitPrimitiveCount(ZelMesh_ElementAssemblyMethod method, unsigned long n) {
  switch (method) {
    case ZelMesh_IndividualTriangles:
      return n / 3;
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan:
      // The test keeps the unsigned subtraction from wrapping for 0 or 1 elements.
      return n < 3 ? 0 : n - 2;
    case ZelMesh_IndividualLines:
      return n / 2;
    case ZelMesh_LineStrip:
      return n < 2 ? 0 : n - 1;
    case ZelMesh_Points:
      return n;
  }
  return 0;
}

// Counts the vertices after each primitive gets its own. The individual forms share none, so n
// stands. A strip or fan of 5 becomes 3 triangles with 3 * 5 - 6 = 9 vertices, and a line strip of
// 5 becomes 4 lines with 2 * 5 - 2 = 8.
unsigned long splitVertexCount(ZelMesh_ElementAssemblyMethod method, unsigned long n) {
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_IndividualLines:
    case ZelMesh_Points:
      return n;
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan:
      return n < 3 ? 0 : 3 * n - 6;
    case ZelMesh_LineStrip:
      return n < 2 ? 0 : 2 * n - 2;
  }
  return 0;
}

// Indexed by the numeric value of the method, and searched to turn a name back into that value, so
// the order must follow the enumeration.
const char *const methodNames[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                   "individualLines",     "lineStrip",     "points"};

}  // namespace

namespace zel::mesh {

ZelMesh makeRecord(bool singleton) {
  // Zeroed memory is a valid empty mesh: no arrays, no GPU buffers, counts and offsets of 0.
  // Back-face culling is set explicitly, so it does not depend on which value the enumeration
  // gives it.
  auto m = static_cast<ZelMesh>(calloc(1, sizeof(struct _ZelMesh)));
  m->faceCulling = ZelMesh_CullBackFaces;
  // Marked with freeMesh either way, so that the heap can tell a mesh from other values.
  if (singleton)
    ZelRegisterSingletonAs(m, freeMesh);
  else
    ZelRegister(m, freeMesh);
  return m;
}

// The same address always gives the same lock, and unrelated meshes may share one. The mutexes are
// not recursive, so code that holds one must not call a function that locks a mesh, even a
// different one.
std::mutex &lockFor(ZelMesh mesh) {
  // The lowest address bits hardly vary between allocations, so they are dropped, and the shifts
  // mix higher bits into the few that select one of the 64 locks.
  uint64_t x = reinterpret_cast<uintptr_t>(mesh) >> 4;
  x ^= x >> 7;
  x ^= x >> 17;
  return meshLocks()[x % kLockCount];
}

// Drops trailing elements that cannot complete a primitive. Seven elements give 6 for individual
// triangles and also 6 for individual lines; a strip or fan keeps its whole count once it has
// enough for one primitive, and gives 0 below that.
unsigned long completeElementCount(ZelMesh_ElementAssemblyMethod method, unsigned long n) {
  switch (method) {
    case ZelMesh_IndividualTriangles:
      return n - n % 3;
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan:
      return n < 3 ? 0 : n;
    case ZelMesh_IndividualLines:
      return n - n % 2;
    case ZelMesh_LineStrip:
      return n < 2 ? 0 : n;
    case ZelMesh_Points:
      return n;
  }
  ZEL_LOG("Error: Unknown submesh element assembly method: %d", static_cast<int>(method));
  return 0;
}

}  // namespace zel::mesh

using zel::mesh::lockFor;

extern "C" {

// Allocates arrays in the form that ZelMesh_makeFromCPUBuffers and ZelMesh_setCPUBuffers take
// over. The contents are uninitialised, so the caller must fill them. A null output pointer skips
// that array, and a count of 0 gives a null array.
void ZelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements) {
  const uint64_t n = vertexCount;
  auto allocate = [](uint64_t bytes) { return bytes ? malloc(bytes) : nullptr; };
  if (positions) *positions = static_cast<float *>(allocate(kPositionBytes * n));
  if (normals) *normals = static_cast<float *>(allocate(kNormalBytes * n));
  if (textureCoordinates) *textureCoordinates = static_cast<float *>(allocate(kTextureCoordinateBytes * n));
  if (colors) *colors = static_cast<float *>(allocate(kColorBytes * n));
  if (elements) *elements = static_cast<unsigned int *>(allocate(kElementBytes * elementCount));
}

// The mesh takes over the arrays and later frees them, so the caller must neither free them nor
// give them to a second mesh. Normals, texture coordinates, colors and elements may be null when
// absent. If the upload yields no buffer, a later call for the GPU buffers tries again.
ZelMesh ZelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, ZelMesh_ElementAssemblyMethod elementAssemblyMethod) {
  ZelMesh m = zel::mesh::makeRecord(false);
  m->vertexCount = vertexCount;
  m->positions = positions;
  m->normals = normals;
  m->textureCoordinates = textureCoordinates;
  m->colors = colors;
  m->elementCount = elementCount;
  m->elements = elements;
  m->elementAssemblyMethod = elementAssemblyMethod;
  ZelMesh_upload(m);
  return m;
}

// No reference is added here, yet releaseGpuBuffers gives one back for each buffer, so the mesh
// takes over one from the caller. The combined buffer must begin with the positions, and an offset
// of 0 says that the attribute is absent. CPU arrays stay null until ZelMesh_download fills them.
ZelMesh ZelMesh_makeFromGPUBuffers(unsigned int vertexCount, unsigned int combinedBuffer,
                                   unsigned int combinedBufferSize, uintptr_t normalOffset,
                                   uintptr_t textureCoordinateOffset, uintptr_t colorOffset, unsigned int elementCount,
                                   unsigned int elementBuffer, unsigned int elementBufferSize,
                                   ZelMesh_ElementAssemblyMethod elementAssemblyMethod) {
  ZelMesh m = zel::mesh::makeRecord(false);
  m->vertexCount = vertexCount;
  m->combinedBuffer = combinedBuffer;
  m->combinedBufferSize = combinedBufferSize;
  m->normalOffset = normalOffset;
  m->textureCoordinateOffset = textureCoordinateOffset;
  m->colorOffset = colorOffset;
  m->elementCount = elementCount;
  m->elementBuffer = elementBuffer;
  m->elementBufferSize = elementBufferSize;
  m->elementAssemblyMethod = elementAssemblyMethod;
  return m;
}

void ZelMesh_upload(ZelMesh mesh) {
  if (!mesh) return;
  {
    // A quick test that spares meshes already uploaded the switch to the GL context. The block
    // ends before the context is requested, so a thread never waits for the context with the
    // mesh's lock held; inside, the context comes first and the lock second.
    std::lock_guard<std::mutex> guard(lockFor(mesh));
    if (mesh->combinedBuffer) return;
  }
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    std::lock_guard<std::mutex> guard(lockFor(mesh));
    uploadLocked(cgl_ctx, mesh);
  });
}

// Fills in only the CPU arrays that are missing, and leaves the GPU buffers in place. It takes the
// GL context and the lock in the same order as ZelMesh_upload.
void ZelMesh_download(ZelMesh mesh) {
  if (!mesh) return;
  {
    std::lock_guard<std::mutex> guard(lockFor(mesh));
    if (!needsDownloadLocked(mesh)) return;
  }
  ZelGlContext_perform([&](CGLContextObj) {
    std::lock_guard<std::mutex> guard(lockFor(mesh));
    downloadLocked(mesh);
  });
}

// The pointers handed out still belong to the mesh, so the caller must not free them. They last
// until the array is replaced or removed or the mesh is freed. An absent attribute gives null, and
// output pointers that are null are skipped.
void ZelMesh_getCPUBuffers(ZelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements) {
  if (!mesh) {
    if (vertexCount) *vertexCount = 0;
    if (positions) *positions = nullptr;
    if (normals) *normals = nullptr;
    if (textureCoordinates) *textureCoordinates = nullptr;
    if (colors) *colors = nullptr;
    if (elementCount) *elementCount = 0;
    if (elements) *elements = nullptr;
    return;
  }
  // Must come before the guard: the download locks the same mutex, which would hang if this thread
  // already held it.
  ZelMesh_download(mesh);
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  if (vertexCount) *vertexCount = mesh->vertexCount;
  if (positions) *positions = mesh->positions;
  if (normals) *normals = mesh->normals;
  if (textureCoordinates) *textureCoordinates = mesh->textureCoordinates;
  if (colors) *colors = mesh->colors;
  if (elementCount) *elementCount = mesh->elementCount;
  if (elements) *elements = mesh->elements;
}

// Uploads on demand, and adds no references, so the names are good only while the mesh holds them.
// After an upload that failed, combinedBuffer comes out as 0.
void ZelMesh_getGPUBuffers(ZelMesh mesh, unsigned int *vertexCount, unsigned int *combinedBuffer,
                           uintptr_t *normalOffset, uintptr_t *textureCoordinateOffset, uintptr_t *colorOffset,
                           unsigned int *elementCount, unsigned int *elementBuffer) {
  if (!mesh) {
    if (vertexCount) *vertexCount = 0;
    if (combinedBuffer) *combinedBuffer = 0;
    if (normalOffset) *normalOffset = 0;
    if (textureCoordinateOffset) *textureCoordinateOffset = 0;
    if (colorOffset) *colorOffset = 0;
    if (elementCount) *elementCount = 0;
    if (elementBuffer) *elementBuffer = 0;
    return;
  }
  // As with the download, this takes the mesh's lock itself and so must run before the guard.
  ZelMesh_upload(mesh);
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  if (vertexCount) *vertexCount = mesh->vertexCount;
  if (combinedBuffer) *combinedBuffer = mesh->combinedBuffer;
  if (normalOffset) *normalOffset = mesh->normalOffset;
  if (textureCoordinateOffset) *textureCoordinateOffset = mesh->textureCoordinateOffset;
  if (colorOffset) *colorOffset = mesh->colorOffset;
  if (elementCount) *elementCount = mesh->elementCount;
  if (elementBuffer) *elementBuffer = mesh->elementBuffer;
}

// Replaces all data at once: null for an attribute removes it, and the new arrays become the
// mesh's own. The assembly method, primitive size and face culling stay as they were. Pointers
// obtained earlier from ZelMesh_getCPUBuffers are freed unless they are passed in again.
void ZelMesh_setCPUBuffers(ZelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount,
                           unsigned int *elements) {
  if (!mesh) return;
  {
    std::lock_guard<std::mutex> guard(lockFor(mesh));
    mesh->vertexCount = vertexCount;
    mesh->elementCount = elementCount;
    auto replace = [](auto *&current, auto *replacement) {
      // A caller may edit an array in place and pass the same pointer back; freeing it here would
      // leave the mesh holding freed memory.
      if (current == replacement) return;
      free(current);
      current = replacement;
    };
    replace(mesh->positions, positions);
    replace(mesh->normals, normals);
    replace(mesh->textureCoordinates, textureCoordinates);
    replace(mesh->colors, colors);
    replace(mesh->elements, elements);
    // The old buffers no longer match the arrays. Clearing them also lets the upload below
    // proceed, since it returns at once for a mesh that has a combined buffer.
    releaseGpuBuffers(mesh);
  }
  ZelMesh_upload(mesh);
}

void ZelMesh_removeTextureCoordinates(ZelMesh mesh) {
  if (!mesh) return;
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  free(mesh->textureCoordinates);
  mesh->textureCoordinates = nullptr;
  // The coordinates stay in the GPU buffer, which copies may share, and only this mesh's offset is
  // cleared. Otherwise needsDownloadLocked would see a block without an array and fetch them back.
  if (mesh->combinedBuffer) mesh->textureCoordinateOffset = 0;
}

ZelMesh_ElementAssemblyMethod ZelMesh_getElementAssemblyMethod(ZelMesh mesh) {
  return mesh ? mesh->elementAssemblyMethod : 0;
}

ZelMesh_FaceCulling ZelMesh_getFaceCulling(ZelMesh mesh) { return mesh ? mesh->faceCulling : 0; }

// Translates the setting for glCullFace. 0 means that culling should be disabled, and is not a
// value to pass to GL.
unsigned int ZelMesh_getFaceCullingGL(ZelMesh mesh) {
  if (!mesh) return 0;
  switch (mesh->faceCulling) {
    case ZelMesh_CullBackFaces:
      return GL_BACK;
    case ZelMesh_CullFrontFaces:
      return GL_FRONT;
    default:
      return 0;
  }
}

double ZelMesh_getPrimitiveSize(ZelMesh mesh) { return mesh ? mesh->primitiveSize : 0; }

// In bytes, not elements. It does not trigger an upload, so a mesh whose elements are not on the
// GPU gives 0.
unsigned int ZelMesh_getElementBufferSize(ZelMesh mesh) {
  if (!mesh) return 0;
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  return mesh->elementBufferSize;
}

// A null mesh gives 0, which is also the value of GL_POINTS, so callers should test the mesh
// rather than the result. Methods not listed are drawn as individual triangles.
unsigned int ZelMesh_getGlMode(ZelMesh mesh) {
  if (!mesh) return 0;
  switch (mesh->elementAssemblyMethod) {
    case ZelMesh_TriangleStrip:
      return GL_TRIANGLE_STRIP;
    case ZelMesh_TriangleFan:
      return GL_TRIANGLE_FAN;
    case ZelMesh_IndividualLines:
      return GL_LINES;
    case ZelMesh_LineStrip:
      return GL_LINE_STRIP;
    case ZelMesh_Points:
      return GL_POINTS;
    default:
      return GL_TRIANGLES;
  }
}

void ZelMesh_setFaceCulling(ZelMesh mesh, ZelMesh_FaceCulling faceCulling) {
  if (mesh) mesh->faceCulling = faceCulling;
}

void ZelMesh_setPrimitiveSize(ZelMesh mesh, double primitiveSize) {
  if (mesh) mesh->primitiveSize = primitiveSize;
}

// How many elements to draw, or vertices when there are no elements, leaving out an incomplete
// last primitive.
unsigned int ZelMesh_getCompleteElementCount(ZelMesh mesh) {
  if (!mesh) return 0;
  return static_cast<unsigned int>(
      zel::mesh::completeElementCount(mesh->elementAssemblyMethod, elementsOrVertices(mesh)));
}

unsigned long ZelMesh_getSplitPrimitiveCount(ZelMesh mesh) {
  return mesh ? splitPrimitiveCount(mesh->elementAssemblyMethod, elementsOrVertices(mesh)) : 0;
}

unsigned long ZelMesh_getSplitVertexCount(ZelMesh mesh) {
  return mesh ? splitVertexCount(mesh->elementAssemblyMethod, elementsOrVertices(mesh)) : 0;
}

const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method) {
  // The unsigned cast turns negative values into large ones, so a single comparison rejects values
  // at both ends.
  const auto index = static_cast<uint32_t>(method);
  return index < std::size(methodNames) ? methodNames[index] : nullptr;
}

// The match is exact and case-sensitive. Null and unknown names give individual triangles, so a
// caller cannot detect a misspelt name from the result.
ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text) {
  if (text)
    for (uint32_t i = 0; i < std::size(methodNames); ++i)
      if (strcmp(text, methodNames[i]) == 0) return i;
  return ZelMesh_IndividualTriangles;
}

// The new mesh has CPU arrays of its own, so they can be changed without touching the source, but
// it shares the GPU buffers until one of the two replaces its data.
ZelMesh ZelMesh_copy(ZelMesh mesh) {
  if (!mesh) return nullptr;
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  return copyLocked(mesh, true);
}

// Cheap when the source is on the GPU: only references are added, and the copy downloads its own
// arrays if someone asks for them.
ZelMesh ZelMesh_copyShallow(ZelMesh mesh) {
  if (!mesh) return nullptr;
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  // Without GPU buffers the CPU arrays are the only copy of the data: keep them.
  return copyLocked(mesh, mesh->combinedBuffer == 0);
}

// The box encloses the transformed positions and is aligned to the axes after the transform. It
// covers all vertices, including those that no element uses. A null matrix means no transform; a
// null or empty mesh gives a box of zeros.
ZelBox ZelMesh_bounds(ZelMesh mesh, const float matrix[16]) {
  ZelBox box = {{0, 0, 0}, {0, 0, 0}};
  if (!mesh || !mesh->vertexCount) return box;
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float *m = matrix ? matrix : identity;
  unsigned int n = 0;
  float *positions = nullptr;
  // May need the GL context, because a mesh that exists only on the GPU has its positions
  // downloaded first.
  ZelMesh_getCPUBuffers(mesh, &n, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!positions || !n) return box;
  float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
  for (unsigned int i = 0; i < n; ++i) {
    const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
    // The matrix is column-major, with the translation in entries 12 to 14. The bottom row is
    // ignored, so a perspective matrix gets no division.
    const float p[3] = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                        m[2] * x + m[6] * y + m[10] * z + m[14]};
    for (int k = 0; k < 3; ++k) {
      // The first vertex sets both ends. Starting from the zeros instead would stretch the box to
      // the origin for a mesh that lies away from it.
      if (i == 0 || p[k] < low[k]) low[k] = p[k];
      if (i == 0 || p[k] > high[k]) high[k] = p[k];
    }
  }
  // Along one axis, ends of -1 and 3 give a center of 1 and a size of 4.
  box.center = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2};
  box.size = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
  return box;
}

bool ZelMesh_isPopulated(ZelMesh mesh) { return mesh && mesh->vertexCount; }

// The JSON carries only the address, not the mesh data, and holds no reference. The mesh must
// therefore be kept alive by someone else until the JSON is turned back into a mesh.
struct json_object *ZelMesh_getJson(ZelMesh mesh) {
  if (!mesh) return nullptr;
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(mesh))));
  return js;
}

struct json_object *ZelMesh_getInterprocessJson(ZelMesh mesh) {
  return ZelMesh_getJson(mesh);
}

// Gives the existing mesh, not a copy, and adds no reference; a caller that keeps it must retain
// it. Anything but an object with an integer "pointer" gives null.
ZelMesh ZelMesh_makeFromJson(struct json_object *js) {
  struct json_object *pointer = nullptr;
  if (!json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "pointer", &pointer) ||
      !json_object_is_type(pointer, json_type_int))
    return nullptr;
  auto mesh = reinterpret_cast<ZelMesh>(static_cast<intptr_t>(json_object_get_int64(pointer)));
  // The address comes from outside: use it only if it names a mesh that someone holds.
  return ZelHeap_isLive(mesh, reinterpret_cast<ZelDeallocator>(freeMesh)) ? mesh : nullptr;
}

ZelMesh ZelMesh_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelMesh_makeFromJson); }

char *ZelMesh_getString(ZelMesh mesh) { return ZelJson_takeCompactString(ZelMesh_getJson(mesh)); }

char *ZelMesh_getInterprocessString(ZelMesh mesh) {
  return ZelJson_takeCompactString(ZelMesh_getInterprocessJson(mesh));
}

// Returns HTML text that the caller frees. A triangle strip of 4 vertices without elements begins
// "4 vertices in a strip of 2 triangles". The lock is held throughout, so the counts and the
// arrays described belong together.
char *ZelMesh_getSummary(ZelMesh mesh) {
  if (!mesh) return strdup("Empty mesh");
  std::lock_guard<std::mutex> guard(lockFor(mesh));
  if (!mesh->vertexCount) return strdup("Mesh without any vertices");

  const ZelMesh_ElementAssemblyMethod method = mesh->elementAssemblyMethod;
  const char *separator, *primitive;
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_IndividualLines:
    case ZelMesh_Points:
      separator = ", ";
      break;
    case ZelMesh_TriangleStrip:
    case ZelMesh_LineStrip:
      separator = " in a strip of ";
      break;
    case ZelMesh_TriangleFan:
      separator = " in a fan of ";
      break;
    default:
      separator = " (unknown element assembly method)";
      break;
  }
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan:
      primitive = "triangle";
      break;
    case ZelMesh_IndividualLines:
    case ZelMesh_LineStrip:
      primitive = "line";
      break;
    case ZelMesh_Points:
      primitive = "point";
      break;
    default:
      primitive = "";
      break;
  }
  const unsigned long primitives = splitPrimitiveCount(method, elementsOrVertices(mesh));

  char *firstPosition = nullptr;
  // Nothing is downloaded for a summary, so a mesh whose positions are only on the GPU shows no
  // first position.
  if (mesh->positions) {
    char *point = ZelPoint3d_getSummary({mesh->positions[0], mesh->positions[1], mesh->positions[2]});
    firstPosition = ZelText_format("<div>with first position (%s)</div>", point);
    free(point);
  }
  const char *yes = "\u2713", *no = "\u25fb";
  // An attribute counts as present if either side has it. For positions the combined buffer alone
  // is enough, because it begins with them; the others need a nonzero offset.
  char *summary = ZelText_format(
      "<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div><div>%s texture coordinates</div>"
      "<div>%s vertex colors</div>",
      mesh->vertexCount, mesh->vertexCount == 1 ? "vertex" : "vertices", separator, primitives, primitive,
      primitives == 1 ? "" : "s", firstPosition ? firstPosition : "",
      mesh->positions || mesh->combinedBuffer ? yes : no, mesh->normals || mesh->normalOffset ? yes : no,
      mesh->textureCoordinates || mesh->textureCoordinateOffset ? yes : no,
      mesh->colors || mesh->colorOffset ? yes : no);
  free(firstPosition);
  return summary;
}

void ZelMesh_retain(ZelMesh mesh) { ZelRetain(mesh); }

void ZelMesh_release(ZelMesh mesh) { ZelRelease(mesh); }

}  // extern "C"
