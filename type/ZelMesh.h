// Meshes: the geometry value. A mesh is a reference-counted set of vertices (positions, and optionally
// normals, texture coordinates and colors) with an optional list of indices ("elements"), an element
// assembly method that says how the elements form points, lines or triangles, a primitive size for
// points and lines, and a face-culling mode.
//
// The data lives in CPU arrays, in GPU buffers, or both. A mesh made from CPU arrays is uploaded at
// once into one combined vertex buffer and one element buffer from the graphics library's buffer pool;
// CPU arrays are made again from the GPU buffers (downloaded) only when someone asks for them.
//
// The combined vertex buffer is planar, not interleaved: for n vertices, positions (12n bytes) at
// offset 0, then normals (12n), texture coordinates (8n) and colors (16n), each only when the mesh has
// it, one after the other in that order. Since positions always start at 0, an offset of 0 for any
// other attribute means that the mesh does not have it.
//
// Sizes: positions and normals 3 floats per vertex, texture coordinates 2, colors 4 (premultiplied by
// alpha), elements one 32-bit index each. The CPU arrays are plain malloc memory owned by the mesh.
//
// Sharing and threads. A mesh has its data fixed once it is published to others: setCPUBuffers,
// removeTextureCoordinates and the setters are for a mesh that the caller still owns alone. The lazy
// upload and download may happen from several threads at once on one shared mesh: they are guarded
// (the first fills in what is missing, the others wait for it and then find it there), and so are the
// functions that read what they fill in (getCPUBuffers, getGPUBuffers, copies, bounds, the summary).
// The GL work runs inside ZelGlContext_perform blocks; these functions may be called inside a block or
// outside one.
//
// Null meshes are accepted everywhere and answered with 0, null or nothing.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelBox.h"
#include "ZelInteger.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelReal.h"

#ifdef __cplusplus
extern "C" {
#endif

// How elements (or, without elements, the vertices in order) form primitives. A plain unsigned 32-bit
// value: any value can be stored, and those other than the six below count as unknown methods.
typedef uint32_t ZelMesh_ElementAssemblyMethod;
enum {
  ZelMesh_IndividualTriangles = 0,  // "individualTriangles", GL_TRIANGLES
  ZelMesh_TriangleStrip = 1,        // "triangleStrip", GL_TRIANGLE_STRIP
  ZelMesh_TriangleFan = 2,          // "triangleFan", GL_TRIANGLE_FAN
  ZelMesh_IndividualLines = 3,      // "individualLines", GL_LINES
  ZelMesh_LineStrip = 4,            // "lineStrip", GL_LINE_STRIP
  ZelMesh_Points = 5,               // "points", GL_POINTS
};

// Which faces are culled when drawn (unsigned 32-bit; other values cull nothing).
typedef uint32_t ZelMesh_FaceCulling;
enum {
  ZelMesh_CullNone = 0,        // no culling (GL mode 0)
  ZelMesh_CullBackFaces = 1,   // GL_BACK; every new mesh starts with it
  ZelMesh_CullFrontFaces = 2,  // GL_FRONT
};

// The mesh record. Zero-filled at creation except for the face culling (back faces).
struct _ZelMesh {
  unsigned int vertexCount;
  float *positions;           // 3 floats per vertex, or null
  float *normals;             // 3 floats per vertex, or null
  float *textureCoordinates;  // 2 floats per vertex, or null
  float *colors;              // 4 floats per vertex (premultiplied), or null
  unsigned int elementCount;  // 0: draw the vertices in order
  unsigned int *elements;     // vertex indices, or null
  ZelMesh_ElementAssemblyMethod elementAssemblyMethod;
  double primitiveSize;  // point size or line width for point and line meshes
  ZelMesh_FaceCulling faceCulling;
  unsigned int combinedBuffer;      // GL buffer of the vertex data; 0 while not uploaded
  unsigned int combinedBufferSize;  // in bytes
  uintptr_t normalOffset;           // byte offsets in the combined buffer; 0: absent
  uintptr_t textureCoordinateOffset;
  uintptr_t colorOffset;
  unsigned int elementBuffer;      // GL buffer of the elements
  unsigned int elementBufferSize;  // in bytes: 4 × elementCount
};
typedef struct _ZelMesh *ZelMesh;

// The type's module details (JSON text): title, description, keywords and version.
extern const char ZelMesh_moduleDetails[];

// ---- Making meshes

// Allocates (with malloc) each array whose out pointer is given: 12, 12, 8 and 16 bytes per vertex and
// 4 bytes per element. A count of 0 gives null arrays for its kind.
void ZelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements);

// A new mesh that takes ownership of the arrays (any may be null, but positions must be given when the
// vertex count is not 0) and is uploaded at once.
ZelMesh ZelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, ZelMesh_ElementAssemblyMethod elementAssemblyMethod);

// A new mesh on existing pool buffers, without CPU arrays. It does not take pool references of its
// own: the caller's references pass to the mesh, which gives them back when freed.
ZelMesh ZelMesh_makeFromGPUBuffers(unsigned int vertexCount, unsigned int combinedBuffer,
                                   unsigned int combinedBufferSize, uintptr_t normalOffset,
                                   uintptr_t textureCoordinateOffset, uintptr_t colorOffset, unsigned int elementCount,
                                   unsigned int elementBuffer, unsigned int elementBufferSize,
                                   ZelMesh_ElementAssemblyMethod elementAssemblyMethod);

// ---- Moving data between CPU and GPU

// Uploads the CPU arrays into a combined vertex buffer and an element buffer; nothing if the mesh
// already has a combined buffer.
void ZelMesh_upload(ZelMesh mesh);
// Makes a CPU array for every attribute (and the elements) that only the GPU side has. Arrays that
// exist are never overwritten.
void ZelMesh_download(ZelMesh mesh);

// Downloads if needed, then fills each given out pointer. The arrays stay the mesh's.
void ZelMesh_getCPUBuffers(ZelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements);
// Uploads if needed, then fills each given out pointer.
void ZelMesh_getGPUBuffers(ZelMesh mesh, unsigned int *vertexCount, unsigned int *combinedBuffer,
                           uintptr_t *normalOffset, uintptr_t *textureCoordinateOffset, uintptr_t *colorOffset,
                           unsigned int *elementCount, unsigned int *elementBuffer);

// Replaces the data: takes ownership of the new arrays (an array whose pointer is unchanged is kept,
// any other current array is freed), gives the GPU buffers back to the pool and uploads again.
void ZelMesh_setCPUBuffers(ZelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount, unsigned int *elements);

// Frees the CPU texture coordinates and stops using those in the combined buffer (which is unchanged).
void ZelMesh_removeTextureCoordinates(ZelMesh mesh);

// ---- Accessors (0 for a null mesh) and setters (nothing for a null mesh)

ZelMesh_ElementAssemblyMethod ZelMesh_getElementAssemblyMethod(ZelMesh mesh);
ZelMesh_FaceCulling ZelMesh_getFaceCulling(ZelMesh mesh);
// GL_BACK for back faces, GL_FRONT for front faces, otherwise 0.
unsigned int ZelMesh_getFaceCullingGL(ZelMesh mesh);
double ZelMesh_getPrimitiveSize(ZelMesh mesh);
unsigned int ZelMesh_getElementBufferSize(ZelMesh mesh);
// The GL primitive mode of the element assembly method; GL_TRIANGLES for an unknown method.
unsigned int ZelMesh_getGlMode(ZelMesh mesh);
void ZelMesh_setFaceCulling(ZelMesh mesh, ZelMesh_FaceCulling faceCulling);
void ZelMesh_setPrimitiveSize(ZelMesh mesh, double primitiveSize);

// ---- Counts, with n the element count, or the vertex count when there are no elements
//
//   method               complete elements           primitives   vertices when split
//   individualTriangles  n rounded down to 3k        n / 3        n
//   triangleStrip, Fan   0 if n < 3, else n          n − 2        3n − 6
//   individualLines      n rounded down to even      n / 2        n
//   lineStrip            0 if n < 2, else n          n − 1        2n − 2
//   points               n                           n            n
//
// Strips and fans too short for one primitive have 0 primitives and 0 split vertices. An unknown method
// has no complete elements (and logs an error), no primitives and no split vertices.

unsigned int ZelMesh_getCompleteElementCount(ZelMesh mesh);
unsigned long ZelMesh_getSplitPrimitiveCount(ZelMesh mesh);
unsigned long ZelMesh_getSplitVertexCount(ZelMesh mesh);

// ---- Method names

// "individualTriangles", "triangleStrip", "triangleFan", "individualLines", "lineStrip", "points" for
// 0 to 5 (static texts); null for any other value.
const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method);
// The method with that name; individual triangles (0) for null or an unknown text.
ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text);

// ---- Ready-made meshes

// Shared instances, one per process each, never freed; retain and release them like any mesh.
// The unit quad in the z = 0 plane, facing +z, with normals and texture coordinates.
ZelMesh ZelMesh_makeQuad(void);
// The same without normals.
ZelMesh ZelMesh_makeQuadWithoutNormals(void);
// The triangle of side 1 centered on its centroid, apex up, as a triangle strip.
ZelMesh ZelMesh_makeEquilateralTriangle(void);
// The cube of side 1 centered on the origin: 24 vertices (4 per face) and 36 elements.
ZelMesh ZelMesh_makeCube(void);

// A new grid of columns × rows vertices spanning −0.5 to 0.5 in x and y, facing +z, as individual
// triangles; null for fewer than 2 columns or rows, or a grid too large for 32-bit counts.
ZelMesh ZelMesh_makePlane(ZelInteger columns, ZelInteger rows);

// A new mesh of the points (z = 0 for 2D points), as many as the complete element count of the list's
// length for the method, with normals (0, 0, 1), no texture coordinates and no elements; colors spread
// over the vertices (premultiplied) when the color list is not empty. Null when no point is complete.
ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d positions, ZelList_ZelColor colors,
                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize);
ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d positions, ZelList_ZelColor colors,
                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize);

// ---- Copies, bounds

// A new mesh with the same data: CPU arrays duplicated, GPU buffers shared (the copy holds its own pool
// references). Null for null.
ZelMesh ZelMesh_copy(ZelMesh mesh);
// The same without the CPU arrays, which the copy downloads when asked. A mesh that has no GPU
// buffers (nothing could be uploaded) is copied with its CPU arrays, so that no data is lost.
ZelMesh ZelMesh_copyShallow(ZelMesh mesh);

// The axis-aligned box of the positions transformed by `matrix` (16 floats, column-major); the empty
// box for a null mesh or one without vertices.
ZelBox ZelMesh_bounds(ZelMesh mesh, const float matrix[16]);

// Non-null with at least one vertex.
bool ZelMesh_isPopulated(ZelMesh mesh);

// ---- Value-type protocol

// {"pointer": the record's address} (null for a null mesh). Only good within this process.
struct json_object *ZelMesh_getJson(ZelMesh mesh);
struct json_object *ZelMesh_getInterprocessJson(ZelMesh mesh);
// The live mesh named by "pointer" (not retained), or null. An address that names no live mesh of
// this process gives null.
ZelMesh ZelMesh_makeFromJson(struct json_object *js);
ZelMesh ZelMesh_makeFromString(const char *text);
char *ZelMesh_getString(ZelMesh mesh);
char *ZelMesh_getInterprocessString(ZelMesh mesh);
// An HTML fragment describing the mesh (newly allocated; the caller frees it). Never uploads or
// downloads.
char *ZelMesh_getSummary(ZelMesh mesh);
void ZelMesh_retain(ZelMesh mesh);
void ZelMesh_release(ZelMesh mesh);

#ifdef __cplusplus
}
#endif
