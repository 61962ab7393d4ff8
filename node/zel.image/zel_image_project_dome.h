// Node class zel.image.project.dome, "Warp Image with Projection Mesh": draws an image through a
// projection mesh loaded from a file (ZelKwMesh), shifted and turned by the node's position and
// rotation, with the mesh's intensity as alpha.
#pragma once

#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelSceneRenderer.h"
#include "ZelShader.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char zel_image_project_dome__moduleDetails[];

// The node instance's data.
struct zel_image_project_dome__instanceData {
  ZelSceneRenderer sceneRenderer;
  ZelShader shader;
  ZelText url;  // the file that the current mesh came from
  ZelInteger width, height;  // the output size the current mesh was made for

  float *rotationMatrix;      // the heap block that carries the rotation to the shader

  // How the frames are drawn (zel_image_project_dome.cc explains both roads).
  bool plainRoad;              // every frame takes the plain road: ZEL_WARP_PLAIN was set at init, or a test set it
  bool sceneForFastRoad;       // the scene holds only the mesh's visible triangles
  unsigned int repeatSampler;  // GL sampler object (linear filtering, repeat wrapping), made at first use
  bool sampledDirectly;        // the last frame sampled its input through the sampler, without a copy

  // The per-pixel map of a dense mesh (zel_image_project_dome.cc explains it).
  unsigned int mapMinimumTriangles;  // visible triangles per 1920×1080 output pixels from which the fast road
                                     // draws through a map (0: always, where usable; ~0u: never)
  ZelImage map;                      // the current mesh's map at the output size (s, t, intensity), or null
  ZelShader mapFrameShader;          // draws a frame through the map; made with the first map
  bool drawnThroughMap;              // the last frame was drawn through the map
};

struct zel_image_project_dome__instanceData *zel_image_project_dome__nodeInstanceInit(void);
void zel_image_project_dome__nodeInstanceEvent(struct zel_image_project_dome__instanceData **instance, ZelText url,
                                               ZelImage image, ZelPoint2d imagePosition, ZelReal imageRotation,
                                               ZelInteger width, ZelInteger height, ZelImage *warpedImage);
void zel_image_project_dome__nodeInstanceFini(struct zel_image_project_dome__instanceData **instance);

#ifdef __cplusplus
}
#endif
