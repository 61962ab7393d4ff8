#include "ZelList_ZelSceneObject.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelSceneObject, zel::list::ReferenceCounted<ZEL_LIST_VALUE_TRAITS(ZelSceneObject),
                                                            ZelSceneObject_retain, ZelSceneObject_release>)
