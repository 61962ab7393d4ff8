/*
 * Checks how URLs are classified, escaped, decoded, normalized, split into parts, given extensions
 * and recognised as bundles. Registered texts returned by the calls go through take and plain C
 * strings through takeC; both copy the bytes and then dispose of the result, so it must not be
 * used afterwards. Tests that need files, or whose answers depend on the home, temporary or
 * current directory, run on a fixture that builds a scratch tree and later puts the process-wide
 * settings back. One of them also loads a composition library and gives it a working directory of
 * its own.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ZelHeap.h"
#include "ZelRuntimeState.h"
#include "ZelTestSupport.h"
#include "ZelUrl.h"

namespace {

// Takes a registered text (null allowed), returns its bytes and disposes of it.
std::string take(ZelText t) {
  // The marker keeps a null result distinct from an empty text, a difference several expectations
  // rely on.
  if (!t) return "<null>";
  // The bytes are copied first because the release below may free them. The retain and release
  // pair takes the reference count up and down again, which disposes of a text that nobody else
  // holds.
  std::string s = t;
  ZelRetain(t);
  ZelRelease(t);
  return s;
}

// The same for strings the caller must free; free accepts null, so no early return is needed.
std::string takeC(char *s) {
  std::string out = s ? s : "<null>";
  free(s);
  return out;
}

// A scratch folder, with HOME, TMPDIR and the working directory pointed into it while the test runs.
class UrlEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelurlXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolves symbolic links, since the current directory is reported with links resolved and the
    // expected strings are built from root_.
    char *r = realpath(pattern, nullptr);
    root_ = r;
    free(r);
    std::filesystem::create_directories(root_ + "/home/My Folder");
    std::filesystem::create_directories(root_ + "/work/sub");
    std::filesystem::create_directories(root_ + "/temp");
    // The old values have to be saved before the two setenv calls below overwrite them.
    saveEnv("HOME", &home_);
    saveEnv("TMPDIR", &tmpdir_);
    setenv("HOME", (root_ + "/home").c_str(), 1);
    // This value ends in a slash, yet the expected results have a single slash where the path is
    // joined on.
    setenv("TMPDIR", (root_ + "/temp/").c_str(), 1);
    cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ + "/work");
  }
  void TearDown() override {
    // Leaves the scratch tree before it is deleted; otherwise later tests would run in a directory
    // that no longer exists.
    std::filesystem::current_path(cwd_);
    restoreEnv("HOME", home_);
    restoreEnv("TMPDIR", tmpdir_);
    std::filesystem::remove_all(root_);
  }
  // Stores a marker for a variable that isn't set, so that restoreEnv can unset it again instead
  // of setting it to an empty value.
  static void saveEnv(const char *name, std::string *out) {
    const char *v = getenv(name);
    *out = v ? v : std::string("\x01unset");
  }
  static void restoreEnv(const char *name, const std::string &v) {
    if (v == "\x01unset")
      unsetenv(name);
    else
      setenv(name, v.c_str(), 1);
  }
  // root_ has no trailing slash, so the tests append "/..." to it.
  std::string root_, home_, tmpdir_;
  std::filesystem::path cwd_;
};

}  // namespace

// The two answers are not opposites: "", "/x" and "~/x" are neither. A single letter before the
// colon does not count as a scheme, so "c:/x" is a relative path, and neither does a name that
// starts with a digit or contains an underscore.
TEST(Url, SchemeAndRelativeTests) {
  struct Case {
    const char *url;
    bool scheme, relative;
  } cases[] = {
      {"http://x", true, false}, {"a+b-c.d:", true, false}, {"x:", false, true},     {"1ab:", false, true},
      {"ab", false, true},       {"~/x", false, false},     {"/x", false, false},    {"", false, false},
      {"c:/x", false, true},     {"ab_c:", false, true},    {"zel-x:/y", true, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZelUrl_urlContainsScheme(c.url), c.scheme) << c.url;
    EXPECT_EQ(ZelUrl_isRelativePath(c.url), c.relative) << c.url;
  }
  EXPECT_FALSE(ZelUrl_isRelativePath(nullptr));
}

TEST(Url, EscapingAndDecoding) {
  EXPECT_EQ(take(ZelUrl_escapePosixPath("/a b/\"$&+,:;=?@#%\x01\x1f/é")),
            "/a%20b/%22%24%26%2B%2C%3A%3B%3D%3F%40%23%25%01%1F/é");
  EXPECT_EQ(take(ZelUrl_escapePosixPath("/a\xEA\x9E\x89" "b")), "/a%3Ab");
  // Here only the bytes of "é" are escaped; the space, "~" and 0x7f stay.
  EXPECT_EQ(take(ZelUrl_escapeUTF8("a é~\x7f")), "a %C3%A9~\x7f");
  struct Case {
    const char *in, *out;
  } decodes[] = {
      {"a%20b", "a b"}, {"ab%4", "ab"}, {"ab%", "ab"}, {"%c3%A9", "é"},
      {"%41%zz", "A"},  // non-hexadecimal digits count 0: a NUL byte, which ends the text
  };
  // An escape cut short by the end of the text is dropped: "ab%4" and "ab%" both give "ab".
  for (const Case &c : decodes) EXPECT_EQ(take(ZelUrl_decodeRFC3986(c.in)), c.out) << c.in;
}

TEST(Url, PosixPathsCarryColonsAsStandIns) {
  EXPECT_EQ(take(ZelUrl_getPosixPath("http://x/y")), "<null>");
  EXPECT_EQ(take(ZelUrl_getPosixPath("file:///a%20b/c%3Ad")), "/a b/c\xEA\x9E\x89" "d");
  EXPECT_EQ(take(ZelUrl_getPosixPath("file:/a/b%4")), "/a/b");
  EXPECT_EQ(take(ZelUrl_getPosixPath("file:rel")), "rel");
  ZelText path = ZelUrl_getPosixPath("file:///x%3Ay");
  EXPECT_EQ(take(ZelUrl_escapePosixPath(path)), "/x%3Ay");
  take(path);
}

TEST_F(UrlEnvironment, Normalize) {
  std::filesystem::create_directories(root_ + "/existing");
  struct Case {
    std::string url;
    int flags;
    std::string expected;
  } cases[] = {
      {"~/My Folder/a b.data", 0, "file:" + root_ + "/home/My%20Folder/a%20b.data"},
      {"http://h/a b?c=d&e", 0, "http://h/a%20b?c=d&e"},
      {"http://h/é", 0, "http://h/%C3%A9"},
      {"file://" + root_ + "/existing/", 0, "file:" + root_ + "/existing"},
      {"file:" + root_ + "/work/sub/", 0, "file:" + root_ + "/work/sub"},
      {"file://" + root_ + "/no%20such", ZelUrlNormalize_KeepTemporaryPaths, "file:" + root_ + "/no%20such"},
      // Nothing exists there: the path moves to the user's temporary directory.
      {"file://" + root_ + "/no%20such", 0, "file:" + root_ + "/temp" + root_.substr(4) + "/no%20such"},
      {"sub", 0, "file:" + root_ + "/work/sub"},
      {"sub/../x.data", 0, "file:" + root_ + "/work/sub/../x.data"},
      {"www.example.org/x", ZelUrlNormalize_AssumeHttp, "http://www.example.org/x"},
      {"/tmp/zel-no-such-file", 0, "file:" + root_ + "/temp/zel-no-such-file"},
      {"/tmp/zel-no-such-file", ZelUrlNormalize_KeepTemporaryPaths, "file:/tmp/zel-no-such-file"},
      {"/a:b", 0, "file:/a%3Ab"},
  };
  // For a root_ of "/tmp/zelurlAbCdEf", substr(4) removes "/tmp", so the missing file is expected
  // at "file:/tmp/zelurlAbCdEf/temp/zelurlAbCdEf/no%20such". The table needs root_ to begin with
  // "/tmp". Missing files reached through "~/" or a relative path are not moved, although they
  // also lie under /tmp here.
  for (const Case &c : cases) EXPECT_EQ(take(ZelUrl_normalize(c.url.c_str(), c.flags)), c.expected) << c.url;
  EXPECT_EQ(take(ZelUrl_normalize(nullptr, 0)), "<null>");
  // An existing path under /tmp keeps its place.
  EXPECT_EQ(take(ZelUrl_normalize((root_ + "/work").c_str(), 0)), "file:" + root_ + "/work");
  // Trailing slashes are removed, and here that is the whole path.
  EXPECT_EQ(take(ZelUrl_normalize("/", 0)), "file:");
}

// A composition run in-process with a working directory of its own: its relative paths resolve
// against that folder, not against the host process's current directory, and against the process's
// again once the composition has gone.
TEST_F(UrlEnvironment, RelativePathsFollowTheCompositionsWorkingDirectory) {
  std::filesystem::create_directories(root_ + "/composition folder");
  void *handle = dlopen(ZEL_TEST_COMPOSITION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // dlsym gives the address of the library's variable, not its value, hence the pointer to a
  // pointer.
  auto **globalState = static_cast<ZelRuntimeState **>(dlsym(handle, "zelRuntimeState"));
  ASSERT_NE(globalState, nullptr);
  auto *state = new ZelRuntimeState;
  *globalState = state;
  state->init(nullptr, "", "", false, 0, -1, false, (root_ + "/composition folder").c_str(), handle);
  EXPECT_EQ(take(ZelUrl_normalize("fisheye.data", 0)), "file:" + root_ + "/composition%20folder/fisheye.data");
  EXPECT_EQ(take(ZelUrl_normalize("sub/../x.data", 0)), "file:" + root_ + "/composition%20folder/sub/../x.data");
  // The state is finished and the library's pointer cleared before dlclose, because that pointer
  // lives in the library's memory and can't be written once it is unloaded.
  state->fini();
  delete state;
  *globalState = nullptr;
  dlclose(handle);
  EXPECT_EQ(take(ZelUrl_normalize("fisheye.data", 0)), "file:" + root_ + "/work/fisheye.data");
}

TEST(Url, Parts) {
  ZelText scheme, user, host, path, query, fragment;
  // Starts at a value no expectation accepts, so a port that was never written would show.
  ZelInteger port = -1;
  ASSERT_TRUE(ZelUrl_getParts("https://me@example.org/a/b?x=1#top", &scheme, &user, &host, &port, &path, &query,
                              &fragment));
  EXPECT_EQ(take(scheme), "https");
  EXPECT_EQ(take(user), "me");
  EXPECT_EQ(take(host), "example.org");
  // The URL names no port; 443 comes from the https scheme, as 80 does for http below.
  EXPECT_EQ(port, 443);
  EXPECT_EQ(take(path), "/a/b");
  EXPECT_EQ(take(query), "x=1");
  EXPECT_EQ(take(fragment), "top");

  // Null may be passed for parts the caller doesn't want.
  ASSERT_TRUE(ZelUrl_getParts("http://h:8080/", &scheme, nullptr, &host, &port, nullptr, nullptr, nullptr));
  EXPECT_EQ(take(scheme), "http");
  EXPECT_EQ(take(host), "h");
  EXPECT_EQ(port, 8080);
  ASSERT_TRUE(ZelUrl_getParts("http://h/", nullptr, nullptr, nullptr, &port, nullptr, nullptr, nullptr));
  EXPECT_EQ(port, 80);

  ASSERT_TRUE(ZelUrl_getParts("data:text/plain,hi", &scheme, &user, &host, &port, &path, &query, &fragment));
  EXPECT_EQ(take(scheme), "data");
  // The call must write 0 for a scheme without a port, since the variable still holds 80 from the
  // call before.
  EXPECT_EQ(port, 0);
  for (ZelText t : {user, host, path, query, fragment}) EXPECT_EQ(t, nullptr);

  ASSERT_TRUE(ZelUrl_getParts("file://server/a/b.txt", &scheme, nullptr, &host, &port, &path, nullptr, nullptr));
  EXPECT_EQ(take(scheme), "file");
  EXPECT_EQ(take(host), "server");
  EXPECT_EQ(take(path), "/a/b.txt");
  EXPECT_EQ(port, 0);
  // A single-slash file URL is retried with two more slashes, which leaves it without a host: the URL
  // parser refuses it either way.
  EXPECT_FALSE(ZelUrl_getParts("file:/a/b.txt", &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

  EXPECT_FALSE(ZelUrl_getParts("", &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(ZelUrl_getParts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(ZelUrl_getParts("not a url", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The extension starts at the last dot, so "c.tar.gz" gives "c.tar" and "gz". The folder keeps its
// final slash, and parts that don't exist are null, not empty.
TEST(Url, FileParts) {
  struct Case {
    const char *url, *path, *folder, *name, *extension;
  } cases[] = {
      {"file:///a/b/c.tar.gz", "/a/b/c.tar.gz", "/a/b/", "c.tar", "gz"},
      {"file:///a/b/", "/a/b/", "/a/b/", "<null>", "<null>"},
      {"file:name", "name", "<null>", "name", "<null>"},
      {"file:///a/x%3Ay.png", "/a/x\xEA\x9E\x89y.png", "/a/", "x\xEA\x9E\x89y", "png"},
  };
  for (const Case &c : cases) {
    ZelText path, folder, name, extension;
    ASSERT_TRUE(ZelUrl_getFileParts(c.url, &path, &folder, &name, &extension)) << c.url;
    EXPECT_EQ(take(path), c.path) << c.url;
    EXPECT_EQ(take(folder), c.folder) << c.url;
    EXPECT_EQ(take(name), c.name) << c.url;
    EXPECT_EQ(take(extension), c.extension) << c.url;
  }
  EXPECT_FALSE(ZelUrl_getFileParts("http://x/y.png", nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(ZelUrl_getFileParts("", nullptr, nullptr, nullptr, nullptr));
}

// An extension matches any entry of the list, whatever its case, and the text is then unchanged.
// Otherwise the first entry is added without replacing what is there: "b.gif" becomes "b.gif.jpg".
// A dot in a folder name, as in "a.d/b", is not an extension.
TEST(Url, AppendFileExtension) {
  json_object *png = json_tokener_parse("[\"png\"]");
  json_object *images = json_tokener_parse("[\"jpg\",\"jpeg\",\"png\"]");
  EXPECT_EQ(take(ZelUrl_appendFileExtension("a/B.PNG", png)), "a/B.PNG");
  EXPECT_EQ(take(ZelUrl_appendFileExtension("a/b", png)), "a/b.png");
  EXPECT_EQ(take(ZelUrl_appendFileExtension("a.d/b", png)), "a.d/b.png");
  EXPECT_EQ(take(ZelUrl_appendFileExtension("b.Jpeg", images)), "b.Jpeg");
  EXPECT_EQ(take(ZelUrl_appendFileExtension("b.gif", images)), "b.gif.jpg");
  json_object_put(png);
  json_object_put(images);
}

TEST(Url, JsonStringAndSummary) {
  json_object *number = json_object_new_int(3);
  // JSON that isn't a string gives an empty text, not null.
  EXPECT_EQ(take(ZelUrl_makeFromJson(number)), "");
  json_object_put(number);
  EXPECT_EQ(take(ZelUrl_makeFromJson(nullptr)), "");
  // The argument is parsed as JSON, so the quotes are part of the input and a bare word gives an
  // empty text.
  EXPECT_EQ(take(ZelUrl_makeFromString("\"file:///a b\"")), "file:///a b");
  EXPECT_EQ(take(ZelUrl_makeFromString("not json")), "");
  EXPECT_EQ(takeC(ZelUrl_getString(nullptr)), "\"\"");
  // The result is a JSON string literal, in which slashes are escaped as well as quotes.
  EXPECT_EQ(takeC(ZelUrl_getString("http://x/\"y\"")), "\"http:\\/\\/x\\/\\\"y\\\"\"");
  EXPECT_EQ(takeC(ZelUrl_getSummary("<a&b>")), "<a&b>");
  // Longer than the limit: the summary keeps the first 1024 characters and adds an ellipsis.
  std::string longUrl(2000, 'x');
  std::string summary = takeC(ZelUrl_getSummary(longUrl.c_str()));
  EXPECT_EQ(summary, std::string(1024, 'x') + "…");
  EXPECT_TRUE(ZelUrl_areEqual("a", "a"));
  EXPECT_TRUE(ZelUrl_isLessThan("a", "b"));
}

TEST_F(UrlEnvironment, IsBundle) {
  std::filesystem::create_directories(root_ + "/Tool.App/Contents");
  std::filesystem::create_directories(root_ + "/plain");
  { FILE *f = fopen((root_ + "/file.bundle").c_str(), "w"); fclose(f); }
  LogCapture log;
  EXPECT_TRUE(ZelUrl_isBundle(("file://" + root_ + "/Tool.App/").c_str()));
  EXPECT_FALSE(ZelUrl_isBundle(("file://" + root_ + "/plain").c_str()));
  EXPECT_FALSE(ZelUrl_isBundle(("file://" + root_ + "/file.bundle").c_str()));
  EXPECT_FALSE(ZelUrl_isBundle("http://x/y.app"));
  EXPECT_FALSE(ZelUrl_isBundle(""));
  // Must come before the failing calls below: a plain "no" is silent, and only a path that can't
  // be checked is logged.
  EXPECT_EQ(log.count(), 0u);
  std::string missing = "file://" + root_ + "/none.app";
  EXPECT_FALSE(ZelUrl_isBundle(missing.c_str()));
  EXPECT_TRUE(log.contains("Error: Couldn't check '" + missing + "': No such file or directory"));
  EXPECT_FALSE(ZelUrl_isBundle("file:relative.app"));
  EXPECT_TRUE(log.contains("Error: Couldn't check 'file:relative.app': Invalid URL."));
}
