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
};

struct zel_image_project_dome__instanceData *zel_image_project_dome__nodeInstanceInit(void);
void zel_image_project_dome__nodeInstanceEvent(struct zel_image_project_dome__instanceData **instance, ZelText url,
                                               ZelImage image, ZelPoint2d imagePosition, ZelReal imageRotation,
                                               ZelInteger width, ZelInteger height, ZelImage *warpedImage);
void zel_image_project_dome__nodeInstanceFini(struct zel_image_project_dome__instanceData **instance);

#ifdef __cplusplus
}
#endif
