/*
 * Finds an embedded file by comparing names one after another.
 */
#include "ZelGlslLibrary.h"

const char *ZelGlslLibrary_find(std::string_view name) {
  for (const ZelGlslLibraryFile &file : ZelGlslLibrary_files())
    if (name == file.name) return file.text;
  return nullptr;
}
