// Lists of scene objects. The list holds one reference to each object it stores.
//
// The JSON, text and summary members come with the scene objects' JSON forms; until then the list has
// every other member. Scene objects are not ordered, so there is no sort, comparison or removal of
// duplicates.
#pragma once

#include "ZelListFamily.h"
#include "ZelSceneObject.h"

ZEL_LIST_DECLARE_WITHOUT_JSON(ZelSceneObject)
