// The scene renderer: draws a tree of scene objects through a camera into a new image (or into a
// shared surface).
//
// A renderer keeps the scene it was last given as pending; the next render uploads it: it walks the
// tree depth-first, composes each object's model matrix, makes (or reuses, for identical mesh and
// shader pairs) a vertex array per drawable object and sorts the objects into two render lists. A
// render without a depth image draws every object in tree order; with one, opaque objects come first
// nearest-first, then the others farthest-first (ties keep tree order). Later renders of the same
// scene reuse the lists and vertex arrays until the scene is set again (even to the same object).
//
// Cameras: the first camera of the scene whose name contains the renderer's camera name (any camera
// for a null name); failing that, with a non-empty name, the first named camera; else the default
// camera (perspective, 90° horizontal field of view, near 0.1, far 10, at (0, 0, 1) looking down −z).
// Perspective, stereo (left or right eye), orthographic and fisheye cameras; a fisheye render gets a
// circular vignette drawn over it.
//
// Lights: the scene's ambient, point and spot lights (or the default lighting of a scene without
// lights) reach each shader as "ambientColor", "ambientBrightness", "pointLightCount",
// "pointLights[i].color|brightness|position|range|sharpness", "spotLightCount" and
// "spotLights[i].color|brightness|position|direction|cone|range|sharpness"; colors and brightnesses
// are raised to the power 2.2 (linear light); per-light uniforms only for the first 20 of each list.
//
// Text objects with text are drawn from an image of their text (ZelImageText.h), made at each draw,
// one image pixel per output pixel, on their own mesh or else the unit quad, centred on their position
// plus their anchor offset (ZelSceneText.h).
//
// Threads: every call may come from any thread. A render takes the graphics context first and the
// renderer's semaphore second; setting the scene, the camera name or the size waits for a render in
// progress. All GL work runs in ZelGlContext_perform blocks.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelCgl.h"
#include "ZelImage.h"
#include "ZelImageColorDepth.h"
#include "ZelIoSurfacePool.h"
#include "ZelSceneObject.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

// The library's module details (JSON text).
extern const char ZelSceneRenderer_moduleDetails[];

typedef struct ZelSceneRendererInternal *ZelSceneRenderer;

// A new renderer (reference count 0) with the default camera and no size (renders give null until
// ZelSceneRenderer_regenerateProjectionMatrix sets one). `backingScaleFactor` is pixels per point.
ZelSceneRenderer ZelSceneRenderer_make(float backingScaleFactor);

// The deallocator (run by the heap when the last reference goes).
void ZelSceneRenderer_destroy(ZelSceneRenderer renderer);

// Makes `object` (retained) the scene of the next render.
void ZelSceneRenderer_setRootSceneObject(ZelSceneRenderer renderer, ZelSceneObject object);

// The scene in use (uploaded by a render), not retained for the caller; *isValid tells whether
// there is one.
ZelSceneObject ZelSceneRenderer_getRootSceneObject(ZelSceneRenderer renderer, bool *isValid);

// Which camera to look through (a fragment of its name; null: the first camera) and, for a stereo
// camera, which eye (non-zero: left). Takes effect at the next size change or scene upload.
void ZelSceneRenderer_setCameraName(ZelSceneRenderer renderer, ZelText cameraName, uint64_t useLeftCamera);

// Sets the output size in pixels, chooses the camera and computes the projection.
void ZelSceneRenderer_regenerateProjectionMatrix(ZelSceneRenderer renderer, unsigned int width, unsigned int height);

// Uploads a changed scene and draws it into the framebuffer bound on `cgl_ctx`. Call it inside a GL
// block with the renderer's semaphore held (the renders below do).
void ZelSceneRenderer_draw(ZelSceneRenderer renderer, CGLContextObj cgl_ctx);

// Renders into a new image of the viewport's size (*image, reference count 0; null on failure or
// without a size). `multisample`: samples per pixel (0 or 1: none; lowered to what the context
// supports). With `depthImage` given, also a depth image (GL_DEPTH_COMPONENT); `invertDepthImage`
// clears depth to 0 and keeps the fragment of greater depth (the nearer one), so near is 1.
void ZelSceneRenderer_renderToImage(ZelSceneRenderer renderer, ZelImage *image, ZelImageColorDepth colorDepth,
                                    int multisample, ZelImage *depthImage, bool invertDepthImage);

// Renders into a surface from the surface pool, or null. The surface is the caller's to hand on or
// give back (ZelIoSurfacePool_disuse).
IOSurfaceRef ZelSceneRenderer_renderToIOSurface(ZelSceneRenderer renderer, ZelImageColorDepth colorDepth,
                                                int multisample, bool includeDepthBuffer);

// The work of both renders, inside a GL block: into *colorTexture (a new pool texture when 0), with a
// depth texture when `depthTexture` is not null. False, without touching the textures, when the
// estimate of the graphics memory it needs exceeds what the context has, or the pool gives no texture.
bool ZelSceneRenderer_renderInternal(ZelSceneRenderer renderer, CGLContextObj cgl_ctx, GLuint *colorTexture,
                                     GLenum target, GLuint internalFormat, int multisample, GLuint *depthTexture,
                                     bool invertDepth);

// Writes `index` (0 to 19: one digit, or "1" and one digit) at `buffer`, then `suffix`.
void ZelSceneRenderer_addUniformSuffix(char *buffer, int index, const char *suffix);

// ---- The renderer's own steps (inside GL blocks, with the semaphore held where they touch the record)

// One drawable object's GL side: its vertex array, whether it is drawn as text, and the shader used
// instead of the object's own (retained), if any.
typedef struct ZelSceneRendererInternal_object ZelSceneRendererInternal_object;

// Makes (or, with `cache`, reuses for the same mesh and shader) the object's vertex array. False for an
// object without a shader or a mesh.
bool ZelSceneRenderer_uploadSceneObject(ZelSceneRenderer renderer, ZelSceneObject object,
                                        ZelSceneRendererInternal_object *internalObject, CGLContextObj cgl_ctx,
                                        bool cache);
// Draws one object with the given matrices.
void ZelSceneRenderer_drawSceneObject(ZelSceneObject object, ZelSceneRendererInternal_object *internalObject,
                                      const float *projectionMatrix, const float *modelviewMatrix,
                                      ZelSceneRenderer renderer, CGLContextObj cgl_ctx);
// Draws the opaque or the transparent render list in order.
void ZelSceneRenderer_drawSceneObjects(ZelSceneRenderer renderer, CGLContextObj cgl_ctx, bool transparent);
// Frees the render lists' objects and empties the lists.
void ZelSceneRenderer_cleanupRenderLists(ZelSceneRenderer renderer);
// Deletes the vertex arrays shared by mesh and shader pairs and empties their map.
void ZelSceneRenderer_cleanupMeshShaderItems(ZelSceneRenderer renderer, CGLContextObj cgl_ctx);
// Debug-only check that the bound vertex array reads inside the mesh's buffers; logs what it finds.
void ZelSceneRenderer_checkDataBounds(CGLContextObj cgl_ctx, ZelMesh mesh, GLint positionLocation);

#ifdef __cplusplus
}
#endif
