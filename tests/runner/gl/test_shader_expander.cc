// The shader compiler's text work, without GL: include expansion with its line map, the rewriting of
// geometry stages for GLSL 1.50, the embedded include library and shader files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ZelGlslExpander.h"
#include "ZelGlslGeometry.h"
#include "ZelGlslLibrary.h"
#include "ZelShaderFile.h"
#include "ZelShaderIssues.h"
#include "ZelTestSupport.h"

namespace {

// An include library made up for a test.
ZelGlslIncludeResolver library(std::map<std::string, std::string> files) {
  // The resolver returns pointers into these strings. Holding the map through a shared pointer
  // lets copies of the resolver use the same strings, and the pointers stay valid as long as one
  // copy is alive.
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(files));
  return [shared](std::string_view name) -> const char * {
    auto found = shared->find(std::string(name));
    return found == shared->end() ? nullptr : found->second.c_str();
  };
}

// Says where a line of expanded text comes from: file and line give the place it was written,
// sourceLine the line of the top source that brought it in.
struct Origin {
  std::string file;
  int line;
  int sourceLine;
};

std::vector<Origin> originsOf(const ZelGlslSource &source) {
  std::vector<Origin> result;
  for (const ZelGlslLineOrigin &origin : source.lines) result.push_back({origin.file, origin.line, origin.sourceLine});
  return result;
}

// Compares all three parts at once. With the description left empty, gMock builds the failure text
// from the matcher's name and its parameters.
MATCHER_P3(IsOrigin, file, line, sourceLine, "") {
  return arg.file == file && arg.line == line && arg.sourceLine == sourceLine;
}

}  // namespace

TEST(ShaderExpander, NestedIncludesExpandInPlaceAndMapEveryLineBack) {
  auto files = library({{"outer.glsl", "// outer 1\n#include \"inner.glsl\"\nfloat outer;\n"},
                        {"inner.glsl", "float inner;\n"}});
  ZelShaderIssues issues;
  ZelGlslExpansion expansion =
      ZelGlsl_expandIncludes("#version 120\n#include \"outer.glsl\"\nvoid main() {}\n", 2, &issues, files);
  EXPECT_TRUE(expansion.complete);
  EXPECT_TRUE(issues.isEmpty());
  EXPECT_EQ(expansion.source.text, "#version 120\n// outer 1\nfloat inner;\nfloat outer;\nvoid main() {}\n");
  EXPECT_THAT(originsOf(expansion.source),
              testing::ElementsAre(IsOrigin("", 1, 1), IsOrigin("outer.glsl", 1, 2), IsOrigin("inner.glsl", 1, 2),
                                   IsOrigin("outer.glsl", 3, 2), IsOrigin("", 3, 3)));
}

TEST(ShaderExpander, EachFileIsIncludedOnceWhateverTheRoute) {
  auto files = library({{"a.glsl", "#include \"b.glsl\"\n#include \"a.glsl\"\nfloat a;\n"},
                        {"b.glsl", "#include \"a.glsl\"\nfloat b;\n"}});
  // Expanding a.glsl first enters b.glsl, whose include of a.glsl is skipped because that file is
  // already open, so "float b;" comes out first. The include of a.glsl by itself is skipped next,
  // then "float a;" follows. The two later directives add nothing, not even an empty line, and the
  // spaces around the last one's # don't matter.
  ZelGlslExpansion expansion = ZelGlsl_expandIncludes(
      "#include \"a.glsl\"\n#include \"b.glsl\"\n  #  include \"a.glsl\"\nvoid main() {}\n", 0, nullptr, files);
  EXPECT_TRUE(expansion.complete);
  EXPECT_EQ(expansion.source.text, "float b;\nfloat a;\nvoid main() {}\n");
}

TEST(ShaderExpander, TextAfterTheIncludeStaysOnTheDirectivesLine) {
  auto files = library({{"ZelGlslAlpha.glsl", "vec4 sampled;\n"}});
  ZelGlslExpansion expansion = ZelGlsl_expandIncludes(
      "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; void main() {}", 2, nullptr, files);
  EXPECT_EQ(expansion.source.text, "#version 120\n\nvec4 sampled;\n uniform sampler2D texture; void main() {}\n");
  EXPECT_THAT(originsOf(expansion.source), testing::ElementsAre(IsOrigin("", 1, 1), IsOrigin("", 2, 2),
                                                                IsOrigin("ZelGlslAlpha.glsl", 1, 3), IsOrigin("", 3, 3)));
}

TEST(ShaderExpander, DirectivesInCommentsAreNotExpanded) {
  auto files = library({{"a.glsl", "float a;\n"}});
  ZelShaderIssues issues;
  // The library has no missing.glsl, so expanding a commented directive would be reported as an
  // issue. The comment opened after the real include must still count as open on the next line,
  // which means the rest of a directive's line is scanned too.
  ZelGlslExpansion expansion = ZelGlsl_expandIncludes(
      "/* a comment\n#include \"missing.glsl\"\n*/ // #include \"missing.glsl\"\n#include \"a.glsl\" /* open\n"
      "#include \"missing.glsl\"\n*/\n",
      2, &issues, files);
  EXPECT_TRUE(expansion.complete);
  EXPECT_TRUE(issues.isEmpty()) << issues.getText();
  EXPECT_NE(expansion.source.text.find("float a;"), std::string::npos);
}

TEST(ShaderExpander, UnknownAndMalformedIncludesAreReportedWithTheirLines) {
  auto files = library({{"a.glsl", "float a;\n#include \"gone.glsl\"\n"}});
  struct Case {
    const char *source;
    int line;
    const char *message;
  };
  const Case cases[] = {
      {"#version 120\n\n#include \"nope.glsl\" float x;\n", 3, "Unknown include file \"nope.glsl\"."},
      {"#version 120\n#include \"a.glsl\"\n", 2, "In \"a.glsl\" line 2: Unknown include file \"gone.glsl\"."},
      {"#include <a.glsl>\n", 1, "Malformed #include: expected a file name in double quotes."},
      {"\n#include\n", 2, "Malformed #include: expected a file name in double quotes."},
      {"#include \"../etc/passwd\"\n", 1, "Unknown include file \"../etc/passwd\"."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ZelShaderIssues issues;
    ZelGlslExpansion expansion = ZelGlsl_expandIncludes(c.source, ZelShaderFile::Fragment, &issues, files);
    EXPECT_FALSE(expansion.complete);
    ASSERT_EQ(issues.issues().size(), 1u);
    EXPECT_EQ(issues.issues()[0].stage, ZelShaderFile::Fragment);
    EXPECT_EQ(issues.issues()[0].line, c.line);
    EXPECT_EQ(issues.issues()[0].message, c.message);
  }
  // The rest of the line survives an unknown include.
  ZelGlslExpansion expansion = ZelGlsl_expandIncludes("#include \"nope.glsl\" float x;\n", 0, nullptr, files);
  EXPECT_EQ(expansion.source.text, " float x;\n");
}

TEST(ShaderExpander, CompilerLogLinesMapBackToTheirSource) {
  auto files = library({{"a.glsl", "float a;\nfloat b\n"}});
  ZelGlslExpansion expansion =
      ZelGlsl_expandIncludes("#version 120\n#include \"a.glsl\"\nvoid main() { x; }\n", 2, nullptr, files);
  // This adds a line that no source contains, so every expanded line after the version moves down
  // by one and the line map has to move with it.
  expansion.source.insertAfterVersion("#define GENERATED 1");
  // Expanded: 1 #version, 2 #define, 3 float a;, 4 float b, 5 void main…
  ZelShaderIssues issues;
  expansion.source.reportCompilerLog(&issues, 2,
                                     "0:4(1): error: syntax error, unexpected VOID\n"
                                     "0:5(15): error: `x' undeclared\n"
                                     "0:2(1): warning: generated\n"
                                     "error: linking failed somewhere\n.error: linking failed somewhere\n.\n\n"
                                     "0:99(1): error: beyond the end\n");
  ASSERT_EQ(issues.issues().size(), 5u);
  const std::pair<int, std::string> expected[] = {
      {2, "In \"a.glsl\" line 2: error: syntax error, unexpected VOID"},
      {3, "error: `x' undeclared"},
      {ZelShaderIssues::NoLine, "warning: generated"},
      {ZelShaderIssues::NoLine, "error: linking failed somewhere"},
      {ZelShaderIssues::NoLine, "error: beyond the end"},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(issues.issues()[i].line, expected[i].first) << i;
    EXPECT_EQ(issues.issues()[i].message, expected[i].second) << i;
  }
  EXPECT_EQ(issues.getText().substr(0, 25), "fragment shader, line 2: ");
}

TEST(ShaderExpander, TheEmbeddedLibraryHasEveryFileAndEachExpandsCleanly) {
  const char *names[] = {"ZelGlslProjection.glsl", "ZelGlslAlpha.glsl",  "lighting.glsl",    "trianglePoint.glsl",
                         "triangleLine.glsl",      "noise3D.glsl",       "ZelGlslRandom.glsl", "ZelGlslTangent.glsl",
                         "ZelGlslHsl.glsl",        "ZelGlslIsf.glsl",    "ZelGlslIsfVertex.glsl"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    ASSERT_NE(ZelGlslLibrary_find(name), nullptr);
    ZelShaderIssues issues;
    // No resolver is passed, so the includes are looked up in the embedded library, including
    // those that the library files make themselves.
    ZelGlslExpansion expansion =
        ZelGlsl_expandIncludes("#version 120\n#include \"" + std::string(name) + "\"\n", 0, &issues);
    EXPECT_TRUE(expansion.complete);
    EXPECT_TRUE(issues.isEmpty()) << issues.getText();
    EXPECT_EQ(expansion.source.text.find("#include"), std::string::npos);
    // Every file says at the top what it provides.
    EXPECT_EQ(std::string(ZelGlslLibrary_find(name)).rfind("// " + std::string(name) + ":", 0), 0u);
  }
  EXPECT_EQ(ZelGlslLibrary_find("ZelGlslalpha.glsl"), nullptr);
  // Equal sizes keep the list above complete: a file added to the library fails here until its
  // name is listed and so checked by the loop.
  EXPECT_EQ(ZelGlslLibrary_files().size(), std::size(names));
}

TEST(ShaderGeometryRewrite, LayoutFollowsTheAssemblyMethodAndPrimitiveCount) {
  struct Case {
    unsigned method, count;
    ZelGlslGeometryInput input;
    int maxVertices;
  };
  // Methods 0 to 2 take triangles, 3 and 4 lines, and 5 points. Each primitive may emit three
  // vertices, so a count of 4 gives 12. A count of 0 is treated as 1 and gives 3, and the unknown
  // method 17 falls back to triangles.
  const Case cases[] = {
      {0, 1, ZelGlslGeometryInput::Triangles, 3}, {1, 1, ZelGlslGeometryInput::Triangles, 3},
      {2, 4, ZelGlslGeometryInput::Triangles, 12}, {3, 2, ZelGlslGeometryInput::Lines, 6},
      {4, 2, ZelGlslGeometryInput::Lines, 6},      {5, 2, ZelGlslGeometryInput::Points, 6},
      {5, 0, ZelGlslGeometryInput::Points, 3},     {17, 1, ZelGlslGeometryInput::Triangles, 3},
  };
  for (const Case &c : cases) {
    ZelGlslGeometryLayout layout = ZelGlslGeometry_layoutFor(c.method, c.count);
    EXPECT_EQ(layout.input, c.input) << c.method;
    EXPECT_EQ(layout.maxVertices, c.maxVertices) << c.method;
  }
}

TEST(ShaderGeometryRewrite, ExtensionSyntaxBecomesGlsl150KeepingLines) {
  struct Case {
    const char *name;
    ZelGlslGeometryLayout layout;
    std::string source;
    std::string expected;
  };
  // A new layout line goes in after the version, and the extension directive becomes an empty line
  // so that later lines keep their order. With points as input gl_VerticesIn becomes 1, so the
  // index gl_VerticesIn - 1 turns into 1 - 1. Comments are left alone, and a "varying in" split
  // over two lines keeps its line break. A 1.50 source with its own output layout only gains the
  // input layout.
  const Case cases[] = {
      {"extension style",
       {ZelGlslGeometryInput::Points, 6},
       "#version 120\n"
       "#extension GL_EXT_geometry_shader4 : enable\n"
       "varying in vec3 p[gl_VerticesIn];\n"
       "varying out vec4 c; varying vec2 t; // varying in gl_PositionIn[0]\n"
       "void main() { gl_Position = gl_PositionIn[0] + gl_PositionIn [ gl_VerticesIn - 1 ];\n"
       "  c = gl_FrontColorIn[1]; t = gl_TexCoordIn[0][1].xy; /* varying */ EmitVertex(); }\n",
       "#version 150 compatibility\n"
       "layout(points) in; layout(triangle_strip, max_vertices = 6) out;\n"
       "\n"
       "in vec3 p[];\n"
       "out vec4 c; out vec2 t; // varying in gl_PositionIn[0]\n"
       "void main() { gl_Position = gl_in[0].gl_Position + gl_in[ 1 - 1 ].gl_Position;\n"
       "  c = gl_in[1].gl_FrontColor; t = gl_in[0].gl_TexCoord[1].xy; /* varying */ EmitVertex(); }\n"},
      {"declaration macro over lines",
       {ZelGlslGeometryInput::Triangles, 3},
       "#version 120\n#define IN varying in vec3 a[3]; varying\n in vec2 b[\n3];\nIN\n",
       "#version 150 compatibility\nlayout(triangles) in; layout(triangle_strip, max_vertices = 3) out;\n"
       "#define IN in vec3 a[]; in\n vec2 b[\n];\nIN\n"},
      {"no version",
       {ZelGlslGeometryInput::Lines, 6},
       "// lines\nvoid main() {}\n",
       "#version 150 compatibility\nlayout(lines) in; layout(triangle_strip, max_vertices = 6) out;\n"
       "// lines\nvoid main() {}\n"},
      {"already 1.50 with its own output layout",
       {ZelGlslGeometryInput::Lines, 6},
       "#version 150\nlayout(line_strip, max_vertices = 2) out;\nin vec3 a[2];\n",
       "#version 150\nlayout(lines) in;\nlayout(line_strip, max_vertices = 2) out;\nin vec3 a[2];\n"},
      {"identifiers that only look alike",
       {ZelGlslGeometryInput::Triangles, 3},
       "#version 120\nfloat my_varying; float varyingX; vec4 gl_PositionInside;\n",
       "#version 150 compatibility\nlayout(triangles) in; layout(triangle_strip, max_vertices = 3) out;\n"
       "float my_varying; float varyingX; vec4 gl_PositionInside;\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelGlslExpansion expansion = ZelGlsl_expandIncludes(c.source, ZelShaderFile::Geometry, nullptr);
    ZelGlslGeometry_rewrite(expansion.source, c.layout);
    EXPECT_EQ(expansion.source.text, c.expected);
    // The rewrite inserts lines, and each needs an entry in the line map; otherwise later compiler
    // messages would point at the wrong source line.
    EXPECT_EQ(expansion.source.lines.size(), expansion.source.splitLines().size());
  }
}

TEST(ShaderGeometryRewrite, RewrittenLinesStillMapToTheirSource) {
  ZelGlslExpansion expansion = ZelGlsl_expandIncludes(
      "#version 120\n#include \"trianglePoint.glsl\"\n", ZelShaderFile::Geometry, nullptr);
  ZelGlslGeometry_rewrite(expansion.source, ZelGlslGeometry_layoutFor(5, 2));
  std::vector<std::string> lines = expansion.source.splitLines();
  ASSERT_EQ(lines.size(), expansion.source.lines.size());
  EXPECT_EQ(lines[1], "layout(points) in; layout(triangle_strip, max_vertices = 6) out;");
  EXPECT_EQ(expansion.source.lines[1].line, 0);  // generated
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("gl_in[0].gl_Position") == std::string::npos) continue;
    EXPECT_EQ(expansion.source.lines[i].file, "trianglePoint.glsl");
    EXPECT_EQ(expansion.source.lines[i].sourceLine, 2);
    std::string original = ZelGlslLibrary_find("trianglePoint.glsl");
    EXPECT_NE(original.find("gl_PositionIn[0]"), std::string::npos);
  }
  // Searching backwards from position 0 can match only at the start of the line, so this checks
  // that no line begins with "varying".
  for (const std::string &line : lines) EXPECT_NE(line.rfind("varying", 0), 0u) << line;
}

TEST(ShaderFile, StagesGetVersionSupportAndImageUniforms) {
  ZelShaderIssues issues;
  ZelShaderFile file("Ripple", "", "",
                     "//uniform ZelImage inputImage\nvoid main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n",
                     &issues);
  EXPECT_TRUE(file.complete);
  EXPECT_TRUE(issues.isEmpty()) << issues.getText();
  EXPECT_EQ(file.name, "Ripple");
  EXPECT_EQ(file.expandedFragmentSource.rfind("#version 120\n", 0), 0u);
  EXPECT_NE(file.expandedFragmentSource.find("vec4 VVSAMPLER_2DRECTBYNORM("), std::string::npos);
  EXPECT_NE(file.expandedFragmentSource.find("varying vec2 isf_FragNormCoord;"), std::string::npos);
  // The generated uniforms share the line of the declaration comment instead of getting their own,
  // so the lines after it keep their numbers.
  EXPECT_NE(file.expandedFragmentSource.find("uniform vec4 _inputImage_imgRect; uniform vec2 _inputImage_imgSize; "
                                             "uniform bool _inputImage_flip; //uniform ZelImage inputImage\n"),
            std::string::npos);
  EXPECT_NE(file.expandedVertexSource.find("isf_vertShaderInit();"), std::string::npos);
  EXPECT_NE(file.expandedVertexSource.find("vec4 ZelGlsl_projectPosition(vec4 worldPosition)"), std::string::npos);
  EXPECT_TRUE(file.expandedGeometrySource.empty());
  EXPECT_EQ(file.expandedFragmentSource.find("#include"), std::string::npos);
}

TEST(ShaderFile, LoadsTheStagesBesideTheFragmentFileAndReportsTheirLines) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-shaderfile-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
  // pattern then holds the real directory name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const char *directory = pattern.c_str();
  std::string stem = std::string(directory) + "/Glow";
  // The temporary stream is destroyed at the end of the statement, which closes the file, so its
  // text is on disk before load reads it.
  std::ofstream(stem + ".fs") << "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n";
  std::ofstream(stem + ".vs") << "#version 120\n\n#include \"missing.glsl\"\nvoid main() { isf_vertShaderInit(); }\n";
  ZelShaderIssues issues;
  std::unique_ptr<ZelShaderFile> file = ZelShaderFile::load(stem + ".fs", &issues);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, "Glow");
  EXPECT_FALSE(file->complete);
  ASSERT_EQ(issues.issues().size(), 1u);
  EXPECT_EQ(issues.issues()[0].stage, ZelShaderFile::Vertex);
  EXPECT_EQ(issues.issues()[0].line, 3);
  EXPECT_NE(file->expandedVertexSource.find("void isf_vertShaderInit(void)"), std::string::npos);
  EXPECT_TRUE(file->expandedGeometrySource.empty());

  LogCapture log;
  // Only an unreadable fragment file gives a null result here, and without an issue list the
  // failure is still logged.
  EXPECT_EQ(ZelShaderFile::load(std::string(directory) + "/None.fs"), nullptr);
  EXPECT_TRUE(log.contains("Couldn't read the shader file"));
  std::remove((stem + ".fs").c_str());
  std::remove((stem + ".vs").c_str());
  rmdir(directory);
}
