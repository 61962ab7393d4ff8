#version 120

#include "triangleLine.glsl"