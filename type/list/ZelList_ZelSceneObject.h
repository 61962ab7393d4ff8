// Lists of scene objects. The list holds one reference to each object it stores; its JSON form is an
// array of the objects' JSON forms. Scene objects are not ordered, so there is no sort, comparison or
// removal of duplicates.
#pragma once

#include "ZelListFamily.h"
#include "ZelSceneObject.h"

ZEL_LIST_DECLARE(ZelSceneObject)
