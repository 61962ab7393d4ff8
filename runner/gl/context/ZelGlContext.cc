// The one OpenGL context and its lending to blocks.
//
// EGL keeps the current context per thread and per client API, and a context may be current on only
// one thread at a time. So a block takes the library's lock, binds the OpenGL API, makes the context
// current (with no surface: Mesa's surfaceless platform has none), runs, and then puts back whatever
// the thread had current before (normally nothing). Making a context current and releasing it costs a
// few microseconds on Mesa. Each thread that ran a block calls eglReleaseThread when it ends.

#include "ZelGlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZelGlConstant.h"
#include "ZelGlContextInternal.h"
#include "ZelHeap.h"

struct _ZelCglContext {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  bool core = false;
  int maximumSamples = 0;
  GLint rendererID = 0;
};

namespace {

std::mutex &contextLock() {
  static auto *lock = new std::mutex;  // never destroyed: blocks may run during exit
  return *lock;
}

// Depth of perform calls on this thread; the context is held while it is above 0.
thread_local int performDepth = 0;

// Calls eglReleaseThread when a thread that ran blocks ends, freeing EGL's per-thread state.
struct ThreadRelease {
  bool used = false;
  ~ThreadRelease() {
    if (used) eglReleaseThread();
  }
};
thread_local ThreadRelease threadRelease;

std::mutex &rendererLock() {
  static auto *lock = new std::mutex;
  return *lock;
}
std::unordered_map<int, std::string> &rendererNames() {
  static auto *names = new std::unordered_map<int, std::string>;
  return *names;
}

std::mutex &hookLock() {
  static auto *lock = new std::mutex;
  return *lock;
}
std::vector<ZelGlContextBlockEndHook> &hooks() {
  static auto *list = new std::vector<ZelGlContextBlockEndHook>;
  return *list;
}
std::atomic<size_t> hookCount{0};

bool hasExtension(const char *list, const char *name) {
  if (!list) return false;
  const size_t length = strlen(name);
  for (const char *p = list; (p = strstr(p, name)) != nullptr; p += length)
    if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
  return false;
}

// A stable ID for a renderer: FNV-1a of its vendor and renderer strings, kept positive.
int rendererIdFor(const std::string &vendor, const std::string &renderer) {
  uint32_t h = 2166136261u;
  for (char c : vendor + "\n" + renderer) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return static_cast<int>(h & 0x7fffffff) | 0x10000;
}

// Puts the reset state in place on a new context (see ZelGlContext.h).
void applyResetState() {
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glDisable(GL_SAMPLE_ALPHA_TO_ONE);
}

// One reset-state item: how to test it and how to put it back.
struct ResetItem {
  const char *description;
  bool (*isReset)();
  void (*restore)();
};

GLint integer(GLenum pname) {
  GLint value = 0;
  glGetIntegerv(pname, &value);
  return value;
}

const ResetItem kResetItems[] = {
    {"blending (GL_BLEND enabled)", [] { return glIsEnabled(GL_BLEND) == GL_TRUE; }, [] { glEnable(GL_BLEND); }},
    {"the blend function (GL_ONE, GL_ONE_MINUS_SRC_ALPHA for colour and alpha)",
     [] {
       return integer(GL_BLEND_SRC_RGB) == GL_ONE && integer(GL_BLEND_DST_RGB) == GL_ONE_MINUS_SRC_ALPHA &&
              integer(GL_BLEND_SRC_ALPHA) == GL_ONE && integer(GL_BLEND_DST_ALPHA) == GL_ONE_MINUS_SRC_ALPHA;
     },
     [] { glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }},
    {"the blend equations (GL_FUNC_ADD)",
     [] { return integer(GL_BLEND_EQUATION_RGB) == GL_FUNC_ADD && integer(GL_BLEND_EQUATION_ALPHA) == GL_FUNC_ADD; },
     [] { glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD); }},
    {"the depth mask (on)", [] { return integer(GL_DEPTH_WRITEMASK) == GL_TRUE; }, [] { glDepthMask(GL_TRUE); }},
    {"the depth test (off)", [] { return glIsEnabled(GL_DEPTH_TEST) == GL_FALSE; }, [] { glDisable(GL_DEPTH_TEST); }},
    {"face culling (on)", [] { return glIsEnabled(GL_CULL_FACE) == GL_TRUE; }, [] { glEnable(GL_CULL_FACE); }},
    {"the culled face (GL_BACK)", [] { return integer(GL_CULL_FACE_MODE) == GL_BACK; }, [] { glCullFace(GL_BACK); }},
    {"GL_SAMPLE_ALPHA_TO_COVERAGE (off)", [] { return glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE) == GL_FALSE; },
     [] { glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE); }},
    {"GL_SAMPLE_ALPHA_TO_ONE (off)", [] { return glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE) == GL_FALSE; },
     [] { glDisable(GL_SAMPLE_ALPHA_TO_ONE); }},
};
constexpr size_t kResetItemCount = sizeof kResetItems / sizeof kResetItems[0];
bool resetItemReported[kResetItemCount];  // guarded by contextLock

void checkResetState() {
  for (size_t i = 0; i < kResetItemCount; ++i) {
    if (kResetItems[i].isReset()) continue;
    if (!resetItemReported[i]) {
      resetItemReported[i] = true;
      ZEL_LOG("Warning: a GL block left %s changed; restoring it.", kResetItems[i].description);
    }
    kResetItems[i].restore();
  }
}

// Binds the OpenGL API on this thread; gives the API that was bound.
EGLenum bindOpenGlApi() {
  EGLenum api = eglQueryAPI();
  if (api != EGL_OPENGL_API) eglBindAPI(EGL_OPENGL_API);
  return api;
}

_ZelCglContext *createContext() {
  const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
      !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
    ZEL_LOG("Error: EGL has no surfaceless platform (client extensions: %s).",
            clientExtensions ? clientExtensions : "none");
    return nullptr;
  }
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    ZEL_LOG("Error: eglGetPlatformDisplayEXT is missing.");
    return nullptr;
  }
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    ZEL_LOG("Error: couldn't initialize the surfaceless EGL display (EGL error 0x%x).", eglGetError());
    return nullptr;
  }
  const char *displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
  if (!hasExtension(displayExtensions, "EGL_KHR_surfaceless_context") ||
      !hasExtension(displayExtensions, "EGL_KHR_create_context")) {
    ZEL_LOG("Error: the EGL display can't make surfaceless OpenGL contexts (extensions: %s).",
            displayExtensions ? displayExtensions : "none");
    return nullptr;
  }

  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!hasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
      ZEL_LOG("Error: no EGL config renders OpenGL (EGL error 0x%x).", eglGetError());
      return nullptr;
    }
  }

  const EGLenum previousApi = bindOpenGlApi();
  // Asking for 2.1 compatibility gives the highest compatibility version the driver has (4.5 on Mesa).
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION_KHR,
                                      2,
                                      EGL_CONTEXT_MINOR_VERSION_KHR,
                                      1,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT_KHR,
                                      EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    ZEL_LOG("Error: couldn't create an OpenGL context (EGL error 0x%x).", eglGetError());
    if (previousApi != EGL_OPENGL_API) eglBindAPI(previousApi);
    return nullptr;
  }

  auto *ctx = new _ZelCglContext;
  ctx->display = display;
  ctx->context = context;

  // Set the context up once, in the state every block finds.
  EGLDisplay previousDisplay = eglGetCurrentDisplay();
  EGLContext previousContext = eglGetCurrentContext();
  EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    ZEL_LOG("Error: couldn't make the new OpenGL context current (EGL error 0x%x).", eglGetError());
    eglDestroyContext(display, context);
    delete ctx;
    if (previousApi != EGL_OPENGL_API) eglBindAPI(previousApi);
    return nullptr;
  }
  threadRelease.used = true;
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  ctx->core = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
  glGetIntegerv(GL_MAX_SAMPLES, &ctx->maximumSamples);
  const char *vendor = reinterpret_cast<const char *>(glGetString(GL_VENDOR));
  const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  ctx->rendererID = rendererIdFor(vendor ? vendor : "", renderer ? renderer : "");
  {
    std::lock_guard<std::mutex> guard(rendererLock());
    rendererNames()[ctx->rendererID] = renderer ? renderer : "(unnamed renderer)";
  }
  applyResetState();
  if (ZelIsDebugEnabled())
    ZEL_LOG("OpenGL context %p: %s, %s, %s", static_cast<void *>(ctx), vendor ? vendor : "?",
            renderer ? renderer : "?", version ? version : "?");

  if (previousContext != EGL_NO_CONTEXT)
    eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
  else
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (previousApi != EGL_OPENGL_API) eglBindAPI(previousApi);
  return ctx;
}

// The library's context, made on first use (called with contextLock held); null if it can't be made.
_ZelCglContext *sharedContext() {
  static _ZelCglContext *ctx = createContext();
  return ctx;
}

// Set in a process made by fork: the context, its driver threads and its lock belong to the parent.
std::atomic<bool> inForkedChild{false};
struct ForkWatch {
  ForkWatch() {
    pthread_atfork(nullptr, nullptr, [] { inForkedChild.store(true, std::memory_order_relaxed); });
  }
} forkWatch;

thread_local _ZelCglContext *heldContext = nullptr;

// Holds the context for the outermost block of a thread and gives everything back in its destructor,
// whether the block returns or throws.
class Lending {
 public:
  Lending() : guard_(contextLock()) {
    ctx_ = sharedContext();
    if (!ctx_) return;
    previousApi_ = bindOpenGlApi();
    previousDisplay_ = eglGetCurrentDisplay();
    previousContext_ = eglGetCurrentContext();
    previousDraw_ = eglGetCurrentSurface(EGL_DRAW);
    previousRead_ = eglGetCurrentSurface(EGL_READ);
    threadRelease.used = true;
    if (!eglMakeCurrent(ctx_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_->context)) {
      ZEL_LOG("Error: couldn't make the OpenGL context current (EGL error 0x%x).", eglGetError());
      restoreApi();
      ctx_ = nullptr;
      return;
    }
    heldContext = ctx_;
  }
  ~Lending() {
    if (!ctx_) return;
    if (hookCount.load(std::memory_order_acquire)) {
      std::vector<ZelGlContextBlockEndHook> copy;
      {
        std::lock_guard<std::mutex> guard(hookLock());
        copy = hooks();
      }
      for (auto hook : copy) hook(ctx_);  // still inside the outermost block: a hook's blocks run inline
    }
    checkResetState();
    heldContext = nullptr;
    if (previousContext_ != EGL_NO_CONTEXT)
      eglMakeCurrent(previousDisplay_, previousDraw_, previousRead_, previousContext_);
    else
      eglMakeCurrent(ctx_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    restoreApi();
  }
  Lending(const Lending &) = delete;
  Lending &operator=(const Lending &) = delete;
  _ZelCglContext *context() const { return ctx_; }

 private:
  void restoreApi() {
    if (previousApi_ != EGL_OPENGL_API) eglBindAPI(previousApi_);
  }
  std::lock_guard<std::mutex> guard_;
  _ZelCglContext *ctx_ = nullptr;
  EGLenum previousApi_ = EGL_OPENGL_API;
  EGLDisplay previousDisplay_ = EGL_NO_DISPLAY;
  EGLContext previousContext_ = EGL_NO_CONTEXT;
  EGLSurface previousDraw_ = EGL_NO_SURFACE;
  EGLSurface previousRead_ = EGL_NO_SURFACE;
};

struct DepthGuard {
  DepthGuard() { ++performDepth; }
  ~DepthGuard() { --performDepth; }
};

}  // namespace

extern "C" {

CGLContextObj ZelGlContext_heldContext(void) { return heldContext; }

void ZelGlContext_performF(ZelGlContextBlock block, void *context) {
  if (!block) return;
  if (inForkedChild.load(std::memory_order_relaxed)) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
      ZEL_LOG("Error: a forked process can't use its parent's OpenGL context, so GL work is skipped.");
    return;
  }
  if (performDepth > 0) {
    // Nested: this thread already holds the context.
    if (heldContext) block(heldContext, context);
    return;
  }
  DepthGuard depth;
  Lending lending;
  if (!lending.context()) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) ZEL_LOG("Error: there is no OpenGL context, so GL work is skipped.");
    return;
  }
  block(lending.context(), context);
}

bool ZelGlContext_isOpenGL32Core(CGLContextObj ctx) { return ctx && ctx->core; }

int ZelGlContext_getMaximumSupportedMultisampling(CGLContextObj ctx) { return ctx ? ctx->maximumSamples : 0; }

const char *ZelCglRenderer_getText(int rendererID) {
  std::lock_guard<std::mutex> guard(rendererLock());
  auto &names = rendererNames();
  auto found = names.find(rendererID);
  if (found == names.end()) {
    char text[64];
    snprintf(text, sizeof text, "Unknown renderer (0x%x)", static_cast<unsigned>(rendererID));
    found = names.emplace(rendererID, text).first;
  }
  return found->second.c_str();
}

void _ZGL(CGLContextObj ctx, const char *file, unsigned int line, const char *function) {
  if (!ctx || ctx != heldContext) {
    ZelLog(file, line, function, "Error: _ZGL() was called outside a GL block.");
    return;
  }
  // A lost context reports errors forever; stop after a reasonable number.
  for (int i = 0; i < 64; ++i) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    char *name = ZelGl_stringForConstant(error);
    ZelLog(file, line, function, "OpenGL error %d: %s", static_cast<int>(error), name);
    free(name);
  }
}

void ZelGlContext_addBlockEndHook(ZelGlContextBlockEndHook hook) {
  if (!hook) return;
  std::lock_guard<std::mutex> guard(hookLock());
  hooks().push_back(hook);
  hookCount.store(hooks().size(), std::memory_order_release);
}

CGLError CGLGetParameter(CGLContextObj ctx, CGLContextParameter pname, GLint *params) {
  if (!ctx) return kCGLBadContext;
  if (!params) return kCGLBadValue;
  switch (pname) {
    case kCGLCPCurrentRendererID:
      *params = ctx->rendererID;
      return kCGLNoError;
  }
  return kCGLBadEnumeration;
}

CGLError CGLSetCurrentContext(CGLContextObj ctx) {
  if (heldContext && ctx == heldContext) return kCGLNoError;
  return ctx ? (heldContext ? kCGLBadContext : kCGLBadState) : kCGLBadState;
}

CGLContextObj CGLGetCurrentContext(void) { return heldContext; }

const char *CGLErrorString(CGLError error) {
  switch (error) {
    case kCGLNoError:
      return "no error";
    case kCGLBadEnumeration:
      return "invalid enumerant";
    case kCGLBadContext:
      return "invalid context";
    case kCGLBadValue:
      return "invalid numerical value";
    case kCGLBadMatch:
      return "invalid share context or mismatched arguments";
    case kCGLBadState:
      return "invalid state: the context is not held by this thread";
  }
  return "unknown error";
}

}  // extern "C"
