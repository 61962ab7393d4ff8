// Shared surfaces on sealed anonymous shared memory, found through a named record.
//
// A surface is two objects:
//   - its memory: an anonymous shared-memory file (memfd) of one page of header and then bytesPerRow x
//     height bytes of pixels, so that the pixels start page-aligned. The creator seals its size before
//     anyone else can reach it (no shrinking, no growing, no further seals), so no process, however
//     hostile, can shrink it under a mapping and turn our next access into SIGBUS. The header's counters
//     are lock-free atomics, which work across processes that map the same memory.
//   - its name: a small POSIX shared-memory object "/zel-surface-<uid>-<id>", mode 0600, holding a
//     record (the creating process, its descriptor of the memory, the memory's inode and a random
//     token). It is read with pread, never mapped, so truncating it only makes lookups fail.
// A lookup reads the record, opens the memory through the creator's descriptor (/proc/<pid>/fd/<fd>),
// insists on the seals, the inode and this user as owner, maps it, and checks the header against the
// record and the mapping. It then copies the header's geometry into the handle: another process can
// rewrite the shared header at any time, so nothing but the counters is ever read from it again.
//
// Mappings are kept apart from handles. Touching the pages of a fresh mapping costs far more than
// reading them (several milliseconds for a full-HD frame on virtual machines), and a receiver looks up
// the same few surfaces again and again, since the sender's pool recycles them. So handles on one
// surface in this process share one mapping, and a mapping whose last handle is released while the
// surface lives on elsewhere stays mapped for a little while, for the next lookup of that surface.
// A mapping is matched to the memory by device and inode, which stay unique while it is mapped.

#include "ZelIOSurface.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

#include "ZelMonotonicClock.h"

namespace {

constexpr uint32_t kMagic = 0x5a535246;      // 'ZSRF'
constexpr uint32_t kNameMagic = 0x5a53524e;  // 'ZSRN'
constexpr uint32_t kLayoutVersion = 2;
constexpr size_t kHeaderBytes = 4096;
constexpr uint32_t kMaxDimension = 65535;
constexpr uint64_t kMaxPixelBytes = 1ull << 32;
// The most references or uses one surface can have across all processes; a shared count outside
// 0...kMaxCount was written by someone else and is not touched.
constexpr int32_t kMaxCount = 1 << 20;
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr char kMemoryName[] = "zel-surface";
constexpr char kMemoryLink[] = "/memfd:zel-surface";

// Unused mappings kept for later lookups: at most this many, this many bytes, this long.
constexpr size_t kMaxIdleMappings = 8;
constexpr uint64_t kMaxIdleBytes = 128ull << 20;
constexpr double kMaxIdleSeconds = 2.0;

// Size and place of the pixels, fixed when the surface is made.
struct Geometry {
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
};

struct SharedHeader {
  Geometry geometry;
  std::atomic<int32_t> references;
  std::atomic<int32_t> useCount;
  std::atomic<uint32_t> seed;
  int32_t creator;  // the process that made the surface
  uint64_t token;   // random, also in the name's record
};
static_assert(sizeof(SharedHeader) <= kHeaderBytes);
static_assert(offsetof(SharedHeader, references) == 48 && offsetof(SharedHeader, creator) == 60 &&
              offsetof(SharedHeader, token) == 64);
static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the shared counters must be lock-free to work across processes");

// The contents of a surface's named object.
struct NameRecord {
  uint32_t magic;
  uint32_t layoutVersion;
  uint32_t id;
  int32_t creator;
  int32_t descriptor;  // the creator's descriptor of the memory
  uint32_t reserved;
  uint64_t inode;
  uint64_t token;
};
static_assert(sizeof(NameRecord) == 40);

// One mapping of a surface's memory in this process.
struct Mapping {
  SharedHeader *header;
  size_t bytes;
  dev_t device;
  ino_t inode;
  int descriptor;  // open while mapped in the creating process, for other processes to reach; else -1
  int handles;     // open handles using it; 0: idle
  double idleSince;
};

}  // namespace

struct ZelIOSurface {
  std::atomic<int32_t> localReferences;
  Mapping *mapping;
  SharedHeader *header;  // shared: only its counters are used after lookup
  uint8_t *base;
  Geometry geometry;  // validated copy
  uint64_t token;
  pid_t creator;
  pid_t process;  // the process that opened the handle (a forked child inherits it, but not its reference)
  bool detached;  // its shared reference was given back; guarded by the registry's lock
  char name[64];
};

namespace {

double now() { return ZelMonotonicClock_seconds(); }

void nameFor(IOSurfaceID id, char *name, size_t size) {
  snprintf(name, size, "/zel-surface-%u-%u", static_cast<unsigned>(geteuid()), static_cast<unsigned>(id));
}

template <typename T>
T randomNonZero() {
  for (;;) {
    T value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) continue;
    if (value != 0) return value;
  }
}

// Changes a shared count by `delta` only while it stays within 0...kMaxCount and, for a reference
// (`alive`), only while it is above 0. Gives the count before the change, or -1 if it was left alone.
int32_t changeCount(std::atomic<int32_t> &count, int32_t delta, bool alive) {
  int32_t current = count.load(std::memory_order_relaxed);
  for (;;) {
    if (current < 0 || current > kMaxCount || (alive && current == 0)) return -1;
    const int32_t next = current + delta;
    if (next < 0 || next > kMaxCount) return -1;
    if (count.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return current;
  }
}

// Reads a name's record; false if the object is not one of this user's surface names.
// errno: ENOENT no such name, EACCES another owner or mode, EINVAL not a record.
bool readRecord(const char *name, NameRecord &record) {
  // Non-blocking: opening a FIFO put under this name must not stall us.
  int fd = shm_open(name, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only this user's own names, exactly as IOSurfaceCreate makes them: anyone can put an object of
  // this name in the shared-memory directory, but not one that passes these checks.
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  int error = EINVAL;
  if (ok && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600)) {
    ok = false;
    error = EACCES;
  }
  ok = ok && st.st_size == static_cast<off_t>(sizeof record) &&
       pread(fd, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
  close(fd);
  ok = ok && record.magic == kNameMagic && record.layoutVersion == kLayoutVersion && record.creator > 0 &&
       record.descriptor >= 0;
  if (!ok) errno = error;
  return ok;
}

// Opens a surface's memory through its creator's descriptor. The descriptor must still name sealed
// memory of this user with the recorded inode; otherwise the creator let go of it or is gone (ENOENT),
// or the record is not what we wrote (EACCES, EINVAL). Nothing else is opened: a record that names
// some other file is refused on the link's name before any open.
int openMemory(const NameRecord &record, struct stat &st) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd/%d", record.creator, record.descriptor);
  char target[sizeof kMemoryLink + 16] = {};
  const ssize_t length = readlink(path, target, sizeof target - 1);
  if (length < 0) {
    // ENOENT: no such process or descriptor; anything else (EACCES): we can't tell.
    if (errno != ENOENT) errno = EACCES;
    return -1;
  }
  if (length < static_cast<ssize_t>(sizeof kMemoryLink - 1) || strncmp(target, kMemoryLink, sizeof kMemoryLink - 1)) {
    errno = ENOENT;  // the descriptor now names something else
    return -1;
  }
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) errno = EACCES;
    return -1;
  }
  int error = 0;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_ino) != record.inode)
    error = ENOENT;
  else if (st.st_uid != geteuid())
    error = EACCES;
  else if (seals < 0 || (seals & kSeals) != kSeals || st.st_size < static_cast<off_t>(kHeaderBytes) ||
           static_cast<uint64_t>(st.st_size) > kHeaderBytes + kMaxPixelBytes)
    error = EINVAL;
  if (error) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Every handle and mapping of this process. Handles are listed so that a process that exits normally
// gives back the shared references it still holds and leaves no surfaces behind in the system.
struct Registry {
  std::mutex lock;
  std::unordered_set<ZelIOSurface *> handles;
  std::vector<Mapping *> mappings;
  // Surfaces of other processes this one has looked up (the newest kLookedUpKept), whose names it
  // removes at exit if their creator died meanwhile.
  std::deque<IOSurfaceID> lookedUp;
};
constexpr size_t kLookedUpKept = 256;
Registry &registry() {
  static auto *r = new Registry;  // never destroyed: handles may be released after exit handlers
  return *r;
}

// Removes a surface's name unless it now names another surface (an identifier used again after a
// sweep removed the name). A name whose record another process spoiled is still ours to remove; one
// whose owner or mode changed is left alone.
void unlinkName(const char *name, uint64_t token) {
  NameRecord record;
  if (readRecord(name, record) ? record.token == token : errno == EINVAL) shm_unlink(name);
}

// Gives back the shared reference of a handle once; the caller holds the registry's lock.
// True if that was the last reference anywhere (the name is now removed).
bool giveBackLocked(ZelIOSurface *surface) {
  if (surface->detached) return false;
  surface->detached = true;
  // A count that someone else set outside its range is left alone, and so is the name.
  if (changeCount(surface->header->references, -1, true) != 1) return false;
  unlinkName(surface->name, surface->token);
  return true;
}

// Removes the name of a surface whose creating process no longer has it; true if it did. Only
// well-formed names of this user; anything else (being made, or not ours) is left alone.
bool removeIfStale(IOSurfaceID id) {
  char name[64];
  nameFor(id, name, sizeof name);
  NameRecord record;
  if (!readRecord(name, record) || record.id != id) return false;
  struct stat st;
  const int fd = openMemory(record, st);
  if (fd >= 0) {
    Geometry geometry;
    uint64_t token = 0;
    const bool live =
        pread(fd, &geometry, sizeof geometry, 0) == static_cast<ssize_t>(sizeof geometry) &&
        pread(fd, &token, sizeof token, offsetof(SharedHeader, token)) == static_cast<ssize_t>(sizeof token) &&
        token == record.token && geometry.id == id;
    close(fd);
    if (live) return false;
  } else if (errno != ENOENT) {
    return false;  // can't tell: keep it
  }
  // The creator's descriptor is gone, so nobody can look the surface up any more; whoever still
  // has it mapped keeps its memory, which the system frees after the last mapping.
  shm_unlink(name);
  return true;
}

void giveBackAtExit() {
  std::vector<IOSurfaceID> peers;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const pid_t self = getpid();
    for (ZelIOSurface *surface : r.handles)
      if (surface->process == self) giveBackLocked(surface);
    peers.assign(r.lookedUp.begin(), r.lookedUp.end());
  }
  // A peer that was killed (the process that started this one, say) kept its references: once this
  // process's are given back, the names of the peer's surfaces that this process looked up go too.
  // (/proc must work, or every creator would look gone.)
  char self[64];
  if (readlink("/proc/self/exe", self, sizeof self) <= 0) return;
  for (IOSurfaceID id : peers) removeIfStale(id);
}

void unmapLocked(Registry &r, Mapping *mapping) {
  for (size_t i = 0; i < r.mappings.size(); ++i)
    if (r.mappings[i] == mapping) {
      r.mappings.erase(r.mappings.begin() + static_cast<long>(i));
      break;
    }
  munmap(mapping->header, mapping->bytes);
  if (mapping->descriptor >= 0) close(mapping->descriptor);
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

// Makes a handle on a mapping (whose `handles` count the caller has already raised) with the checked
// geometry; null without memory.
IOSurfaceRef makeHandleLocked(Registry &r, Mapping *mapping, const Geometry &geometry, uint64_t token,
                              pid_t creator, const char *name) {
  static std::once_flag once;
  std::call_once(once, [] { atexit(giveBackAtExit); });
  auto *surface = new (std::nothrow) ZelIOSurface;
  if (!surface) return nullptr;
  surface->localReferences.store(1, std::memory_order_relaxed);
  surface->mapping = mapping;
  surface->header = mapping->header;
  surface->base = reinterpret_cast<uint8_t *>(mapping->header) + kHeaderBytes;
  surface->geometry = geometry;
  surface->token = token;
  surface->creator = creator;
  surface->process = getpid();
  surface->detached = false;
  snprintf(surface->name, sizeof surface->name, "%s", name);
  r.handles.insert(surface);
  return surface;
}

// Drops a handle's use of its mapping: kept idle if the surface lives on, else unmapped.
void leaveMappingLocked(Registry &r, Mapping *mapping, bool removed) {
  if (--mapping->handles > 0) return;
  if (removed) {
    unmapLocked(r, mapping);
  } else {
    mapping->idleSince = now();
    trimIdleLocked(r);
  }
}

bool geometryIsWellFormed(const Geometry &g, IOSurfaceID id, size_t total) {
  const uint64_t tight = static_cast<uint64_t>(g.width) * 4;
  return g.magic == kMagic && g.layoutVersion == kLayoutVersion && g.id == id &&
         g.pixelFormat == kZelIOSurfacePixelFormatBGRA && g.bytesPerElement == 4 && g.width > 0 && g.height > 0 &&
         g.width <= kMaxDimension && g.height <= kMaxDimension && g.bytesPerRow >= tight && g.bytesPerRow % 4 == 0 &&
         g.pixelOffset == kHeaderBytes && g.totalBytes == total &&
         kHeaderBytes + static_cast<uint64_t>(g.bytesPerRow) * g.height == total;
}

// Makes sealed memory of `bytes`; -1 on failure.
int makeMemory(size_t bytes) {
  int fd = memfd_create(kMemoryName, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(kMemoryName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0 || fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Publishes a record under a fresh random identifier; 0 on failure.
IOSurfaceID publishName(NameRecord &record, char *name, size_t size) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Below 2^31: the interprocess image JSON carries the identifier as a 32-bit integer, which
    // reads the same whether a peer takes it as signed or unsigned.
    const IOSurfaceID id = randomNonZero<uint32_t>() & 0x7fffffffu;
    if (id == 0) continue;
    nameFor(id, name, size);
    // Made unreadable to lookups (mode 0) until the record is complete.
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    record.id = id;
    const bool ok = pwrite(fd, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record) &&
                    fchmod(fd, 0600) == 0;
    const int saved = errno;
    close(fd);
    if (ok) return id;
    shm_unlink(name);
    errno = saved;
    return 0;
  }
  errno = EEXIST;
  return 0;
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

  const int fd = makeMemory(total);
  struct stat st;
  if (fd < 0) return nullptr;
  void *memory = fstat(fd, &st) == 0 ? mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (memory == MAP_FAILED) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  NameRecord record{kNameMagic, kLayoutVersion, 0, static_cast<int32_t>(getpid()), fd, 0,
                    static_cast<uint64_t>(st.st_ino), randomNonZero<uint64_t>()};
  char name[64];
  const IOSurfaceID id = publishName(record, name, sizeof name);
  if (!id) {
    const int saved = errno;
    munmap(memory, total);
    close(fd);
    errno = saved;
    return nullptr;
  }
  auto *header = new (memory) SharedHeader;
  header->geometry = Geometry{kMagic, kLayoutVersion, id, pixelFormat, width, height, bytesPerRow, 4, kHeaderBytes,
                              total};
  header->creator = record.creator;
  header->token = record.token;
  header->useCount.store(0, std::memory_order_relaxed);
  header->seed.store(0, std::memory_order_relaxed);
  header->references.store(1, std::memory_order_release);

  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto *mapping = new (std::nothrow) Mapping{header, total, st.st_dev, st.st_ino, fd, 1, 0};
  IOSurfaceRef surface = mapping ? makeHandleLocked(r, mapping, header->geometry, record.token, record.creator, name) : nullptr;
  if (!surface) {
    delete mapping;
    munmap(memory, total);
    close(fd);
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
  NameRecord record;
  if (!readRecord(name, record)) return nullptr;
  if (record.id != surfaceID) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat st;
  const int fd = openMemory(record, st);
  if (fd < 0) return nullptr;
  // The seals fix this size for good.
  const size_t total = static_cast<size_t>(st.st_size);

  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Mapping *mapping = nullptr;
  for (Mapping *m : r.mappings)
    if (m->device == st.st_dev && m->inode == st.st_ino && m->bytes == total) mapping = m;
  if (!mapping) {
    // The receiver reads every pixel: map them all at once rather than page by page.
    void *memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (memory == MAP_FAILED) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return nullptr;
    }
    mapping = new (std::nothrow) Mapping{static_cast<SharedHeader *>(memory), total, st.st_dev, st.st_ino, -1, 0, 0};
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
  // One copy of what another process may be rewriting; only the copy is checked and used.
  Geometry geometry;
  memcpy(&geometry, &mapping->header->geometry, sizeof geometry);
  uint64_t token;
  memcpy(&token, &mapping->header->token, sizeof token);
  if (!geometryIsWellFormed(geometry, surfaceID, total) || token != record.token) {
    leaveMappingLocked(r, mapping, true);
    errno = EINVAL;
    return nullptr;
  }
  const int32_t references = changeCount(mapping->header->references, +1, true);
  if (references < 0) {
    const int32_t seen = mapping->header->references.load(std::memory_order_relaxed);
    leaveMappingLocked(r, mapping, true);
    errno = seen == 0 ? ENOENT : EINVAL;  // 0: being removed
    return nullptr;
  }
  IOSurfaceRef surface = makeHandleLocked(r, mapping, geometry, token, record.creator, name);
  if (surface && record.creator != getpid() &&
      std::find(r.lookedUp.begin(), r.lookedUp.end(), surfaceID) == r.lookedUp.end()) {
    if (r.lookedUp.size() == kLookedUpKept) r.lookedUp.pop_front();
    r.lookedUp.push_back(surfaceID);
  }
  if (!surface) {
    const bool removed = changeCount(mapping->header->references, -1, true) == 1;
    if (removed) unlinkName(name, token);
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

IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface) { return surface ? surface->geometry.id : 0; }
uint32_t IOSurfaceGetWidth(IOSurfaceRef surface) { return surface ? surface->geometry.width : 0; }
uint32_t IOSurfaceGetHeight(IOSurfaceRef surface) { return surface ? surface->geometry.height : 0; }
uint32_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface) { return surface ? surface->geometry.bytesPerRow : 0; }
uint32_t IOSurfaceGetBytesPerElement(IOSurfaceRef surface) { return surface ? surface->geometry.bytesPerElement : 0; }
uint32_t IOSurfaceGetPixelFormat(IOSurfaceRef surface) { return surface ? surface->geometry.pixelFormat : 0; }

size_t IOSurfaceGetAllocSize(IOSurfaceRef surface) {
  return surface ? static_cast<size_t>(surface->geometry.bytesPerRow) * surface->geometry.height : 0;
}

void *IOSurfaceGetBaseAddress(IOSurfaceRef surface) { return surface ? surface->base : nullptr; }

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
  if (surface) changeCount(surface->header->useCount, +1, false);
}

void IOSurfaceDecrementUseCount(IOSurfaceRef surface) {
  if (surface) changeCount(surface->header->useCount, -1, false);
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

pid_t IOSurfaceGetCreatorProcess(IOSurfaceRef surface) {
  return surface ? surface->creator : 0;
}

size_t IOSurfaceRemoveStale(void) {
  // Without a working /proc every creator would look gone.
  char self[64];
  if (readlink("/proc/self/exe", self, sizeof self) <= 0) return 0;
  DIR *directory = opendir("/dev/shm");
  if (!directory) return 0;
  char prefix[48];
  snprintf(prefix, sizeof prefix, "zel-surface-%u-", static_cast<unsigned>(geteuid()));
  const size_t prefixLength = strlen(prefix);
  size_t removed = 0;
  while (struct dirent *entry = readdir(directory)) {
    const char *rest = entry->d_name;
    if (strncmp(rest, prefix, prefixLength) != 0) continue;
    rest += prefixLength;
    char *end = nullptr;
    errno = 0;
    const unsigned long id = strtoul(rest, &end, 10);
    if (errno || end == rest || *end || *rest < '1' || *rest > '9' || id > UINT32_MAX) continue;
    removed += removeIfStale(static_cast<IOSurfaceID>(id));
  }
  closedir(directory);
  return removed;
}

}  // extern "C"
