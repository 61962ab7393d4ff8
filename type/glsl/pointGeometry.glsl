#version 120

#include "trianglePoint.glsl"