// Shared surfaces on POSIX shared memory.
//
// Layout of the shared object: one page of header, then bytesPerRow x height bytes of pixels, so that
// the pixels start page-aligned. The header's counters are lock-free atomics, which work across
// processes that map the same memory.
//
// Mappings are kept apart from handles. Touching the pages of a fresh mapping costs far more than
// reading them (several milliseconds for a full-HD frame on virtual machines), and a receiver looks up
// the same few surfaces again and again, since the sender's pool recycles them. So handles on one
// shared object in this process share one mapping, and a mapping whose last handle is released while
// the object lives on elsewhere stays mapped for a little while, for the next lookup of that object.
// A mapping is matched to a shared object by device and inode, which stay unique while it is mapped.

#include "ZelIOSurface.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "ZelMonotonicClock.h"

namespace {

constexpr uint32_t kMagic = 0x5a535246;  // 'ZSRF'
constexpr uint32_t kLayoutVersion = 1;
constexpr size_t kHeaderBytes = 4096;
constexpr uint32_t kMaxDimension = 65535;
constexpr uint64_t kMaxPixelBytes = 1ull << 32;

// Unused mappings kept for later lookups: at most this many, this many bytes, this long.
constexpr size_t kMaxIdleMappings = 8;
constexpr uint64_t kMaxIdleBytes = 128ull << 20;
constexpr double kMaxIdleSeconds = 2.0;

struct SharedHeader {
  uint32_t magic;
  uint32_t layoutVersion;
  uint32_t id;
  uint32_t pixelFormat;
  uint32_t width;
  uint32_t height;
  uint32_t bytesPerRow;
  uint32_t bytesPerElement;
  uint64_t pixelOffset;
  uint64_t totalBytes;
  std::atomic<int32_t> references;
  std::atomic<int32_t> useCount;
  std::atomic<uint32_t> seed;
};
static_assert(sizeof(SharedHeader) <= kHeaderBytes);
static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the shared counters must be lock-free to work across processes");

// One mapping of a shared object in this process.
struct Mapping {
  SharedHeader *header;
  size_t bytes;
  dev_t device;
  ino_t inode;
  int handles;        // open handles using it; 0: idle
  double idleSince;
};

}  // namespace

struct ZelIOSurface {
  std::atomic<int32_t> localReferences;
  Mapping *mapping;
  SharedHeader *header;  // the mapping's start
  IOSurfaceID id;
  pid_t process;  // the process that opened the handle (a forked child inherits it, but not its reference)
  bool detached;  // its shared reference was given back; guarded by the registry's lock
  char name[64];
};

namespace {

double now() { return ZelMonotonicClock_seconds(); }

void nameFor(IOSurfaceID id, char *name, size_t size) {
  snprintf(name, size, "/zel-surface-%u-%u", static_cast<unsigned>(geteuid()), static_cast<unsigned>(id));
}

IOSurfaceID randomId() {
  for (;;) {
    uint32_t id = 0;
    if (getrandom(&id, sizeof id, 0) != sizeof id) continue;
    if (id != 0) return id;
  }
}

// Takes a reference unless the count already reached 0 (the surface is being removed).
bool retainIfAlive(std::atomic<int32_t> &count) {
  int32_t current = count.load(std::memory_order_relaxed);
  while (current > 0) {
    if (count.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

// Every handle and mapping of this process. Handles are listed so that a process that exits normally
// gives back the shared references it still holds and leaves no surfaces behind in the system.
struct Registry {
  std::mutex lock;
  std::unordered_set<ZelIOSurface *> handles;
  std::vector<Mapping *> mappings;
};
Registry &registry() {
  static auto *r = new Registry;  // never destroyed: handles may be released after exit handlers
  return *r;
}

// Gives back the shared reference of a handle once; the caller holds the registry's lock.
// True if that was the last reference anywhere (the object is now removed).
bool giveBackLocked(ZelIOSurface *surface) {
  if (surface->detached) return false;
  surface->detached = true;
  // Remove the name first; a lookup racing with this sees a count of 0 and gives up.
  if (surface->header->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  shm_unlink(surface->name);
  return true;
}

void giveBackAtExit() {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const pid_t self = getpid();
  for (ZelIOSurface *surface : r.handles)
    if (surface->process == self) giveBackLocked(surface);
}

void unmapLocked(Registry &r, Mapping *mapping) {
  for (size_t i = 0; i < r.mappings.size(); ++i)
    if (r.mappings[i] == mapping) {
      r.mappings.erase(r.mappings.begin() + static_cast<long>(i));
      break;
    }
  munmap(mapping->header, mapping->bytes);
  delete mapping;
}

// Unmaps idle mappings that are too old, too many or too large, oldest first.
void trimIdleLocked(Registry &r) {
  const double time = now();
  for (;;) {
    Mapping *oldest = nullptr;
    size_t count = 0;
    uint64_t bytes = 0;
    for (Mapping *m : r.mappings)
      if (m->handles == 0) {
        ++count;
        bytes += m->bytes;
        if (!oldest || m->idleSince < oldest->idleSince) oldest = m;
      }
    if (!oldest) return;
    if (count <= kMaxIdleMappings && bytes <= kMaxIdleBytes && time - oldest->idleSince <= kMaxIdleSeconds) return;
    unmapLocked(r, oldest);
  }
}

// Makes a handle on a mapping (whose `handles` count the caller has already raised); null without memory.
IOSurfaceRef makeHandleLocked(Registry &r, Mapping *mapping, IOSurfaceID id, const char *name) {
  static std::once_flag once;
  std::call_once(once, [] { atexit(giveBackAtExit); });
  auto *surface = new (std::nothrow) ZelIOSurface;
  if (!surface) return nullptr;
  surface->localReferences.store(1, std::memory_order_relaxed);
  surface->mapping = mapping;
  surface->header = mapping->header;
  surface->id = id;
  surface->process = getpid();
  surface->detached = false;
  snprintf(surface->name, sizeof surface->name, "%s", name);
  r.handles.insert(surface);
  return surface;
}

// Drops a handle's use of its mapping: kept idle if the object lives on, else unmapped.
void leaveMappingLocked(Registry &r, Mapping *mapping, bool objectRemoved) {
  if (--mapping->handles > 0) return;
  if (objectRemoved) {
    unmapLocked(r, mapping);
  } else {
    mapping->idleSince = now();
    trimIdleLocked(r);
  }
}

bool headerIsWellFormed(const SharedHeader *header, IOSurfaceID id, size_t total) {
  const uint64_t tight = static_cast<uint64_t>(header->width) * 4;
  return header->magic == kMagic && header->layoutVersion == kLayoutVersion && header->id == id &&
         header->pixelFormat == kZelIOSurfacePixelFormatBGRA && header->bytesPerElement == 4 && header->width > 0 &&
         header->height > 0 && header->width <= kMaxDimension && header->height <= kMaxDimension &&
         header->bytesPerRow >= tight && header->bytesPerRow % 4 == 0 && header->pixelOffset == kHeaderBytes &&
         header->totalBytes == total &&
         kHeaderBytes + static_cast<uint64_t>(header->bytesPerRow) * header->height == total;
}

}  // namespace

extern "C" {

IOSurfaceRef IOSurfaceCreate(uint32_t width, uint32_t height, uint32_t bytesPerRow, uint32_t pixelFormat) {
  if (pixelFormat != kZelIOSurfacePixelFormatBGRA || width == 0 || height == 0 || width > kMaxDimension ||
      height > kMaxDimension) {
    errno = EINVAL;
    return nullptr;
  }
  const uint32_t tight = width * 4;
  if (bytesPerRow == 0) bytesPerRow = tight;
  if (bytesPerRow < tight || bytesPerRow % 4 != 0) {
    errno = EINVAL;
    return nullptr;
  }
  const uint64_t pixelBytes = static_cast<uint64_t>(bytesPerRow) * height;
  if (pixelBytes > kMaxPixelBytes) {
    errno = EINVAL;
    return nullptr;
  }
  const size_t total = kHeaderBytes + pixelBytes;

  char name[64];
  int fd = -1;
  IOSurfaceID id = 0;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    id = randomId();
    nameFor(id, name, sizeof name);
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) return nullptr;
  }
  if (fd < 0) return nullptr;
  struct stat st;
  // The umask may have narrowed the mode; lookups insist on exactly 0600.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(total)) != 0 || fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    shm_unlink(name);
    errno = saved;
    return nullptr;
  }
  void *memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int saved = errno;
  close(fd);
  if (memory == MAP_FAILED) {
    shm_unlink(name);
    errno = saved;
    return nullptr;
  }
  auto *header = new (memory) SharedHeader;
  header->magic = kMagic;
  header->layoutVersion = kLayoutVersion;
  header->id = id;
  header->pixelFormat = pixelFormat;
  header->width = width;
  header->height = height;
  header->bytesPerRow = bytesPerRow;
  header->bytesPerElement = 4;
  header->pixelOffset = kHeaderBytes;
  header->totalBytes = total;
  header->useCount.store(0, std::memory_order_relaxed);
  header->seed.store(0, std::memory_order_relaxed);
  header->references.store(1, std::memory_order_release);

  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto *mapping = new (std::nothrow) Mapping{header, total, st.st_dev, st.st_ino, 1, 0};
  IOSurfaceRef surface = mapping ? makeHandleLocked(r, mapping, id, name) : nullptr;
  if (!surface) {
    delete mapping;
    munmap(memory, total);
    shm_unlink(name);
    errno = ENOMEM;
    return nullptr;
  }
  r.mappings.push_back(mapping);
  return surface;
}

IOSurfaceRef IOSurfaceLookup(IOSurfaceID surfaceID) {
  if (surfaceID == 0) {
    errno = ENOENT;
    return nullptr;
  }
  char name[64];
  nameFor(surfaceID, name, sizeof name);
  int fd = shm_open(name, O_RDWR, 0);
  if (fd < 0) return nullptr;

  // Only this user's own surfaces, exactly as IOSurfaceCreate makes them: anyone can put an object of
  // this name in the shared-memory directory, but not one that passes these checks.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600) {
    close(fd);
    errno = EACCES;
    return nullptr;
  }
  if (st.st_size < static_cast<off_t>(kHeaderBytes) ||
      static_cast<uint64_t>(st.st_size) > kHeaderBytes + kMaxPixelBytes) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  const size_t total = static_cast<size_t>(st.st_size);

  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Mapping *mapping = nullptr;
  for (Mapping *m : r.mappings)
    if (m->device == st.st_dev && m->inode == st.st_ino && m->bytes == total) mapping = m;
  const bool fresh = mapping == nullptr;
  if (fresh) {
    // The receiver reads every pixel: map them all at once rather than page by page.
    void *memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (memory == MAP_FAILED) {
      int saved = errno;
      close(fd);
      errno = saved;
      return nullptr;
    }
    mapping = new (std::nothrow) Mapping{static_cast<SharedHeader *>(memory), total, st.st_dev, st.st_ino, 0, 0};
    if (!mapping) {
      munmap(memory, total);
      close(fd);
      errno = ENOMEM;
      return nullptr;
    }
    r.mappings.push_back(mapping);
  }
  close(fd);

  ++mapping->handles;
  if (!headerIsWellFormed(mapping->header, surfaceID, total)) {
    leaveMappingLocked(r, mapping, true);
    errno = EINVAL;
    return nullptr;
  }
  if (!retainIfAlive(mapping->header->references)) {
    leaveMappingLocked(r, mapping, true);
    errno = ENOENT;
    return nullptr;
  }
  IOSurfaceRef surface = makeHandleLocked(r, mapping, surfaceID, name);
  if (!surface) {
    const bool removed = mapping->header->references.fetch_sub(1, std::memory_order_acq_rel) == 1;
    if (removed) shm_unlink(name);
    leaveMappingLocked(r, mapping, removed);
    errno = ENOMEM;
  }
  return surface;
}

IOSurfaceRef IOSurfaceRetain(IOSurfaceRef surface) {
  if (surface) surface->localReferences.fetch_add(1, std::memory_order_relaxed);
  return surface;
}

void IOSurfaceRelease(IOSurfaceRef surface) {
  if (!surface) return;
  if (surface->localReferences.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.handles.erase(surface);
  // A forked child inherits its parent's handles but not their shared references.
  bool removed = false;
  if (surface->process == getpid())
    removed = giveBackLocked(surface);
  else
    surface->detached = true;
  leaveMappingLocked(r, surface->mapping, removed);
  delete surface;
}

IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface) { return surface ? surface->id : 0; }
uint32_t IOSurfaceGetWidth(IOSurfaceRef surface) { return surface ? surface->header->width : 0; }
uint32_t IOSurfaceGetHeight(IOSurfaceRef surface) { return surface ? surface->header->height : 0; }
uint32_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface) { return surface ? surface->header->bytesPerRow : 0; }
uint32_t IOSurfaceGetBytesPerElement(IOSurfaceRef surface) { return surface ? surface->header->bytesPerElement : 0; }
uint32_t IOSurfaceGetPixelFormat(IOSurfaceRef surface) { return surface ? surface->header->pixelFormat : 0; }

size_t IOSurfaceGetAllocSize(IOSurfaceRef surface) {
  return surface ? static_cast<size_t>(surface->header->bytesPerRow) * surface->header->height : 0;
}

void *IOSurfaceGetBaseAddress(IOSurfaceRef surface) {
  return surface ? reinterpret_cast<uint8_t *>(surface->header) + surface->header->pixelOffset : nullptr;
}

int IOSurfaceLock(IOSurfaceRef surface, uint32_t, uint32_t *seed) {
  if (!surface) return EINVAL;
  if (seed) *seed = surface->header->seed.load(std::memory_order_acquire);
  return 0;
}

int IOSurfaceUnlock(IOSurfaceRef surface, uint32_t options, uint32_t *seed) {
  if (!surface) return EINVAL;
  uint32_t value = (options & kIOSurfaceLockReadOnly) ? surface->header->seed.load(std::memory_order_acquire)
                                                      : surface->header->seed.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (seed) *seed = value;
  return 0;
}

uint32_t IOSurfaceGetSeed(IOSurfaceRef surface) {
  return surface ? surface->header->seed.load(std::memory_order_acquire) : 0;
}

void IOSurfaceIncrementUseCount(IOSurfaceRef surface) {
  if (surface) surface->header->useCount.fetch_add(1, std::memory_order_acq_rel);
}

void IOSurfaceDecrementUseCount(IOSurfaceRef surface) {
  if (!surface) return;
  std::atomic<int32_t> &count = surface->header->useCount;
  int32_t current = count.load(std::memory_order_relaxed);
  while (current > 0 && !count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
  }
}

int32_t IOSurfaceGetUseCount(IOSurfaceRef surface) {
  return surface ? surface->header->useCount.load(std::memory_order_acquire) : 0;
}

bool IOSurfaceIsInUse(IOSurfaceRef surface) { return IOSurfaceGetUseCount(surface) > 0; }

int32_t IOSurfaceGetSharedReferenceCount(IOSurfaceRef surface) {
  return surface ? surface->header->references.load(std::memory_order_acquire) : 0;
}

void IOSurfaceGetSharedMemoryName(IOSurfaceID surfaceID, char *name, size_t size) {
  if (name && size) nameFor(surfaceID, name, size);
}

}  // extern "C"
