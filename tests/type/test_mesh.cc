// Meshes: upload and download through the planar combined buffer, replacement, copies and the pool
// references behind them, counts, method names, bounds, the summary and the JSON forms.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelMesh.h"
#include "ZelTestSupport.h"
#include "ZelText.h"

namespace {

using zeltest::take;

// The contents of a GL buffer, read back whole with glGetBufferSubData.
std::vector<unsigned char> bufferContents(GLuint name) {
  // Filled by reference inside the block below, so the result relies on ZelGlContext_perform
  // having run the block by the time it returns.
  std::vector<unsigned char> bytes;
  ZelGlContext_perform([&](CGLContextObj) {
    GLint previous = 0, size = 0;
    // The copy-read target is used so that the array and element bindings, which some tests
    // inspect, stay untouched. Its own previous binding is saved here and put back at the end.
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    glBindBuffer(GL_COPY_READ_BUFFER, name);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    bytes.resize(static_cast<size_t>(size));
    // An empty buffer is skipped, as an empty vector need not have a usable data pointer.
    if (size) glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previous));
  });
  return bytes;
}

// Reads count values of T starting at a byte offset. If the range runs past the end, nothing is
// copied and the result is count zeros, so a buffer that is too short shows up as a failed
// comparison and not as a read out of bounds.
template <typename T>
std::vector<T> slice(const std::vector<unsigned char> &bytes, size_t offset, size_t count) {
  std::vector<T> out(count);
  if (offset + count * sizeof(T) <= bytes.size()) memcpy(out.data(), bytes.data() + offset, count * sizeof(T));
  return out;
}

// Null becomes an empty vector, which equals the empty vector that sample leaves for an attribute
// that was not asked for. One comparison thus covers both present and absent arrays; where null
// itself matters, the tests check the pointer separately.
template <typename T>
std::vector<T> array(const T *values, size_t count) {
  return values ? std::vector<T>(values, values + count) : std::vector<T>();
}

// Vertex data whose every number differs, so that a block read from the wrong place shows.
struct MeshData {
  unsigned int n = 0;
  std::vector<float> positions, normals, textureCoordinates, colors;
  std::vector<unsigned int> elements;
};

// Positions have no flag because sample always makes them.
struct Attributes {
  bool normals, textureCoordinates, colors, elements;
};

// Builds n vertices whose attributes lie in separate ranges: positions climb from 1 in quarter
// steps, normals fall from -100, texture coordinates climb from 200 in half steps and colors are
// small multiples of 0.001. Arrays not requested stay empty.
MeshData sample(unsigned int n, Attributes a) {
  MeshData d;
  d.n = n;
  for (unsigned int i = 0; i < 3 * n; ++i) d.positions.push_back(1 + 0.25f * static_cast<float>(i));
  if (a.normals)
    for (unsigned int i = 0; i < 3 * n; ++i) d.normals.push_back(-100 - static_cast<float>(i));
  if (a.textureCoordinates)
    for (unsigned int i = 0; i < 2 * n; ++i) d.textureCoordinates.push_back(200 + 0.5f * static_cast<float>(i));
  if (a.colors)
    for (unsigned int i = 0; i < 4 * n; ++i) d.colors.push_back(0.001f * static_cast<float>(i + 1));
  // Two indices per vertex, wrapped by the remainder to stay below n. For n = 5 they run 3, 0, 2,
  // 4, 1 and then repeat. With n = 0 the loop body does not run, so there is no division by zero.
  if (a.elements)
    for (unsigned int i = 0; i < 2 * n; ++i) d.elements.push_back((i * 7 + 3) % n);
  return d;
}

// Gives the mesh arrays it can own: they come from malloc, and the tests leave freeing them to the
// mesh. An empty vector becomes null, which is how an absent attribute is passed on.
template <typename T>
T *mallocCopy(const std::vector<T> &values) {
  if (values.empty()) return nullptr;
  auto *out = static_cast<T *>(malloc(values.size() * sizeof(T)));
  memcpy(out, values.data(), values.size() * sizeof(T));
  return out;
}

// Returns a mesh that is already uploaded and retained once, so the caller owes it one
// ZelMesh_release. The mesh takes over the copied arrays, while d stays with the caller for
// comparison.
ZelMesh makeMesh(const MeshData &d, ZelMesh_ElementAssemblyMethod method = ZelMesh_IndividualTriangles) {
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(
      d.n, mallocCopy(d.positions), mallocCopy(d.normals), mallocCopy(d.textureCoordinates), mallocCopy(d.colors),
      static_cast<unsigned int>(d.elements.size()), mallocCopy(d.elements), method);
  ZelMesh_retain(mesh);
  return mesh;
}

// A mesh with counts and a method but no data at all (for counting and naming).
ZelMesh countingMesh(unsigned int vertexCount, unsigned int elementCount, ZelMesh_ElementAssemblyMethod method) {
  // Both buffer names and all sizes and offsets are 0, so there is nothing to download. As in
  // makeMesh, the caller owes one release.
  ZelMesh mesh = ZelMesh_makeFromGPUBuffers(vertexCount, 0, 0, 0, 0, 0, elementCount, 0, 0, method);
  ZelMesh_retain(mesh);
  return mesh;
}

const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// Every combination of attributes, with and without elements: the combined buffer holds the blocks
// planar at the offsets of the layout (checked in units of the vertex count), the element buffer holds
// the elements, and a copy without CPU arrays downloads exactly the data that was given.
TEST(Mesh, UploadAndDownloadEveryAttributeCombination) {
  // The offsets follow from the bytes per vertex: positions 12, normals 12, texture coordinates 8,
  // colors 16, packed in that order. With all four, colors start at 12 + 12 + 8 = 32 and the total
  // is 48; for n = 5 that is byte 160 of 240. An absent attribute has offset 0, which cannot be
  // mistaken for a real one because positions occupy the start.
  const struct {
    const char *name;
    Attributes attributes;
    unsigned int normalOffset, textureCoordinateOffset, colorOffset, size;  // × n bytes
  } cases[] = {
      {"positions", {false, false, false, false}, 0, 0, 0, 12},
      {"positions, normals", {true, false, false, false}, 12, 0, 0, 24},
      {"positions, texture coordinates", {false, true, false, false}, 0, 12, 0, 20},
      {"positions, colors", {false, false, true, false}, 0, 0, 12, 28},
      {"positions, normals, colors", {true, false, true, false}, 12, 0, 24, 40},
      {"positions, texture coordinates, colors", {false, true, true, false}, 0, 12, 20, 36},
      {"all", {true, true, true, false}, 12, 24, 32, 48},
      {"positions + elements", {false, false, false, true}, 0, 0, 0, 12},
      {"positions, normals + elements", {true, false, false, true}, 12, 0, 0, 24},
      {"positions, texture coordinates + elements", {false, true, false, true}, 0, 12, 0, 20},
      {"positions, colors + elements", {false, false, true, true}, 0, 0, 12, 28},
      {"all + elements", {true, true, true, true}, 12, 24, 32, 48},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned int n = 5;
    const MeshData d = sample(n, c.attributes);
    ZelMesh mesh = makeMesh(d);

    unsigned int vertexCount = 0, combined = 0, elementCount = 0, elementBuffer = 0;
    // Starting at 1 shows that the getter writes 0 for an absent attribute instead of leaving the
    // variable alone.
    uintptr_t normalOffset = 1, textureCoordinateOffset = 1, colorOffset = 1;
    ZelMesh_getGPUBuffers(mesh, &vertexCount, &combined, &normalOffset, &textureCoordinateOffset, &colorOffset,
                          &elementCount, &elementBuffer);
    EXPECT_EQ(vertexCount, n);
    // An assertion that ends the test, since reading back buffer 0 would make the later
    // comparisons meaningless.
    ASSERT_NE(combined, 0u);
    EXPECT_EQ(normalOffset, c.normalOffset * n);
    EXPECT_EQ(textureCoordinateOffset, c.textureCoordinateOffset * n);
    EXPECT_EQ(colorOffset, c.colorOffset * n);
    EXPECT_EQ(mesh->combinedBufferSize, c.size * n);
    EXPECT_EQ(elementCount, d.elements.size());
    // Indices are 4-byte unsigned integers: 10 elements for n = 5 take 40 bytes.
    EXPECT_EQ(ZelMesh_getElementBufferSize(mesh), 4 * d.elements.size());

    const std::vector<unsigned char> gpu = bufferContents(combined);
    // The size must match exactly, so padding between or after the blocks would fail here.
    ASSERT_EQ(gpu.size(), c.size * n);
    EXPECT_EQ(slice<float>(gpu, 0, 3 * n), d.positions);
    if (c.attributes.normals) {
      EXPECT_EQ(slice<float>(gpu, c.normalOffset * n, 3 * n), d.normals);
    }
    if (c.attributes.textureCoordinates) {
      EXPECT_EQ(slice<float>(gpu, c.textureCoordinateOffset * n, 2 * n), d.textureCoordinates);
    }
    if (c.attributes.colors) {
      EXPECT_EQ(slice<float>(gpu, c.colorOffset * n, 4 * n), d.colors);
    }
    if (c.attributes.elements) {
      ASSERT_NE(elementBuffer, 0u);
      const std::vector<unsigned char> indices = bufferContents(elementBuffer);
      EXPECT_EQ(indices.size(), 4 * d.elements.size());
      EXPECT_EQ(slice<unsigned int>(indices, 0, d.elements.size()), d.elements);
    }

    // Download into a copy that has only the GPU side.
    ZelMesh shallow = ZelMesh_copyShallow(mesh);
    ZelMesh_retain(shallow);
    // With no CPU positions in the copy, whatever the getter returns next has to come from the GPU
    // buffers.
    EXPECT_EQ(shallow->positions, nullptr);
    unsigned int downloadedCount = 0, downloadedElementCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
    unsigned int *elements = nullptr;
    // The getter downloads what is missing and hands out the mesh's own arrays. They are not freed
    // here and must not be used after the copy is released.
    ZelMesh_getCPUBuffers(shallow, &downloadedCount, &positions, &normals, &textureCoordinates, &colors,
                          &downloadedElementCount, &elements);
    EXPECT_EQ(downloadedCount, n);
    EXPECT_EQ(downloadedElementCount, d.elements.size());
    EXPECT_EQ(array(positions, 3 * n), d.positions);
    EXPECT_EQ(array(normals, 3 * n), d.normals);
    EXPECT_EQ(array(textureCoordinates, 2 * n), d.textureCoordinates);
    EXPECT_EQ(array(colors, 4 * n), d.colors);
    EXPECT_EQ(array(elements, d.elements.size()), d.elements);
    // The comparisons above treat null and empty alike, so these two lines insist on a null
    // pointer for an absent attribute.
    EXPECT_EQ(normals == nullptr, !c.attributes.normals);
    EXPECT_EQ(elements == nullptr, !c.attributes.elements);

    ZelMesh_release(shallow);
    ZelMesh_release(mesh);
  }
}

// Zero vertices still produce a buffer name, but one with size 0. A nonzero name alone therefore
// does not mean that a mesh has data, and ZelMesh_isPopulated reports false.
TEST(Mesh, MeshWithoutVerticesUploadsEmptyBuffers) {
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, ZelMesh_Points);
  ZelMesh_retain(mesh);
  EXPECT_NE(mesh->combinedBuffer, 0u);
  EXPECT_EQ(mesh->combinedBufferSize, 0u);
  EXPECT_FALSE(ZelMesh_isPopulated(mesh));
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);
  // Starts at 1 so that the 0 expected below has to be written by the getter.
  unsigned int count = 1;
  float *positions = nullptr;
  ZelMesh_getCPUBuffers(shallow, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(positions, nullptr);
  ZelMesh_release(shallow);
  ZelMesh_release(mesh);
}

// Upload inside a caller's GL block leaves the caller's bindings, including its vertex array's element
// buffer, as they were.
TEST(Mesh, UploadLeavesTheCallersBindings) {
  ZelGlContext_perform([](CGLContextObj) {
    GLuint vertexArray = 0, arrayBuffer = 0, elementBuffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &arrayBuffer);
    glGenBuffers(1, &elementBuffer);
    // The vertex array has to be bound before the element buffer, because GL stores the element
    // array binding in the vertex array object that is current at that moment.
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);

    // The mesh is made while the caller's objects are bound, so its upload runs in the middle of
    // the caller's GL state. All attributes and elements are present, so both kinds of buffer are
    // involved.
    ZelMesh mesh = makeMesh(sample(4, {true, true, true, true}));
    ZelMesh shallow = ZelMesh_copyShallow(mesh);
    ZelMesh_retain(shallow);
    // The shallow copy lacks CPU arrays, so this call has real work to do and the bindings are
    // tested across a download as well as an upload.
    ZelMesh_download(shallow);
    EXPECT_NE(shallow->elements, nullptr);

    GLint binding = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), arrayBuffer);
    // This query reads the current vertex array's element binding, so it is meaningful only
    // because the vertex array itself was found unchanged above.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), elementBuffer);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ZelMesh_release(shallow);
    ZelMesh_release(mesh);
    // Unbinding the vertex array first leaves its element binding behind with it; the array buffer
    // binding belongs to the context and is cleared on its own.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    GLuint buffers[] = {arrayBuffer, elementBuffer};
    glDeleteBuffers(2, buffers);
  });
}

// Download fills in only what the CPU side lacks: arrays that exist are kept as they are.
TEST(Mesh, DownloadFillsInOnlyMissingArrays) {
  const MeshData d = sample(3, {true, false, true, false});
  ZelMesh mesh = makeMesh(d);
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);
  // CPU positions that differ from the GPU's; normals and colors only on the GPU side.
  float *own = static_cast<float *>(malloc(9 * sizeof(float)));
  // 42 occurs nowhere in the sample's positions, which run from 1 to 3 for three vertices, so an
  // overwrite by downloaded data would be visible.
  for (int i = 0; i < 9; ++i) own[i] = 42;
  // The mesh owns the array from here on, which is why it comes from malloc and is not freed in
  // this test.
  shallow->positions = own;

  float *positions = nullptr, *normals = nullptr, *colors = nullptr;
  ZelMesh_getCPUBuffers(shallow, nullptr, &positions, &normals, nullptr, &colors, nullptr, nullptr);
  // The same pointer shows that the array was not replaced; the next line shows that it was not
  // written over in place either.
  EXPECT_EQ(positions, own);
  EXPECT_EQ(array(positions, 9), std::vector<float>(9, 42));
  EXPECT_EQ(array(normals, 9), d.normals);
  EXPECT_EQ(array(colors, 12), d.colors);

  // Nothing left to download: the arrays stay the same.
  float *again = nullptr;
  ZelMesh_getCPUBuffers(shallow, nullptr, nullptr, &again, nullptr, nullptr, nullptr, nullptr);
  // An equal pointer means that pointers handed out by an earlier call stay valid across a later
  // one, as long as the data is not replaced.
  EXPECT_EQ(again, normals);
  ZelMesh_release(shallow);
  ZelMesh_release(mesh);
}

// Replacing the data re-uploads it, keeps arrays passed again, and gives the old buffers back to the
// pool only once no copy holds them.
TEST(Mesh, ReplacingDataUploadsAgain) {
  const MeshData before = sample(4, {true, false, false, true});
  ZelMesh mesh = makeMesh(before);
  // This copy keeps a reference to the old buffers, so they stay in use while the mesh moves on to
  // new ones.
  ZelMesh sharing = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(sharing);
  const unsigned int oldCombined = mesh->combinedBuffer;

  const MeshData after = sample(6, {false, true, true, false});
  // Kept in a variable so that the test can check that the mesh adopts this very array instead of
  // copying it.
  float *grown = mallocCopy(after.positions);
  // Vertex count, attributes and elements all change together: normals and elements are dropped,
  // texture coordinates and colors are added. A null argument removes the array the mesh had.
  ZelMesh_setCPUBuffers(mesh, 6, grown, nullptr, mallocCopy(after.textureCoordinates), mallocCopy(after.colors), 0,
                        nullptr);
  EXPECT_EQ(mesh->vertexCount, 6u);
  EXPECT_EQ(mesh->positions, grown);
  EXPECT_EQ(mesh->normals, nullptr);
  EXPECT_EQ(mesh->elements, nullptr);
  EXPECT_EQ(mesh->elementCount, 0u);
  EXPECT_EQ(mesh->normalOffset, 0u);
  // For 6 vertices without normals, texture coordinates follow the positions at 6 × 12 = 72,
  // colors follow at 72 + 6 × 8 = 120, and the end is 120 + 6 × 16 = 216.
  EXPECT_EQ(mesh->textureCoordinateOffset, 72u);
  EXPECT_EQ(mesh->colorOffset, 120u);
  EXPECT_EQ(mesh->combinedBufferSize, 216u);
  ASSERT_NE(mesh->combinedBuffer, 0u);
  // The old buffer is still held by the sharing copy, so it cannot be the one that received the
  // new data.
  EXPECT_NE(mesh->combinedBuffer, oldCombined);

  const std::vector<unsigned char> gpu = bufferContents(mesh->combinedBuffer);
  EXPECT_EQ(slice<float>(gpu, 0, 18), after.positions);
  EXPECT_EQ(slice<float>(gpu, 72, 12), after.textureCoordinates);
  EXPECT_EQ(slice<float>(gpu, 120, 24), after.colors);

  // The copy still has the old data on the GPU side.
  float *oldNormals = nullptr;
  unsigned int *oldElements = nullptr;
  // The copy has no CPU arrays of its own, so this downloads from the old buffers, using the old
  // offsets and counts that it kept.
  ZelMesh_getCPUBuffers(sharing, nullptr, nullptr, &oldNormals, nullptr, nullptr, nullptr, &oldElements);
  EXPECT_EQ(array(oldNormals, 12), before.normals);
  EXPECT_EQ(array(oldElements, before.elements.size()), before.elements);

  // Replacing with the same arrays keeps them (no double free) and uploads the same data again.
  float *same = mesh->positions;
  float *sameColors = mesh->colors;
  float *sameTextureCoordinates = mesh->textureCoordinates;
  // Passing the mesh its own pointers must not free them first, or the upload would read released
  // memory. The colors are read back from the GPU to show that the data survived.
  ZelMesh_setCPUBuffers(mesh, 6, same, nullptr, sameTextureCoordinates, sameColors, 0, nullptr);
  EXPECT_EQ(mesh->positions, same);
  EXPECT_EQ(slice<float>(bufferContents(mesh->combinedBuffer), 120, 24), after.colors);

  ZelMesh_release(sharing);
  ZelMesh_release(mesh);
}

// The GPU buffers are counted in the pool: a buffer goes back to it only when the last mesh holding it
// is freed.
TEST(Mesh, CopiesShareGpuBuffersByReference) {
  // A size no other test uses, so that the pool's answers are about these buffers only.
  const MeshData d = sample(97, {true, true, false, true});
  ZelMesh mesh = makeMesh(d);
  // Names and sizes are noted now because the mesh is freed before the pool is questioned. For 97
  // vertices with normals and texture coordinates the combined buffer takes 97 × 32 = 3104 bytes,
  // and 194 indices take 776.
  const unsigned int combined = mesh->combinedBuffer, combinedSize = mesh->combinedBufferSize;
  const unsigned int elements = mesh->elementBuffer, elementSize = mesh->elementBufferSize;

  ZelMesh deep = ZelMesh_copy(mesh);
  ZelMesh_retain(deep);
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);

  // The deep copy duplicates every CPU array; the shallow one has none; both share the buffers.
  EXPECT_NE(deep->positions, mesh->positions);
  EXPECT_EQ(array(deep->positions, 3 * 97), d.positions);
  EXPECT_EQ(array(deep->normals, 3 * 97), d.normals);
  EXPECT_EQ(array(deep->textureCoordinates, 2 * 97), d.textureCoordinates);
  EXPECT_EQ(deep->colors, nullptr);
  EXPECT_EQ(array(deep->elements, d.elements.size()), d.elements);
  EXPECT_EQ(shallow->positions, nullptr);
  EXPECT_EQ(shallow->normals, nullptr);
  EXPECT_EQ(shallow->textureCoordinates, nullptr);
  EXPECT_EQ(shallow->elements, nullptr);
  // The GPU description has to be identical in both copies: a shared buffer can be read correctly
  // only with the same counts and offsets.
  for (ZelMesh copy : {deep, shallow}) {
    EXPECT_EQ(copy->vertexCount, mesh->vertexCount);
    EXPECT_EQ(copy->elementCount, mesh->elementCount);
    EXPECT_EQ(copy->combinedBuffer, combined);
    EXPECT_EQ(copy->combinedBufferSize, combinedSize);
    EXPECT_EQ(copy->normalOffset, mesh->normalOffset);
    EXPECT_EQ(copy->textureCoordinateOffset, mesh->textureCoordinateOffset);
    EXPECT_EQ(copy->colorOffset, mesh->colorOffset);
    EXPECT_EQ(copy->elementBuffer, elements);
    EXPECT_EQ(copy->elementBufferSize, elementSize);
  }

  // Asks the pool for a buffer of the given type and size and returns its name. Getting a known
  // name back shows that the buffer had been returned to the pool; a different name shows that it
  // was still held.
  auto poolGives = [](ZelGlPool_BufferType type, unsigned long bytes) {
    GLuint name = 0;
    ZelGlContext_perform([&](CGLContextObj ctx) { name = ZelGlPool_use(ctx, type, bytes); });
    return name;
  };
  // The original and the deep copy go first, leaving the shallow copy, which has no CPU data, as
  // the last holder.
  ZelMesh_release(mesh);
  ZelMesh_release(deep);
  // The shallow copy still holds both buffers: the pool makes new ones, and the data is intact.
  const GLuint otherCombined = poolGives(ZelGlPool_ArrayBuffer, combinedSize);
  const GLuint otherElements = poolGives(ZelGlPool_ElementArrayBuffer, elementSize);
  EXPECT_NE(otherCombined, combined);
  EXPECT_NE(otherElements, elements);
  float *normals = nullptr;
  unsigned int *indices = nullptr;
  // Run after the pool has handed out other buffers of the same sizes, so it also shows that those
  // requests did not disturb the shared data.
  ZelMesh_getCPUBuffers(shallow, nullptr, nullptr, &normals, nullptr, nullptr, nullptr, &indices);
  EXPECT_EQ(array(normals, 3 * 97), d.normals);
  EXPECT_EQ(array(indices, d.elements.size()), d.elements);

  // The last holder gone, the buffers are back in the pool.
  ZelMesh_release(shallow);
  EXPECT_EQ(poolGives(ZelGlPool_ArrayBuffer, combinedSize), combined);
  EXPECT_EQ(poolGives(ZelGlPool_ElementArrayBuffer, elementSize), elements);
  // These names came straight from the pool and no mesh holds them any more. Retaining and then
  // releasing each one gives it back under the type and size it was requested with.
  for (GLuint name : {combined, otherCombined}) {
    ZelGlPool_retain(name);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, combinedSize, name);
  }
  for (GLuint name : {elements, otherElements}) {
    ZelGlPool_retain(name);
    ZelGlPool_release(ZelGlPool_ElementArrayBuffer, elementSize, name);
  }

  EXPECT_EQ(ZelMesh_copy(nullptr), nullptr);
  EXPECT_EQ(ZelMesh_copyShallow(nullptr), nullptr);
}

TEST(Mesh, CopiesKeepSettings) {
  ZelMesh mesh = makeMesh(sample(4, {false, false, false, false}), ZelMesh_LineStrip);
  ZelMesh_setFaceCulling(mesh, ZelMesh_CullFrontFaces);
  ZelMesh_setPrimitiveSize(mesh, 2.5);
  // Both copies are made before the loop body runs, so releasing the first cannot influence how
  // the second is made.
  for (ZelMesh copy : {ZelMesh_copy(mesh), ZelMesh_copyShallow(mesh)}) {
    ZelMesh_retain(copy);
    EXPECT_EQ(ZelMesh_getElementAssemblyMethod(copy), ZelMesh_LineStrip);
    EXPECT_EQ(ZelMesh_getFaceCulling(copy), ZelMesh_CullFrontFaces);
    EXPECT_EQ(ZelMesh_getPrimitiveSize(copy), 2.5);
    ZelMesh_release(copy);
  }
  ZelMesh_release(mesh);
}

// A mesh whose data exists only on the CPU side (nothing was uploaded) keeps it in a shallow copy.
TEST(Mesh, ShallowCopyOfCpuOnlyMeshKeepsTheData) {
  ZelMesh mesh = countingMesh(2, 0, ZelMesh_Points);
  const std::vector<float> positions = {1, 2, 3, 4, 5, 6};
  // Set directly on the structure, past ZelMesh_setCPUBuffers, so that no upload happens and the
  // buffer name stays 0.
  mesh->positions = mallocCopy(positions);
  ZelMesh copy = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(copy);
  // The array is duplicated and not shared, because each mesh frees its own. Dropping it, as a
  // shallow copy otherwise does, would lose the data, since there is no GPU side to download from.
  EXPECT_NE(copy->positions, mesh->positions);
  EXPECT_EQ(array(copy->positions, 6), positions);
  ZelMesh_release(copy);
  ZelMesh_release(mesh);
}

TEST(Mesh, RemovingTextureCoordinates) {
  const MeshData d = sample(3, {true, true, true, false});
  ZelMesh mesh = makeMesh(d);
  const unsigned int combined = mesh->combinedBuffer;
  // A snapshot of the raw bytes, to show later that removal changes the mesh's description and not
  // the shared buffer.
  const std::vector<unsigned char> before = bufferContents(combined);
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);

  // Covers a mesh with a CPU array to drop and one that knows its texture coordinates from the GPU
  // offset alone.
  for (ZelMesh m : {mesh, shallow}) {
    ZelMesh_removeTextureCoordinates(m);
    EXPECT_EQ(m->textureCoordinates, nullptr);
    EXPECT_EQ(m->textureCoordinateOffset, 0u);
    EXPECT_EQ(m->combinedBuffer, combined);
    EXPECT_EQ(m->normalOffset, 36u);
    // The colors keep their place at 3 × (12 + 12 + 8) = 96. The removed block stays in the buffer
    // as a gap, so offsets held by other meshes remain right; the texture coordinate offset of 0
    // is what marks it absent.
    EXPECT_EQ(m->colorOffset, 96u);
  }
  EXPECT_EQ(bufferContents(combined), before);
  // A download does not bring them back; the rest still comes.
  float *textureCoordinates = nullptr, *colors = nullptr;
  ZelMesh_getCPUBuffers(shallow, nullptr, nullptr, nullptr, &textureCoordinates, &colors, nullptr, nullptr);
  EXPECT_EQ(textureCoordinates, nullptr);
  EXPECT_EQ(array(colors, 12), d.colors);
  // The white square is the summary's mark for a missing attribute.
  EXPECT_NE(take(ZelMesh_getSummary(mesh)).find("\u25fb texture coordinates"), std::string::npos);
  ZelMesh_removeTextureCoordinates(nullptr);
  ZelMesh_release(shallow);
  ZelMesh_release(mesh);
}

TEST(Mesh, AllocatedArraysHaveTheirSizes) {
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  // Sizes depend on two separate counts: 7 vertices for the attributes and 5 for the elements.
  ZelMesh_allocateCPUBuffers(7, &positions, &normals, &textureCoordinates, &colors, 5, &elements);
  // Writing every byte: the address sanitizer catches an array that is too small.
  memset(positions, 1, 7 * 12);
  memset(normals, 1, 7 * 12);
  memset(textureCoordinates, 1, 7 * 8);
  memset(colors, 1, 7 * 16);
  memset(elements, 1, 5 * 4);
  // The caller owns arrays allocated this way until it passes them to a mesh, and plain free is
  // the right way to drop them.
  for (void *p : std::initializer_list<void *>{positions, normals, textureCoordinates, colors, elements}) free(p);

  // Only the arrays asked for; none for a count of 0.
  positions = nullptr;
  // A nonnull placeholder that is not dereferenced. It makes sure that an element count of 0 sets
  // the pointer to null instead of leaving it as it was.
  elements = reinterpret_cast<unsigned int *>(&positions);
  ZelMesh_allocateCPUBuffers(2, &positions, nullptr, nullptr, nullptr, 0, &elements);
  EXPECT_NE(positions, nullptr);
  EXPECT_EQ(elements, nullptr);
  free(positions);
}

TEST(Mesh, CountsPerElementAssemblyMethod) {
  // n is the number of vertices or elements drawn, complete is how many of them form whole
  // primitives, and splitVertices is the vertex count once strips and fans are taken apart. A
  // strip of 6 gives 6 - 2 = 4 triangles and 4 × 3 = 12 split vertices; a line strip of 5 gives 4
  // lines and 8. Separate triangles and lines keep their count even with a remainder: 7 stays 7
  // although only 6 are complete.
  struct Row {
    uint32_t method;
    unsigned int n;
    unsigned int complete;
    unsigned long primitives, splitVertices;
  };
  const Row rows[] = {
      {ZelMesh_IndividualTriangles, 0, 0, 0, 0},
      {ZelMesh_IndividualTriangles, 2, 0, 0, 2},
      {ZelMesh_IndividualTriangles, 3, 3, 1, 3},
      {ZelMesh_IndividualTriangles, 7, 6, 2, 7},
      {ZelMesh_IndividualTriangles, 9, 9, 3, 9},
      {ZelMesh_TriangleStrip, 0, 0, 0, 0},
      {ZelMesh_TriangleStrip, 1, 0, 0, 0},
      {ZelMesh_TriangleStrip, 2, 0, 0, 0},
      {ZelMesh_TriangleStrip, 3, 3, 1, 3},
      {ZelMesh_TriangleStrip, 6, 6, 4, 12},
      {ZelMesh_TriangleFan, 2, 0, 0, 0},
      {ZelMesh_TriangleFan, 3, 3, 1, 3},
      {ZelMesh_TriangleFan, 5, 5, 3, 9},
      {ZelMesh_IndividualLines, 0, 0, 0, 0},
      {ZelMesh_IndividualLines, 1, 0, 0, 1},
      {ZelMesh_IndividualLines, 5, 4, 2, 5},
      {ZelMesh_IndividualLines, 6, 6, 3, 6},
      {ZelMesh_LineStrip, 0, 0, 0, 0},
      {ZelMesh_LineStrip, 1, 0, 0, 0},
      {ZelMesh_LineStrip, 2, 2, 1, 2},
      {ZelMesh_LineStrip, 5, 5, 4, 8},
      {ZelMesh_Points, 0, 0, 0, 0},
      {ZelMesh_Points, 1, 1, 1, 1},
      {ZelMesh_Points, 4, 4, 4, 4},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.method) + " with n = " + std::to_string(row.n));
    // n counts the elements when there are any, else the vertices.
    std::vector<ZelMesh> meshes = {countingMesh(row.n, 0, row.method)};
    // The 100 vertices are a decoy: if they were counted instead of the elements, the results
    // would not match the row. A row with n = 0 has no such variant, since an element count of 0
    // means counting the vertices.
    if (row.n) meshes.push_back(countingMesh(100, row.n, row.method));
    for (ZelMesh mesh : meshes) {
      EXPECT_EQ(ZelMesh_getCompleteElementCount(mesh), row.complete);
      EXPECT_EQ(ZelMesh_getSplitPrimitiveCount(mesh), row.primitives);
      EXPECT_EQ(ZelMesh_getSplitVertexCount(mesh), row.splitVertices);
      ZelMesh_release(mesh);
    }
  }

  // An unknown method: no complete elements, with the error; no primitives.
  LogCapture log;
  // 6 is the first value past ZelMesh_Points, which is 5.
  ZelMesh unknown = countingMesh(6, 0, 6);
  EXPECT_EQ(ZelMesh_getCompleteElementCount(unknown), 0u);
  EXPECT_EQ(ZelMesh_getSplitPrimitiveCount(unknown), 0u);
  EXPECT_EQ(ZelMesh_getSplitVertexCount(unknown), 0u);
  // Three functions were called, yet a single message is expected, so an unknown method must not
  // be reported again by each count.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Error: Unknown submesh element assembly method: 6"});
  ZelMesh_release(unknown);

  EXPECT_EQ(ZelMesh_getCompleteElementCount(nullptr), 0u);
  EXPECT_EQ(ZelMesh_getSplitPrimitiveCount(nullptr), 0u);
  EXPECT_EQ(ZelMesh_getSplitVertexCount(nullptr), 0u);
}

TEST(Mesh, MethodNamesAndGlModes) {
  // The numbers are written out because they are part of what is tested: renumbering the methods
  // would fail here. The last two rows are unknown methods, which have no name but still draw as
  // triangles.
  const struct {
    uint32_t method;
    const char *name;
    unsigned int glMode;
  } methods[] = {
      {0, "individualTriangles", GL_TRIANGLES},
      {1, "triangleStrip", GL_TRIANGLE_STRIP},
      {2, "triangleFan", GL_TRIANGLE_FAN},
      {3, "individualLines", GL_LINES},
      {4, "lineStrip", GL_LINE_STRIP},
      {5, "points", GL_POINTS},
      {6, nullptr, GL_TRIANGLES},
      {0xffffffffu, nullptr, GL_TRIANGLES},
  };
  for (const auto &m : methods) {
    SCOPED_TRACE(m.method);
    const char *name = ZelMesh_cStringForElementAssemblyMethod(m.method);
    if (m.name) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, m.name);
      EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString(m.name), m.method);
    } else {
      EXPECT_EQ(name, nullptr);
    }
    ZelMesh mesh = countingMesh(3, 0, m.method);
    EXPECT_EQ(ZelMesh_getGlMode(mesh), m.glMode);
    // An unknown method is stored as given; the fallback applies when it is translated to a GL
    // mode, not when the mesh is made.
    EXPECT_EQ(ZelMesh_getElementAssemblyMethod(mesh), m.method);
    ZelMesh_release(mesh);
  }
  // Names match exactly, including case and trailing spaces. Anything else, null included, yields
  // individual triangles, so a caller cannot tell a misspelt name from that method by the result
  // alone.
  for (const char *unknown : {"", "points ", "Points", "triangles", static_cast<const char *>(nullptr)})
    EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString(unknown), ZelMesh_IndividualTriangles);
}

TEST(Mesh, FaceCullingAndPrimitiveSize) {
  ZelMesh mesh = countingMesh(3, 0, ZelMesh_IndividualTriangles);
  // The defaults of a new mesh: back faces culled and a primitive size of 0.
  EXPECT_EQ(ZelMesh_getFaceCulling(mesh), ZelMesh_CullBackFaces);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(mesh), 0);
  // A GL value of 0 stands for no culling. The unknown setting 3 maps to it too, yet is returned
  // unchanged by the getter.
  const struct {
    uint32_t culling;
    unsigned int gl;
  } cases[] = {{0, 0}, {1, GL_BACK}, {2, GL_FRONT}, {3, 0}};
  for (const auto &c : cases) {
    ZelMesh_setFaceCulling(mesh, c.culling);
    EXPECT_EQ(ZelMesh_getFaceCulling(mesh), c.culling);
    EXPECT_EQ(ZelMesh_getFaceCullingGL(mesh), c.gl);
  }
  ZelMesh_setPrimitiveSize(mesh, 3.25);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(mesh), 3.25);
  ZelMesh_release(mesh);

  // Null: every accessor 0, every setter nothing.
  ZelMesh_setFaceCulling(nullptr, ZelMesh_CullFrontFaces);
  ZelMesh_setPrimitiveSize(nullptr, 1);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(nullptr), 0);
  EXPECT_EQ(ZelMesh_getFaceCulling(nullptr), 0);
  EXPECT_EQ(ZelMesh_getFaceCullingGL(nullptr), 0u);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(nullptr), 0);
  EXPECT_EQ(ZelMesh_getElementBufferSize(nullptr), 0u);
  EXPECT_EQ(ZelMesh_getGlMode(nullptr), 0u);
  EXPECT_FALSE(ZelMesh_isPopulated(nullptr));
  ZelMesh_upload(nullptr);
  ZelMesh_download(nullptr);
  unsigned int count = 9;
  // Points at something nonnull so that the null written for a missing mesh can be seen; it is not
  // dereferenced.
  float *positions = reinterpret_cast<float *>(&count);
  unsigned int buffer = 9;
  ZelMesh_getCPUBuffers(nullptr, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(positions, nullptr);
  // Output pointers may be null, so a caller can ask for just the values it needs.
  ZelMesh_getGPUBuffers(nullptr, nullptr, &buffer, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(buffer, 0u);
}

TEST(Mesh, Bounds) {
  // Empty box for a null mesh and one without vertices.
  ZelMesh empty = countingMesh(0, 0, ZelMesh_Points);
  for (ZelMesh mesh : {static_cast<ZelMesh>(nullptr), empty}) {
    const ZelBox box = ZelMesh_bounds(mesh, identity);
    EXPECT_EQ(box.center.x, 0);
    EXPECT_EQ(box.center.y, 0);
    EXPECT_EQ(box.center.z, 0);
    EXPECT_EQ(box.size.x, 0);
    EXPECT_EQ(box.size.y, 0);
    EXPECT_EQ(box.size.z, 0);
  }
  ZelMesh_release(empty);

  // Per axis the points span x from -1 to 4, y from -2 to 5 and z from 0 to 3. The untransformed
  // box therefore has its center at 1.5 on all three axes and the size 5, 7, 3.
  MeshData d;
  d.n = 3;
  d.positions = {1, 2, 3, -1, 5, 0, 4, -2, 1};
  ZelMesh mesh = makeMesh(d);
  // Known only on the GPU side: bounds download the positions.
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);
  // Matrices are column by column, with the translation in entries 12 to 14. In the second case x
  // becomes 2x + 10 and spans 8 to 18, so its center is 13 and its size 10. In the rotation -y
  // spans -5 to 2, which gives center -1.5 and size 7.
  const struct {
    const char *name;
    float matrix[16];
    ZelBox expected;
  } cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {{1.5f, 1.5f, 1.5f}, {5, 7, 3}}},
      {"scale and translation", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1}, {{13, 24.5f, 36}, {10, 21, 12}}},
      // A quarter turn about z: x' = −y, y' = x.
      {"rotation", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {{-1.5f, 1.5f, 1.5f}, {7, 5, 3}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The first case triggers the download; the later ones find the positions already in the copy,
    // so a transform written back into them would spoil the next case.
    const ZelBox box = ZelMesh_bounds(shallow, c.matrix);
    EXPECT_FLOAT_EQ(box.center.x, c.expected.center.x);
    EXPECT_FLOAT_EQ(box.center.y, c.expected.center.y);
    EXPECT_FLOAT_EQ(box.center.z, c.expected.center.z);
    EXPECT_FLOAT_EQ(box.size.x, c.expected.size.x);
    EXPECT_FLOAT_EQ(box.size.y, c.expected.size.y);
    EXPECT_FLOAT_EQ(box.size.z, c.expected.size.z);
  }
  ZelMesh_release(shallow);
  ZelMesh_release(mesh);
}

TEST(Mesh, Summary) {
  EXPECT_EQ(take(ZelMesh_getSummary(nullptr)), "Empty mesh");
  ZelMesh empty = countingMesh(0, 0, ZelMesh_IndividualTriangles);
  EXPECT_EQ(take(ZelMesh_getSummary(empty)), "Mesh without any vertices");
  ZelMesh_release(empty);

  const std::string yes = "\u2713", no = "\u25fb";
  // Builds the expected attribute list in its fixed order: positions, normals, texture
  // coordinates, colors. A check mark means present and a white square absent.
  auto marks = [&](bool p, bool n, bool t, bool c) {
    return "<div>" + (p ? yes : no) + " positions</div><div>" + (n ? yes : no) + " normals</div><div>" +
           (t ? yes : no) + " texture coordinates</div><div>" + (c ? yes : no) + " vertex colors</div>";
  };

  MeshData d;
  d.n = 4;
  d.positions = {-0.5f, 1.25f, 3, 0, 0, 0, 1, 1, 1, 2, 2, 2};
  d.colors.assign(16, 0.5f);
  // head is the part of the summary that depends on the method. Elements, when present, decide the
  // number of primitives but not the number of vertices: with 6 indices the 4 vertices make 2
  // triangles, with none they make 1.
  const struct {
    uint32_t method;
    unsigned int elementCount;
    std::string head;
  } cases[] = {
      {ZelMesh_IndividualTriangles, 0, "<div>4 vertices, 1 triangle</div>"},
      {ZelMesh_IndividualTriangles, 6, "<div>4 vertices, 2 triangles</div>"},
      {ZelMesh_TriangleStrip, 0, "<div>4 vertices in a strip of 2 triangles</div>"},
      {ZelMesh_TriangleStrip, 3, "<div>4 vertices in a strip of 1 triangle</div>"},
      {ZelMesh_TriangleFan, 0, "<div>4 vertices in a fan of 2 triangles</div>"},
      {ZelMesh_IndividualLines, 0, "<div>4 vertices, 2 lines</div>"},
      {ZelMesh_LineStrip, 0, "<div>4 vertices in a strip of 3 lines</div>"},
      {ZelMesh_LineStrip, 2, "<div>4 vertices in a strip of 1 line</div>"},
      {ZelMesh_Points, 0, "<div>4 vertices, 4 points</div>"},
      {7, 0, "<div>4 vertices (unknown element assembly method)0 s</div>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    MeshData withElements = d;
    // The remainder keeps the indices within the 4 vertices, so the same positions serve any
    // element count.
    for (unsigned int i = 0; i < c.elementCount; ++i) withElements.elements.push_back(i % 4);
    ZelMesh mesh = makeMesh(withElements, c.method);
    EXPECT_EQ(take(ZelMesh_getSummary(mesh)),
              c.head + "<div>with first position (-0.5, 1.25, 3)</div>" + marks(true, false, false, true));
    ZelMesh_release(mesh);
  }

  // One vertex.
  MeshData one;
  one.n = 1;
  one.positions = {7, 8, 9};
  ZelMesh single = makeMesh(one, ZelMesh_Points);
  // Both nouns take the singular for a count of 1.
  EXPECT_EQ(take(ZelMesh_getSummary(single)),
            "<div>1 vertex, 1 point</div><div>with first position (7, 8, 9)</div>" + marks(true, false, false, false));
  ZelMesh_release(single);

  // Only the GPU side: no first position, the marks from the GPU side, and no download.
  ZelMesh mesh = makeMesh(sample(3, {true, true, false, false}));
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);
  EXPECT_EQ(take(ZelMesh_getSummary(shallow)), "<div>3 vertices, 1 triangle</div>" + marks(true, true, true, false));
  // Checked after the summary was built: describing a mesh must not fill its CPU side as a side
  // effect.
  EXPECT_EQ(shallow->positions, nullptr);
  EXPECT_EQ(shallow->normals, nullptr);
  ZelMesh_release(shallow);
  ZelMesh_release(mesh);
}

TEST(Mesh, JsonNamesLiveMeshesOnly) {
  ZelMesh mesh = countingMesh(1, 0, ZelMesh_Points);
  // The JSON form is the mesh's address as a decimal integer, so it has a meaning only within this
  // process and only while the mesh is alive.
  const std::string expected = "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(mesh)) + "}";
  EXPECT_EQ(take(ZelMesh_getString(mesh)), expected);
  EXPECT_EQ(take(ZelMesh_getInterprocessString(mesh)), expected);
  // Reading gives back the same mesh and not a copy.
  EXPECT_EQ(ZelMesh_makeFromString(expected.c_str()), mesh);
  struct json_object *js = ZelMesh_getInterprocessJson(mesh);
  EXPECT_EQ(ZelMesh_makeFromJson(js), mesh);
  json_object_put(js);
  // Not retained by makeFromJson: the one release frees it.
  ZelMesh_release(mesh);
  // A freed mesh, an address that names no mesh, and JSON of other shapes give null.
  EXPECT_EQ(ZelMesh_makeFromString(expected.c_str()), nullptr);
  // A valid address of an ordinary local variable. Looking it up must give null without treating
  // the memory there as a mesh.
  int notAMesh = 0;
  const std::string stranger = "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(&notAMesh)) + "}";
  for (const char *text : {stranger.c_str(), "{\"pointer\":0}", "{\"pointer\":\"1\"}", "{}", "[1]", "12", "null",
                           "not json", static_cast<const char *>(nullptr)})
    EXPECT_EQ(ZelMesh_makeFromString(text), nullptr) << (text ? text : "(null)");

  // Only a mesh that someone holds is named, and only by an integer address.
  ZelMesh held = countingMesh(1, 0, ZelMesh_Points);
  const std::string address = std::to_string(reinterpret_cast<intptr_t>(held));
  // The address itself is right in both texts, but it is written once as a string and once as a
  // floating-point number, so the rejection is due to the type alone.
  for (const std::string &text : {"{\"pointer\":\"" + address + "\"}", "{\"pointer\":" + address + ".0}"})
    EXPECT_EQ(ZelMesh_makeFromString(text.c_str()), nullptr) << text;
  ZelMesh_release(held);
  // Made directly and not through countingMesh, since that helper would retain it.
  ZelMesh unheld = ZelMesh_makeFromGPUBuffers(1, 0, 0, 0, 0, 0, 0, 0, 0, ZelMesh_Points);
  const std::string unheldJson = take(ZelMesh_getString(unheld));
  EXPECT_EQ(ZelMesh_makeFromString(unheldJson.c_str()), nullptr) << "a mesh nobody retained yet";
  ZelMesh_retain(unheld);
  // The same text that named nothing a moment ago now works, because the lookup goes by the mesh's
  // state at the time of reading.
  EXPECT_EQ(ZelMesh_makeFromString(unheldJson.c_str()), unheld);
  ZelMesh_release(unheld);
  // A heap value of another type at the address names nothing.
  ZelText text = ZelText_make("not a mesh");
  ZelRetain(text);
  const std::string textJson = "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(text)) + "}";
  EXPECT_EQ(ZelMesh_makeFromString(textJson.c_str()), nullptr);
  ZelRelease(text);
  // The ready-made meshes are held for themselves.
  ZelMesh quad = ZelMesh_makeQuad();
  // The test neither retains nor releases the quad; that it can be looked up shows that something
  // else already holds it.
  EXPECT_EQ(ZelMesh_makeFromString(take(ZelMesh_getString(quad)).c_str()), quad);
  EXPECT_EQ(ZelMesh_getJson(nullptr), nullptr);
  EXPECT_EQ(take(ZelMesh_getString(nullptr)), "null");
  ZelMesh_retain(nullptr);
  ZelMesh_release(nullptr);
}

// One thread frees meshes while another reads their JSON forms. Once the heap has let a mesh go (its
// count reached 0 and its deallocator may be running), its JSON form must name nothing.
TEST(Mesh, JsonNeverNamesAMeshBeingFreed) {
  constexpr int kMeshes = 2000;
  std::vector<ZelMesh> meshes;
  std::vector<struct json_object *> forms;
  for (int i = 0; i < kMeshes; ++i) {
    meshes.push_back(countingMesh(1, 0, ZelMesh_Points));
    // All JSON forms are made in advance, so the reader needs no access to a mesh that may already
    // be gone in order to know its address.
    forms.push_back(ZelMesh_getJson(meshes.back()));
  }
  // The index of the mesh being freed. The reader follows it to look where a release is under way,
  // and the value kMeshes tells it to stop.
  std::atomic<int> releasing{0};
  std::atomic<int> named{0};
  // Nothing is allocated while the meshes are freed, so no freed address comes back as a new mesh.
  std::thread reader([&] {
    // Looks at the current mesh and the one before it, whose release has finished. Liveness is
    // tested first and the lookup second: a dead mesh stays dead, so any name found after that is
    // a real failure. In the opposite order a mesh could be found while alive, die in between and
    // be counted wrongly.
    for (int i; (i = releasing.load()) < kMeshes;)
      for (int k = i > 0 ? i - 1 : 0; k <= i; ++k)
        if (!ZelHeap_isLive(meshes[k], nullptr) && ZelMesh_makeFromJson(forms[k]) != nullptr) ++named;
  });
  for (int i = 0; i < kMeshes; ++i) {
    // Announced before the release, so that the reader is already looking at this mesh when its
    // count drops to 0.
    releasing = i;
    ZelMesh_release(meshes[i]);
  }
  releasing = kMeshes;
  // The reader must have ended before the result is compared and the JSON objects it reads are
  // dropped.
  reader.join();
  EXPECT_EQ(named.load(), 0);
  for (struct json_object *js : forms) json_object_put(js);
}

TEST(Mesh, ModuleDetails) {
  // Parsing and writing the text out again in the plain form makes the comparison independent of
  // the spacing in the constant, while the keys still have to come in the expected order.
  struct json_object *js = json_tokener_parse(ZelMesh_moduleDetails);
  // The parser returns null for malformed text, so the test stops here if the constant is not
  // valid JSON.
  ASSERT_NE(js, nullptr);
  EXPECT_STREQ(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN),
               "{\"title\":\"Mesh\",\"description\":\"A 3D shape represented by a set of vertices with associated "
               "normals and other per-vertex data.\",\"keywords\":[\"mesh\",\"vertex\"],\"version\":\"1.0.0\"}");
  json_object_put(js);
}
