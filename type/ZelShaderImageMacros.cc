// Rewriting the ISF-style image macros of a shader stage for the texture targets of its images.
#include <ctype.h>
#include <string.h>

#include <string>

#include "ZelHeap.h"
#include "ZelShaderInternal.h"
#include "ZelShaderIssues.h"

namespace {

// Turns the image macros in a stage's source into plain GLSL that fits the texture target each
// image has at that moment. The sampling macros are rewritten first, and this collects the images
// used with their targets; then the size and length macros become uniform names, and finally the
// commented-out declarations of the collected images become sampler declarations. The collected
// map goes back to the caller, which compares it with the images later to see whether a new
// compile is needed.
struct SamplingMacro {
  const char *name;
  bool takesCoordinate;  // IMG_PIXEL(N, coordinate) rather than IMG_THIS_PIXEL(N)
  const char *replacement2d;
  const char *replacementRect;
};

// In the order they are rewritten.
constexpr SamplingMacro samplingMacros[] = {
    {"IMG_PIXEL", true, "VVSAMPLER_2DBYPIXEL", "VVSAMPLER_2DRECTBYPIXEL"},
    {"IMG_NORM_PIXEL", true, "VVSAMPLER_2DBYNORM", "VVSAMPLER_2DRECTBYNORM"},
    {"IMG_THIS_PIXEL", false, "texture2D", "texture2DRect"},
    {"IMG_THIS_NORM_PIXEL", false, "texture2D", "texture2DRect"},
};

// Without an issue list the message goes to the log, so a syntax error isn't lost when compiling
// happens during activation.
void report(ZelShaderIssues *issues, int stage, const std::string &message) {
  if (issues)
    issues->addIssue(stage, ZelShaderIssues::NoLine, message);
  else
    ZEL_LOG("%s", message.c_str());
}

// The target of the image uniform `name`, recording it in the entry; GL_TEXTURE_2D when the shader has
// no image by that name.
uint32_t targetOfImage(ZelShader shader, const std::string &name) {
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    ZelShaderUniform &u = shader->uniforms[i];
    if (strcmp(u.type, "ZelImage") != 0 || name != u.name) continue;
    ZelImage image = static_cast<ZelImage>(u.value.reference);
    // An entry without an image has no target to offer, so the search goes on and may end in the
    // 2D default.
    if (!image) continue;
    u.compiledTextureTarget = static_cast<uint32_t>(image->glTextureTarget);
    return u.compiledTextureTarget;
  }
  return GL_TEXTURE_2D;
}

void rewriteSamplingMacro(ZelShader shader, std::string &source, const SamplingMacro &macro, int stage,
                          ZelShaderIssues *issues, ZelShaderImageTargetMap &targets) {
  const size_t macroLength = strlen(macro.name);
  size_t searchFrom = 0;
  for (;;) {
    size_t found = source.find(macro.name, searchFrom);
    if (found == std::string::npos) return;
    // Moves past the macro's name first, so that the error paths below can continue without
    // finding the same spot again.
    searchFrom = found + macroLength;

    size_t open = searchFrom;
    while (open < source.size() && isspace(static_cast<unsigned char>(source[open]))) ++open;
    if (open >= source.size() || source[open] != '(') {
      report(issues, stage, std::string("Syntax error in ") + macro.name + ": expected '('.");
      continue;
    }

    // The image name ends at the comma when a coordinate follows, otherwise at the closing
    // parenthesis.
    const char terminator = macro.takesCoordinate ? ',' : ')';
    size_t end = source.find(terminator, open + 1);
    if (end == std::string::npos) {
      report(issues, stage, std::string("Syntax error in ") + macro.name + ": expected '" + terminator + "'.");
      continue;
    }
    std::string image = source.substr(open + 1, end - open - 1);

    // The extra arguments go in right behind the image name. IMG_PIXEL(tex, p) becomes
    // VVSAMPLER_2DBYPIXEL(tex, _tex_imgRect, _tex_imgSize, _tex_flip, p), and IMG_THIS_PIXEL(tex)
    // becomes texture2D(tex, isf_FragNormCoord).
    if (macro.takesCoordinate)
      source.insert(end, ", _" + image + "_imgRect, _" + image + "_imgSize, _" + image + "_flip");
    else
      source.insert(end, ", isf_FragNormCoord");

    uint32_t target = targetOfImage(shader, image);
    // The insertion above lies behind the macro's name, so `found` is still valid; replacing the
    // name first would have shifted `end`.
    source.replace(found, macroLength,
                   target == GL_TEXTURE_RECTANGLE ? macro.replacementRect : macro.replacement2d);
    targets.emplace(image, target);
    // Resumes at the replacement rather than behind the call, so that a macro nested in the
    // coordinate is rewritten too. The replacement names contain no macro name, so the search
    // moves on.
    searchFrom = found;
  }
}

// Replaces every `<macro>(N)` with prefix + N + suffix.
void rewriteNameMacro(std::string &source, const std::string &macro, const char *prefix, const char *suffix) {
  size_t searchFrom = 0;
  for (;;) {
    size_t found = source.find(macro, searchFrom);
    if (found == std::string::npos) return;
    // The macro text includes its opening parenthesis, so the name starts right here:
    // IMG_SIZE(tex) becomes _tex_imgSize.
    size_t nameStart = found + macro.size();
    size_t close = source.find(')', nameStart);
    // An unclosed call ends the rewriting and stays in the text for the GLSL compiler to report.
    if (close == std::string::npos) return;
    std::string replacement = prefix + source.substr(nameStart, close - nameStart) + suffix;
    source.replace(found, close + 1 - found, replacement);
    searchFrom = found + replacement.size();
  }
}

}  // namespace

// Edits `source` in place and returns the images that sampling macros use, with the target chosen
// for each.
ZelShaderImageTargetMap ZelShader_rewriteImageMacros(ZelShader shader, std::string &source, int stage,
                                                     ZelShaderIssues *issues) {
  ZelShaderImageTargetMap targets;
  for (const SamplingMacro &macro : samplingMacros)
    rewriteSamplingMacro(shader, source, macro, stage, issues, targets);

  rewriteNameMacro(source, "IMG_SIZE(", "_", "_imgSize");
  rewriteNameMacro(source, "LIST_LENGTH(", "_", "_length");

  for (const auto &[image, target] : targets) {
    // Until now the declaration is a GLSL comment, since its sampler type depends on the target.
    // Only images found in a sampling macro get a real declaration.
    std::string placeholder = "//uniform ZelImage " + image;
    size_t found = source.find(placeholder);
    if (found == std::string::npos) {
      report(issues, stage, "Unknown image \"" + image + "\".");
      continue;
    }
    source.replace(found, placeholder.size(),
                   std::string("uniform ") + (target == GL_TEXTURE_RECTANGLE ? "sampler2DRect" : "sampler2D") +
                       " " + image);
  }
  return targets;
}
