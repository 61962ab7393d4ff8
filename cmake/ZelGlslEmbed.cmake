# Writes a C++ source holding the text of every .glsl file in DIR as a table of ZelGlslLibraryFile
# (name, text) returned by FUNCTION. Run at build time through zel_embed_glsl (ZelTargets.cmake):
# cmake -DDIR=<glsl directory> -DOUTPUT=<file.cc> -DFUNCTION=<name> -P ZelGlslEmbed.cmake
file(GLOB files RELATIVE ${DIR} ${DIR}/*.glsl)
list(SORT files)
set(delimiter "zelglsl")
set(body "")
foreach(name IN LISTS files)
  file(READ ${DIR}/${name} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND body "    {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
set(content "// Generated at build time from ${DIR}/*.glsl by ZelGlslEmbed.cmake; do not edit.
#include \"ZelGlslLibrary.h\"

namespace {
const ZelGlslLibraryFile files[] = {
${body}};
}  // namespace

std::span<const ZelGlslLibraryFile> ${FUNCTION}() { return files; }
")
# Rewrite only when something changed, so that dependants are not rebuilt for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
