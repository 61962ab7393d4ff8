// Shaders without GL: making and filling programs, the default vertex stages, uniform setters (in-place
// replacement, order, premultiplied colors, what they hold references on), image getters, opacity,
// coordinate helpers, the JSON and text forms, the default shader and the noise texture bytes.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelReal.h"
#include "ZelShader.h"
#include "ZelShaderInternal.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::Held;

using zeltest::take;

// Comparing through std::string needs a non-null pointer; an unset stage or name then shows up as
// a marker in the failure message.
std::string str(ZelText t) { return t ? t : "(null)"; }

// The reference count of a heap value, observed without changing it.
int referenceCount(const void *p) {
  // The retain returns the raised count, hence the subtraction. Only a value that is already held
  // may be passed: for an unheld one, the release would free it.
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// There is no real texture behind the image, so its release has nothing to do.
void forgetTexture(struct _ZelImage *) {}

// The internal format is what makes an image count as having alpha or not in the tests below. The
// image comes back with no reference held, so a caller that needs it beyond its use in a shader
// has to retain it.
ZelImage clientImage(unsigned int name, unsigned int internalFormat, unsigned long wide = 4, unsigned long high = 4) {
  return ZelImage_makeClientOwned(name, internalFormat, wide, high, forgetTexture, nullptr);
}

// Reads the array directly and in storage order, so the result shows both which entries exist and
// in what order they were first set.
std::vector<std::string> uniformNames(ZelShader shader) {
  std::vector<std::string> names;
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) names.push_back(shader->uniforms[i].name);
  return names;
}

}  // namespace

TEST(Shader, MakeGivesAnEmptyShader) {
  Held h(ZelShader_make("Something"));
  ZelShader s = h.value;
  EXPECT_EQ(str(s->name), "Something");
  EXPECT_EQ(take(ZelShader_getSummary(s)), "Something");
  EXPECT_EQ(s->uniformsCount, 0u);
  EXPECT_EQ(s->objectScale, 1.f);
  EXPECT_FALSE(s->isTransparent);
  EXPECT_FALSE(s->useAlphaAsCoverage);
  EXPECT_EQ(s->activationCount, 0u);
  EXPECT_EQ(s->lastActivationTime, 0.);
  // The three programs are separate records and each must start in the same state: no source, one
  // expected output primitive, no compilation tried.
  for (ZelShaderProgram *p : {&s->pointProgram, &s->lineProgram, &s->triangleProgram}) {
    EXPECT_EQ(p->vertexSource, nullptr);
    EXPECT_EQ(p->expectedOutputPrimitiveCount, 1u);
    EXPECT_FALSE(p->compilationAttempted);
  }
  EXPECT_TRUE(ZelShader_isTransformFeedback(s));  // no program has a compiled fragment stage yet
  EXPECT_TRUE(ZelShader_isPopulated(s));
  // Converting a shader to a shader gives back the same object, not a copy.
  EXPECT_EQ(ZelShader_make_ZelShader(s), s);
}

// Five line and triangle methods map to two programs. The point program takes ZelMesh_Points and
// also codes beyond the known ones, shown with 6 and the largest 32-bit value.
TEST(Shader, MethodsSelectTheirPrograms) {
  Held h(ZelShader_make("Methods"));
  ZelShader s = h.value;
  struct {
    ZelMesh_ElementAssemblyMethod method;
    ZelShaderProgram *program;
  } cases[] = {
      {ZelMesh_IndividualTriangles, &s->triangleProgram}, {ZelMesh_TriangleStrip, &s->triangleProgram},
      {ZelMesh_TriangleFan, &s->triangleProgram},         {ZelMesh_IndividualLines, &s->lineProgram},
      {ZelMesh_LineStrip, &s->lineProgram},               {ZelMesh_Points, &s->pointProgram},
      {6, &s->pointProgram},                              {0xffffffff, &s->pointProgram},
  };
  unsigned int count = 10;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    // The method number is written into the source, so each case has its own text. With identical
    // texts, a value left by an earlier case on the same program would pass.
    std::string fragment = "#version 120\n// " + std::to_string(c.method) + "\nvoid main() {}";
    ZelShader_addSource(s, c.method, "vertex", "", fragment.c_str());
    EXPECT_EQ(str(c.program->fragmentSource), fragment);
    // The count rises with every case, 11 for the first and 18 for the last, so a result left over
    // from the previous case cannot match.
    ZelShader_setExpectedOutputPrimitiveCount(s, c.method, ++count);
    EXPECT_EQ(c.program->expectedOutputPrimitiveCount, count);
    EXPECT_EQ(ZelShader_getExpectedOutputPrimitiveCount(s, c.method), count);
    // The flag follows the parity of the count and so flips from case to case, which makes a
    // setter that does nothing visible.
    ZelShader_setMayChangeOutputPrimitiveCount(s, c.method, count % 2);
    EXPECT_EQ(ZelShader_getMayChangeOutputPrimitiveCount(s, c.method), count % 2 == 1);
    EXPECT_EQ(c.program->mayChangeOutputPrimitiveCount, count % 2 == 1);
  }
  EXPECT_EQ(ZelShader_getExpectedOutputPrimitiveCount(nullptr, 0), 0u);
  EXPECT_FALSE(ZelShader_getMayChangeOutputPrimitiveCount(nullptr, 0));
  // Setters on a null shader have no result to check; reaching the end of the test is the proof.
  ZelShader_setExpectedOutputPrimitiveCount(nullptr, 0, 3);
  ZelShader_addSource(nullptr, 0, "v", "g", "f");
}

// A null or empty vertex source is replaced by a built-in stage. It is the one with vertex colors
// when the fragment source declares fragmentVertexColor, and the plain one otherwise; a vertex
// source of the caller's own is kept even then.
TEST(Shader, DefaultVertexStages) {
  Held h(ZelShader_make("Defaults"));
  ZelShader s = h.value;
  struct {
    const char *vertex;
    const char *fragment;
    const char *expected;
  } cases[] = {
      {nullptr, "varying vec4 fragmentVertexColor; void main() {}", ZelShader_defaultVertexSourceWithVertexColors},
      {"", "void main() { gl_FragColor = vec4(1.); }", ZelShader_defaultVertexSource},
      {nullptr, nullptr, ZelShader_defaultVertexSource},
      {"my vertex", "varying vec4 fragmentVertexColor;", "my vertex"},
  };
  for (const auto &c : cases) {
    // All cases write to the same program, so each also shows that the vertex stage chosen before
    // is replaced.
    ZelShader_addSource(s, ZelMesh_IndividualTriangles, c.vertex, nullptr, c.fragment);
    EXPECT_EQ(str(s->triangleProgram.vertexSource), c.expected);
  }
  // The stages say what they take and pass on.
  std::string plain = ZelShader_defaultVertexSource, colors = ZelShader_defaultVertexSourceWithVertexColors;
  for (const std::string &src : {plain, colors}) {
    // Searching backwards from position 0 can only match at the very start. GLSL wants the version
    // directive ahead of any other code, so nothing may be put before it.
    EXPECT_EQ(src.rfind("#version 120\n", 0), 0u);
    EXPECT_NE(src.find("#include \"ZelGlslProjection.glsl\""), std::string::npos);
    EXPECT_NE(src.find("uniform mat4 modelviewMatrix;"), std::string::npos);
    // Attribute and varying names are matched by text when stages are linked. Renaming one here
    // would break fragment sources that rely on it.
    EXPECT_NE(src.find("attribute vec3 position;"), std::string::npos);
    EXPECT_NE(src.find("attribute vec2 textureCoordinate;"), std::string::npos);
    EXPECT_NE(src.find("varying vec2 fragmentTextureCoordinate;"), std::string::npos);
    EXPECT_NE(src.find("gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));"),
              std::string::npos);
  }
  EXPECT_EQ(plain.find("vertexColor"), std::string::npos);
  // A mesh without vertex colors gets white, which leaves a fragment color unchanged when the two
  // are multiplied. The plain stage must not mention the attribute at all.
  EXPECT_NE(colors.find("fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);"), std::string::npos);
}

// Geometry and fragment stages given as null or empty leave the earlier source as it was. The
// vertex stage differs: left out, it falls back to a default.
TEST(Shader, EmptyStagesAreLeftOutAndOthersReplaced) {
  Held h(ZelShader_make("Stages"));
  ZelShader s = h.value;
  ZelShader_addSource(s, ZelMesh_Points, "v1", "g1", "f1");
  // An empty geometry text and a null fragment text are treated alike, so g1 and f1 survive while
  // v1 becomes v2.
  ZelShader_addSource(s, ZelMesh_Points, "v2", "", nullptr);
  EXPECT_EQ(str(s->pointProgram.vertexSource), "v2");
  EXPECT_EQ(str(s->pointProgram.geometrySource), "g1");
  EXPECT_EQ(str(s->pointProgram.fragmentSource), "f1");
  ZelShader_addSource(s, ZelMesh_Points, "v3", "g3", "f3");
  EXPECT_EQ(str(s->pointProgram.geometrySource), "g3");
  EXPECT_EQ(str(s->pointProgram.fragmentSource), "f3");
  // Sources added for points must not reach the program for lines.
  EXPECT_EQ(s->lineProgram.vertexSource, nullptr);
}

// Entries are found by name. Setting a known name again overwrites its value and type in place,
// and only a new name adds an entry at the end.
TEST(Shader, SettersReplaceInPlaceAndKeepFirstSetOrder) {
  Held h(ZelShader_make("Uniforms"));
  ZelShader s = h.value;
  ZelShader_setUniform_ZelReal(s, "alpha", 0.25);
  // Too large for 32 bits, so a narrowed integer would be noticed.
  ZelShader_setUniform_ZelInteger(s, "count", 1LL << 40);
  ZelShader_setUniform_ZelPoint3d(s, "where", ZelPoint3d{1, 2, 3});
  ZelShader_setUniform_ZelReal(s, "alpha", 0.75);
  // Changes the type of an existing entry from a point to a boolean; it keeps its third place in
  // the order.
  ZelShader_setUniform_ZelBoolean(s, "where", true);
  EXPECT_EQ(uniformNames(s), (std::vector<std::string>{"alpha", "count", "where"}));
  EXPECT_EQ(str(s->uniforms[0].type), "ZelReal");
  // 0.25 and 0.75 are exact in binary, so plain equality is enough.
  EXPECT_EQ(s->uniforms[0].value.real, 0.75);
  EXPECT_EQ(str(s->uniforms[1].type), "ZelInteger");
  EXPECT_EQ(s->uniforms[1].value.integer, 1LL << 40);
  EXPECT_EQ(str(s->uniforms[2].type), "ZelBoolean");
  // Booleans have no storage of their own and are kept as 0 or 1 in the integer member.
  EXPECT_EQ(s->uniforms[2].value.integer, 1);

  // Every setter stores its type text and value; a matrix is the caller's heap array, retained as it is.
  auto heapFloats = [](std::vector<float> values) {
    auto *block = static_cast<float *>(malloc(values.size() * sizeof(float)));
    memcpy(block, values.data(), values.size() * sizeof(float));
    // Registering puts the malloc block under the reference count, with free as the function to
    // call when the last reference goes. The setters can then retain it like any other heap value.
    ZelRegister(block, free);
    // This reference is the test's and is released in the loop below, once the shader holds its
    // own.
    ZelRetain(block);
    return block;
  };
  // The 9 in the first matrix is a placeholder that is changed to 1 after the matrix has been set;
  // the table further down expects the 1.
  float *m2 = heapFloats({9, 2, 3, 4}), *m3 = heapFloats({1, 2, 3, 4, 5, 6, 7, 8, 9});
  float *m4 = heapFloats({0, .5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5});
  ZelShader_setUniform_ZelPoint2d(s, "p2", ZelPoint2d{1, 2});
  ZelShader_setUniform_ZelPoint4d(s, "p4", ZelPoint4d{1, 2, 3, 4});
  ZelShader_setUniform_mat2(s, "m2", m2);
  ZelShader_setUniform_mat3(s, "m3", m3);
  ZelShader_setUniform_mat4(s, "m4", m4);
  m2[0] = 1;  // the entry holds the caller's array, not a copy
  for (float *m : {m2, m3, m4}) {
    // The nested condition only recovers the uniform's name from the array's address. Equal
    // addresses show that no copy was made.
    EXPECT_EQ(ZelShader_findUniform(s, m == m2 ? "m2" : m == m3 ? "m3" : "m4")->value.reference, m);
    ZelRelease(m);  // the shader's reference keeps it
  }
  struct {
    const char *name, *type;
    std::vector<float> floats;
  } cases[] = {
      {"p2", "ZelPoint2d", {1, 2}},
      {"p4", "ZelPoint4d", {1, 2, 3, 4}},
      {"m2", "mat2", {1, 2, 3, 4}},
      {"m3", "mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"m4", "mat4", {0, .5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Looks the entry up by name, since the earlier uniforms occupy the first places in the array.
    ZelShaderUniform *u = ZelShader_findUniform(s, c.name);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(str(u->type), c.type);
    // Points are stored inside the entry, matrices behind a pointer. Reading the wrong member
    // would take an address for numbers, so the type text decides.
    const float *values = strncmp(c.type, "mat", 3) == 0 ? static_cast<const float *>(u->value.reference)
                                                         : u->value.floats;
    EXPECT_EQ(std::vector<float>(values, values + c.floats.size()), c.floats);
  }
}

TEST(Shader, ColorsArePremultiplied) {
  Held h(ZelShader_make("Colors"));
  ZelShader s = h.value;
  // Red, green and blue are multiplied by alpha, and alpha itself stays: (1, 0.5, 0, 0.5) becomes
  // (0.5, 0.25, 0, 0.5).
  ZelShader_setUniform_ZelColor(s, "color", ZelColor{1, 0.5f, 0, 0.5f});
  EXPECT_EQ(str(s->uniforms[0].type), "ZelColor");
  EXPECT_EQ(std::vector<float>(s->uniforms[0].value.floats, s->uniforms[0].value.floats + 4),
            (std::vector<float>{0.5f, 0.25f, 0, 0.5f}));

  ZelList_ZelColor colors = ZelListCreate_ZelColor();
  ZelRetain(colors);
  ZelListAppendValue_ZelColor(colors, ZelColor{1, 1, 1, 0.5f});
  ZelListAppendValue_ZelColor(colors, ZelColor{0.5f, 0.2f, 1, 1});
  // Multiplying in place would change the caller's colors, so the setter works on a copy of the
  // list.
  ZelShader_setUniform_ZelList_ZelColor(s, "colors", colors);
  // The list was the second name set, so it is entry 1.
  auto held = static_cast<ZelList_ZelColor>(s->uniforms[1].value.reference);
  EXPECT_EQ(str(s->uniforms[1].type), "ZelList_ZelColor");
  ASSERT_NE(held, colors);  // a copy
  ASSERT_EQ(ZelListGetCount_ZelColor(held), 2u);
  // List positions start at 1. The first color is halved by its alpha of 0.5, while the second has
  // alpha 1 and stays as it was.
  ZelColor first = ZelListGetValue_ZelColor(held, 1), second = ZelListGetValue_ZelColor(held, 2);
  EXPECT_EQ(std::vector<float>({first.r, first.g, first.b, first.a}), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(std::vector<float>({second.r, second.g, second.b, second.a}), (std::vector<float>{0.5f, 0.2f, 1, 1}));
  EXPECT_EQ(ZelListGetValue_ZelColor(colors, 1).r, 1.f);  // the caller's list is unchanged
  EXPECT_EQ(referenceCount(held), 1);                     // owned by the entry alone
  // The entry refers only to the copy, so the caller's list gains no reference.
  EXPECT_EQ(referenceCount(colors), 1);
  ZelRelease(colors);
}

// One entry called thing changes between image, real and list, and each change must give back
// exactly what the entry held before. The counts stay readable because the test keeps a reference
// of its own to both values.
TEST(Shader, ReferencesAreHeldAndReleased) {
  ZelImage image = clientImage(9101, GL_RGBA);
  ZelRetain(image);
  ZelList_ZelReal list = ZelListCreate_ZelReal();
  ZelRetain(list);
  {
    Held h(ZelShader_make("References"));
    ZelShader s = h.value;
    ZelShader_setUniform_ZelImage(s, "thing", image);
    EXPECT_EQ(referenceCount(image), 2);
    // Setting the held value again must leave the count at 2, neither adding a reference nor
    // losing the one the entry has.
    ZelShader_setUniform_ZelImage(s, "thing", image);  // the same image again
    EXPECT_EQ(referenceCount(image), 2);
    // The old value has to be released according to the old type, before the type text is
    // overwritten. A real needs no release, so the order matters only for entries such as this
    // image.
    ZelShader_setUniform_ZelReal(s, "thing", 1);  // an image replaced by a real is released
    EXPECT_EQ(referenceCount(image), 1);
    ZelShader_setUniform_ZelList_ZelReal(s, "thing", list);
    EXPECT_EQ(referenceCount(list), 2);
    // Swaps one reference for another in a single step: the list falls back to 1 while the image
    // rises to 2.
    ZelShader_setUniform_ZelImage(s, "thing", image);
    EXPECT_EQ(referenceCount(list), 1);
    EXPECT_EQ(referenceCount(image), 2);
    // Leaves the shader with two entries that hold references of different types, so its
    // destruction has to handle both.
    ZelShader_setUniform_ZelList_ZelReal(s, "list", list);
    EXPECT_EQ(referenceCount(list), 2);
  }
  // Freeing the shader gives every reference back.
  EXPECT_EQ(referenceCount(image), 1);
  EXPECT_EQ(referenceCount(list), 1);
  ZelRelease(image);
  ZelRelease(list);
}

// The first image is the first entry that has an image type and a non-null image, in the order the
// names were first set.
TEST(Shader, ImageGetters) {
  Held h(ZelShader_make("Images"));
  ZelShader s = h.value;
  ZelImage a = clientImage(9201, GL_RGBA), b = clientImage(9202, GL_RGB);
  EXPECT_EQ(ZelShader_getFirstImage(s), nullptr);
  // A null image still creates an entry. With this one and a real ahead of the others, the search
  // has to skip both.
  ZelShader_setUniform_ZelImage(s, "empty", nullptr);
  ZelShader_setUniform_ZelReal(s, "notAnImage", 1);
  ZelShader_setUniform_ZelImage(s, "b", b);
  ZelShader_setUniform_ZelImage(s, "a", a);
  // b was set before a, so it comes first; names are not sorted.
  EXPECT_EQ(ZelShader_getFirstImage(s), b);
  EXPECT_EQ(ZelShader_getUniform_ZelImage(s, "a"), a);
  EXPECT_EQ(ZelShader_getUniform_ZelImage(s, "empty"), nullptr);
  // Asking for an image under the name of a real must give null, not the number's bytes read as a
  // pointer.
  EXPECT_EQ(ZelShader_getUniform_ZelImage(s, "notAnImage"), nullptr);
  EXPECT_EQ(ZelShader_getUniform_ZelImage(s, "missing"), nullptr);
  // The entry for b stays but is now null, so the search moves on to a. The shader was b's only
  // holder, so b must not be used after this line.
  ZelShader_setUniform_ZelImage(s, "b", nullptr);
  EXPECT_EQ(ZelShader_getFirstImage(s), a);
}

// A shader is opaque when neither flag is set and no uniform can let something show through: a
// real called alpha below 1, a color with alpha below 1, an image with an alpha channel, or a
// color list that is not entirely opaque.
TEST(Shader, Opacity) {
  ZelImage withAlpha = clientImage(9301, GL_RGBA), withoutAlpha = clientImage(9302, GL_RGB);
  ZelRetain(withAlpha);
  ZelRetain(withoutAlpha);
  ZelList_ZelColor opaque = ZelListCreate_ZelColor(), translucent = ZelListCreate_ZelColor(),
                   empty = ZelListCreate_ZelColor();
  // The lists and both images are used by many short-lived shaders, so the test holds them until
  // the end; otherwise the first shader destroyed would free them.
  for (auto l : {opaque, translucent, empty}) ZelRetain(l);
  ZelListAppendValue_ZelColor(opaque, ZelColor{1, 0, 0, 1});
  ZelListAppendValue_ZelColor(translucent, ZelColor{1, 0, 0, 1});
  ZelListAppendValue_ZelColor(translucent, ZelColor{1, 0, 0, 0.9f});

  struct {
    const char *what;
    // One signature for all cases lets captureless lambdas be stored as plain function pointers.
    // Each lambda names only the arguments it uses.
    void (*set)(ZelShader, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor);
    bool opaque;
  } cases[] = {
      {"nothing", [](ZelShader, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {}, true},
      {"alpha 0.5",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelReal(s, "alpha", 0.5);
       },
       false},
      {"alpha 1",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelReal(s, "alpha", 1);
       },
       true},
      {"another real below 1",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         // The real is judged by its name: 0.5 under any name other than alpha does not matter.
         ZelShader_setUniform_ZelReal(s, "opacity", 0.5);
       },
       true},
      {"translucent color",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         // The bound is strict, so even 0.99 makes the shader translucent.
         ZelShader_setUniform_ZelColor(s, "color", ZelColor{1, 1, 1, 0.99f});
       },
       false},
      {"opaque color",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelColor(s, "color", ZelColor{1, 1, 1, 1});
       },
       true},
      {"translucent point (not a color)",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         // Four numbers under the name color are still a point. Colors are recognised by type, not
         // by name.
         ZelShader_setUniform_ZelPoint4d(s, "color", ZelPoint4d{1, 1, 1, 0});
       },
       true},
      {"image with alpha",
       [](ZelShader s, ZelImage a, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         // The format decides here, not the pixels: any image with an alpha channel counts as
         // possibly translucent.
         ZelShader_setUniform_ZelImage(s, "texture", a);
       },
       false},
      {"image without alpha",
       [](ZelShader s, ZelImage, ZelImage b, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelImage(s, "texture", b);
       },
       true},
      {"null image",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         // An entry with a null image has no format to ask about and must be passed over.
         ZelShader_setUniform_ZelImage(s, "texture", nullptr);
       },
       true},
      {"opaque colors",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor o, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelList_ZelColor(s, "colors", o);
       },
       true},
      {"a translucent color among others",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor t, ZelList_ZelColor) {
         // The first color in this list is opaque and the second has alpha 0.9, so stopping after
         // the first would give the wrong answer.
         ZelShader_setUniform_ZelList_ZelColor(s, "colors", t);
       },
       false},
      {"no colors (not all opaque)",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor e) {
         ZelShader_setUniform_ZelList_ZelColor(s, "colors", e);
       },
       false},
      {"transparent flag",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         // No uniform is translucent in this case, so the flag alone has to decide.
         ZelShader_setTransparent(s, true);
       },
       false},
      {"alpha as coverage",
       [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor, ZelList_ZelColor) {
         s->useAlphaAsCoverage = true;
       },
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new shader for each case keeps the uniforms of one from influencing the next.
    Held h(ZelShader_make("Opacity"));
    // Every case starts with a real of 0 under another name. It must neither make the shader
    // translucent nor end the search before the case's own uniform is reached.
    ZelShader_setUniform_ZelReal(h.value, "unrelated", 0);
    c.set(h.value, withAlpha, withoutAlpha, opaque, translucent, empty);
    EXPECT_EQ(ZelShader_isOpaque(h.value), c.opaque);
  }
  // With the transparent flag, no uniform makes it opaque.
  Held h(ZelShader_make("Flagged"));
  // An alpha of 1 is opaque by itself, which leaves the flag as the only reason for the expected
  // answer.
  ZelShader_setUniform_ZelReal(h.value, "alpha", 1);
  ZelShader_setTransparent(h.value, true);
  EXPECT_FALSE(ZelShader_isOpaque(h.value));
  // Without a shader there is nothing that could be translucent.
  EXPECT_TRUE(ZelShader_isOpaque(nullptr));
  for (auto l : {opaque, translucent, empty}) ZelRelease(l);
  ZelRelease(withAlpha);
  ZelRelease(withoutAlpha);
}

TEST(Shader, CoordinateHelpers) {
  ZelImage wide = clientImage(9401, GL_RGBA, 1920, 1080);
  ZelRetain(wide);
  struct {
    ZelPoint2d in, expected;
  } cases[] = {
      {{0, 0}, {0.5f, 0.5f}},
      {{-1, 0}, {0, 0.5f}},
      {{1, 0.5625f}, {1, 1}},
      {{0.5f, -0.5625f}, {0.75f, 0}},
  };
  for (const auto &c : cases) {
    // The x range -1 … 1 maps to 0 … 1, and y is first scaled by width over height. For (1,
    // 0.5625) at 1920 × 1080, 0.5625 · 1920 / 1080 = 1, which maps to 1, the edge of the texture.
    ZelPoint2d p = ZelShader_samplerCoordinatesFromZelCoordinates(c.in, wide);
    EXPECT_FLOAT_EQ(p.x, c.expected.x);
    EXPECT_FLOAT_EQ(p.y, c.expected.y);
  }
  // A span of 2 covers the whole width, so sizes are halved. No centre is added as it is for
  // coordinates, and a negative size keeps its sign.
  EXPECT_EQ(ZelShader_samplerSizeFromZelSize(2), 1);
  EXPECT_EQ(ZelShader_samplerSizeFromZelSize(-0.5), -0.25);
  // Rectangle samplers are addressed in pixels, so the fractions are multiplied by the size: 0.5 ·
  // 640 = 320 and 0.25 · 480 = 120.
  ZelPoint2d r = ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d{0.5f, 0.25f}, 640, 480);
  EXPECT_EQ(r.x, 320);
  EXPECT_EQ(r.y, 120);
  ZelRelease(wide);
}

// The JSON form of a shader is just its address as an integer, so reading it back has to check
// that a live, held shader really is at that address.
TEST(Shader, JsonAndTextForms) {
  Held h(ZelShader_make("Json"));
  ZelShader s = h.value;
  std::string expected = "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(s)) + "}";
  EXPECT_EQ(take(ZelShader_getString(s)), expected);
  EXPECT_EQ(take(ZelShader_getInterprocessString(s)), expected);
  // Reading back yields the same object. The form refers to an existing shader and does not
  // describe a new one.
  EXPECT_EQ(ZelShader_makeFromString(expected.c_str()), s);
  EXPECT_EQ(referenceCount(s), 1);  // not retained by the conversion

  EXPECT_EQ(ZelShader_getJson(nullptr), nullptr);
  EXPECT_EQ(take(ZelShader_getString(nullptr)), "null");
  EXPECT_EQ(take(ZelShader_getSummary(nullptr)), "No shader");

  // JSON that is valid but has no pointer key falls back to this shader, while a pointer that
  // names nothing gives null. The table keeps the two outcomes apart.
  ZelShader defaultShader = ZelShader_makeDefaultShader();
  struct {
    const char *text;
    ZelShader expected;
  } cases[] = {
      {nullptr, nullptr},
      {"null", nullptr},
      {"{}", defaultShader},
      {"{\"other\":1}", defaultShader},
      {"42", defaultShader},
      {"\"text\"", defaultShader},
      // Addresses where no shader lives name nothing.
      {"{\"pointer\":0}", nullptr},
      {"{\"pointer\":12345678}", nullptr},
      {"{\"pointer\":\"x\"}", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(ZelShader_makeFromString(c.text), c.expected);
  }
  // A freed shader's address is no longer accepted.
  ZelShader gone = ZelShader_make("Gone");
  // The text must be taken while the shader still exists, because its address is the content.
  std::string goneJson = take(ZelShader_getString(gone));
  // The new shader has no holder, so this pair takes the count to 1 and back to 0, which frees it.
  ZelRetain(gone);
  ZelRelease(gone);
  EXPECT_EQ(ZelShader_makeFromString(goneJson.c_str()), nullptr);

  // Only an integer address is read, only a shader that someone holds is named (one still being built
  // is held by nobody), and a heap value of another type at the address names nothing.
  const std::string address = std::to_string(reinterpret_cast<intptr_t>(s));
  for (const std::string &text : {"{\"pointer\":\"" + address + "\"}", "{\"pointer\":" + address + ".0}"})
    EXPECT_EQ(ZelShader_makeFromString(text.c_str()), nullptr) << text;
  ZelShader unheld = ZelShader_make("Unheld");
  std::string unheldJson = take(ZelShader_getString(unheld));
  // The text and the address are right, and only the missing holder makes the conversion refuse
  // it.
  EXPECT_EQ(ZelShader_makeFromString(unheldJson.c_str()), nullptr);
  ZelRetain(unheld);
  // Nothing but the count has changed since the last attempt, and now the same text is accepted.
  EXPECT_EQ(ZelShader_makeFromString(unheldJson.c_str()), unheld);
  ZelRelease(unheld);
  ZelText text = ZelText_make("not a shader");
  ZelRetain(text);
  // A text is also a counted heap value and is held here, so only the check of its type can turn
  // this address away.
  std::string textJson = "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(text)) + "}";
  EXPECT_EQ(ZelShader_makeFromString(textJson.c_str()), nullptr);
  ZelRelease(text);
  // The default shader can be named by address like any other, although it is held neither by this
  // test nor by a uniform.
  EXPECT_EQ(ZelShader_makeFromString(take(ZelShader_getString(defaultShader)).c_str()), defaultShader);

  json_object *details = json_tokener_parse(ZelShader_moduleDetails);
  ASSERT_NE(details, nullptr);
  // json-c writes keys in the order they were added, so this comparison fixes the order of the
  // keys as well as their values. The plain form has no spaces.
  EXPECT_STREQ(json_object_to_json_string_ext(details, JSON_C_TO_STRING_PLAIN),
               "{\"title\":\"Graphics Shader\",\"description\":\"A graphics shader program, specifying how to render "
               "a 3D object.\",\"keywords\":[\"glsl\",\"fragment\",\"vertex\"],\"version\":\"1.0.0\"}");
  json_object_put(details);
}

// One instance serves every caller. Passing null where a shader is expected gives it too, and it
// counts as not populated so that it can be told from a shader somebody chose.
TEST(Shader, DefaultShader) {
  ZelShader d = ZelShader_makeDefaultShader();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZelShader_makeDefaultShader(), d);
  EXPECT_EQ(ZelShader_make_ZelShader(nullptr), d);
  EXPECT_FALSE(ZelShader_isPopulated(d));
  EXPECT_FALSE(ZelShader_isPopulated(nullptr));
  EXPECT_EQ(take(ZelShader_getSummary(d)), "Default Shader (Checkerboard)");
  // Points and lines share a vertex and fragment stage and differ in their geometry stage.
  EXPECT_EQ(str(d->pointProgram.geometrySource), "#version 120\n\n#include \"trianglePoint.glsl\"");
  EXPECT_EQ(str(d->lineProgram.geometrySource), "#version 120\n\n#include \"triangleLine.glsl\"");
  EXPECT_EQ(str(d->pointProgram.vertexSource), str(d->lineProgram.vertexSource));
  EXPECT_EQ(str(d->pointProgram.fragmentSource), str(d->lineProgram.fragmentSource));
  // Each point or line is expected to yield two primitives from its geometry stage; triangles have
  // no geometry stage and keep the initial 1.
  EXPECT_EQ(d->pointProgram.expectedOutputPrimitiveCount, 2u);
  EXPECT_EQ(d->lineProgram.expectedOutputPrimitiveCount, 2u);
  EXPECT_EQ(d->triangleProgram.expectedOutputPrimitiveCount, 1u);
  // The triangle program uses the plain built-in vertex stage, the one without vertex colors.
  EXPECT_EQ(str(d->triangleProgram.vertexSource), ZelShader_defaultVertexSource);
  EXPECT_EQ(d->triangleProgram.geometrySource, nullptr);
  // The fragment stage tells front from back faces, so the two sides can look different.
  EXPECT_NE(str(d->triangleProgram.fragmentSource).find("gl_FrontFacing"), std::string::npos);
  // The placeholder color, premultiplied.
  ASSERT_EQ(d->uniformsCount, 1u);
  EXPECT_EQ(str(d->uniforms[0].name), "blah");
  EXPECT_EQ(str(d->uniforms[0].type), "ZelColor");
  // The setter multiplies without limiting the range: 42 · 42 = 1764 for the three color
  // components, while alpha stays 42.
  EXPECT_EQ(std::vector<float>(d->uniforms[0].value.floats, d->uniforms[0].value.floats + 4),
            (std::vector<float>{42 * 42, 42 * 42, 42 * 42, 42}));
  // It is never freed.
  ZelRetain(d);
  // For an ordinary shader with no holder, this pair would end its life, as with the one named
  // Gone. Here the name read on the next line must still be there.
  ZelRelease(d);
  EXPECT_EQ(str(ZelShader_makeDefaultShader()->name), "Default Shader (Checkerboard)");
}

TEST(Shader, NoiseTextureBytes) {
  // The permutation: 0 to 255 each once, beginning 151, 160, 137, 91, 90, 15.
  std::vector<int> seen(256);
  // Each value raises its own counter, so 256 ones mean that nothing is missing and nothing is
  // repeated.
  for (int i = 0; i < 256; ++i) ++seen[ZelShader_permutation[i]];
  EXPECT_EQ(seen, std::vector<int>(256, 1));
  EXPECT_EQ(std::vector<int>(ZelShader_permutation, ZelShader_permutation + 6),
            (std::vector<int>{151, 160, 137, 91, 90, 15}));

  std::vector<unsigned char> perlin = ZelShader_makeNoiseTexels(ZelShaderNoise::Perlin);
  std::vector<unsigned char> grad = ZelShader_makeNoiseTexels(ZelShaderNoise::Gradient);
  // The texels are indexed directly below, so the sizes must be right before going on: 256 rows of
  // 256 texels with 4 bytes each.
  ASSERT_EQ(perlin.size(), 256u * 256 * 4);
  ASSERT_EQ(grad.size(), 256u * 256 * 4);

  // grad3 and grad4 as tables, the gradient byte 64·g + 64, and texels in B, G, R, A byte order.
  const int grad3[16][3] = {{0, 1, 1},  {0, 1, -1}, {0, -1, 1},  {0, -1, -1}, {1, 0, 1}, {1, 0, -1},
                            {-1, 0, 1}, {-1, 0, -1}, {1, 1, 0},  {1, -1, 0},  {-1, 1, 0}, {-1, -1, 0},
                            {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1}};
  // Each row has one component of 0 and three of 1 or -1: four places for the zero times eight
  // sign patterns makes 32. The table above it has 12 such directions, and its last four rows
  // repeat earlier ones to reach 16.
  const int grad4[32][4] = {
      {0, 1, 1, 1},   {0, 1, 1, -1},   {0, 1, -1, 1},   {0, 1, -1, -1},   {0, -1, 1, 1},   {0, -1, 1, -1},
      {0, -1, -1, 1}, {0, -1, -1, -1}, {1, 0, 1, 1},    {1, 0, 1, -1},    {1, 0, -1, 1},   {1, 0, -1, -1},
      {-1, 0, 1, 1},  {-1, 0, 1, -1},  {-1, 0, -1, 1},  {-1, 0, -1, -1},  {1, 1, 0, 1},    {1, 1, 0, -1},
      {1, -1, 0, 1},  {1, -1, 0, -1},  {-1, 1, 0, 1},   {-1, 1, 0, -1},   {-1, -1, 0, 1},  {-1, -1, 0, -1},
      {1, 1, 1, 0},   {1, 1, -1, 0},   {1, -1, 1, 0},   {1, -1, -1, 0},   {-1, 1, 1, 0},   {-1, 1, -1, 0},
      {-1, -1, 1, 0}, {-1, -1, -1, 0}};
  // Maps -1, 0 and 1 to 0, 64 and 128, so that a signed component fits an unsigned byte.
  auto encode = [](int g) { return static_cast<unsigned char>(64 * g + 64); };
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      // The row is permuted first, then the column is added and the sum wrapped to 256 before the
      // second lookup. Without the wrap, the index could run past the table's end.
      int v = ZelShader_permutation[(ZelShader_permutation[i] + j) % 256];
      const unsigned char *p = &perlin[(i * 256 + j) * 4], *g = &grad[(i * 256 + j) * 4];
      // The value picks its gradient by remainder, 16 rows for three components and 32 rows for
      // four.
      const int *g3 = grad3[v % 16], *g4 = grad4[v % 32];
      // The alpha byte carries the permuted value itself, unencoded, because a three-component
      // gradient leaves that byte free.
      ASSERT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{encode(g3[2]), encode(g3[1]), encode(g3[0]), v}))
          << "perlin row " << i << " column " << j;
      // All four bytes are taken by gradient components here, so the permuted value is not stored
      // in this texture.
      ASSERT_EQ(std::vector<int>(g, g + 4),
                (std::vector<int>{encode(g4[2]), encode(g4[1]), encode(g4[0]), encode(g4[3])}))
          << "grad row " << i << " column " << j;
    }
  // Worked by hand: row 0, column 0 holds v = perm[perm[0]] = perm[151] in perlinTexture's alpha.
  EXPECT_EQ(perlin[3], ZelShader_permutation[151]);
  // Row 1, column 105: perm[1] = 160, (160 + 105) mod 256 = 9, perm[9] = 95; 95 mod 16 = 15 → (0, 1, 1).
  const unsigned char *t = &perlin[(1 * 256 + 105) * 4];
  // The gradient (0, 1, 1) is written backwards as blue, green, red: 64 · 1 + 64 = 128 for z and
  // y, 64 for x, followed by the value 95.
  EXPECT_EQ(std::vector<int>(t, t + 4), (std::vector<int>{128, 128, 64, 95}));
  // The same texel in gradTexture: 95 mod 32 = 31 → (−1, −1, −1, 0).
  t = &grad[(1 * 256 + 105) * 4];
  // Three components of -1 encode to 0, and the fourth, which is 0, encodes to 64.
  EXPECT_EQ(std::vector<int>(t, t + 4), (std::vector<int>{0, 0, 0, 64}));
}
