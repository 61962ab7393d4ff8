// Our GLSL include library: the .glsl files of runner/gl/glsl, embedded in the graphics library at
// build time. Shader sources name them in #include "…" lines; nothing is read from disk.
#pragma once

#include <span>
#include <string_view>

struct ZelGlslLibraryFile {
  const char *name;  // e.g. "ZelGlslAlpha.glsl"
  const char *text;
};

// Every file of the library, in name order.
std::span<const ZelGlslLibraryFile> ZelGlslLibrary_files();

// The text of the library file with exactly this name, or null.
const char *ZelGlslLibrary_find(std::string_view name);
