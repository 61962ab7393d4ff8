// Shared surfaces: making, finding, sharing between processes, refusing what isn't ours, removal.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelIOSurface.h"

namespace {

// The name is joined straight onto /dev/shm, so it has to bring its own leading slash. Linux shows
// shm_open objects as files there, which lets the tests stat, chmod and chown a surface's name.
std::string shmPath(IOSurfaceID id) {
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  return std::string("/dev/shm") + name;
}

// Any stat failure counts as absence. True says only that the name is there, not that a lookup
// would accept it.
bool exists(IOSurfaceID id) {
  struct stat st;
  return stat(shmPath(id).c_str(), &st) == 0;
}

// Steps by the surface's own row length, not width times 4, so padded rows work too. With 32-byte
// rows, pixel (3, 4) starts at 4 * 32 + 3 * 4 = 140. Nothing checks the range; callers keep x and
// y inside the surface.
uint8_t *pixelAt(IOSurfaceRef s, uint32_t x, uint32_t y) {
  return static_cast<uint8_t *>(IOSurfaceGetBaseAddress(s)) + y * IOSurfaceGetBytesPerRow(s) + x * 4;
}

}  // namespace

TEST(SharedSurface, CreationGivesAZeroedSurfaceOfMode0600) {
  IOSurfaceRef s = IOSurfaceCreate(100, 20, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(IOSurfaceGetID(s), 0u);
  EXPECT_EQ(IOSurfaceGetWidth(s), 100u);
  EXPECT_EQ(IOSurfaceGetHeight(s), 20u);
  // A row length of 0 in the call asks for tightly packed rows: 100 * 4 = 400 bytes, and 400 * 20
  // = 8000 in all.
  EXPECT_EQ(IOSurfaceGetBytesPerRow(s), 400u);
  EXPECT_EQ(IOSurfaceGetBytesPerElement(s), 4u);
  EXPECT_EQ(IOSurfaceGetPixelFormat(s), kZelIOSurfacePixelFormatBGRA);
  EXPECT_EQ(IOSurfaceGetAllocSize(s), 8000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(IOSurfaceGetBaseAddress(s)) % 4096, 0u);
  std::vector<uint8_t> zeros(8000, 0);
  EXPECT_EQ(memcmp(IOSurfaceGetBaseAddress(s), zeros.data(), zeros.size()), 0);

  struct stat st;
  ASSERT_EQ(stat(shmPath(IOSurfaceGetID(s)).c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
  // may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  IOSurfaceRelease(s);

  // Five pixels need only 20 bytes, but a larger row length is kept as given and decides the size:
  // 64 * 2 = 128.
  IOSurfaceRef padded = IOSurfaceCreate(5, 2, 64, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(IOSurfaceGetBytesPerRow(padded), 64u);
  EXPECT_EQ(IOSurfaceGetAllocSize(padded), 128u);
  IOSurfaceRelease(padded);
}

TEST(SharedSurface, ImpossibleSurfacesAreNotMade) {
  // In order: no width, no height, a row shorter than the 40 bytes that ten pixels need, a row
  // long enough but not a multiple of 4, a format other than BGRA, and too great a width.
  struct Case {
    uint32_t width, height, bytesPerRow, format;
  } cases[] = {
      {0, 10, 0, kZelIOSurfacePixelFormatBGRA},     {10, 0, 0, kZelIOSurfacePixelFormatBGRA},
      {10, 10, 39, kZelIOSurfacePixelFormatBGRA},   {10, 10, 42, kZelIOSurfacePixelFormatBGRA},
      {10, 10, 0, 0x52474241 /* 'RGBA' */},         {70000, 10, 0, kZelIOSurfacePixelFormatBGRA},
  };
  for (const Case &c : cases) {
    // Successful calls needn't clear errno, so it is reset here to make sure that the EINVAL comes
    // from this creation.
    errno = 0;
    EXPECT_EQ(IOSurfaceCreate(c.width, c.height, c.bytesPerRow, c.format), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(SharedSurface, IdentifiersDiffer) {
  std::vector<IOSurfaceRef> surfaces;
  // All 32 stay open until every pair has been compared, so no identifier can be freed and handed
  // out again in between.
  for (int i = 0; i < 32; ++i) surfaces.push_back(IOSurfaceCreate(1, 1, 0, kZelIOSurfacePixelFormatBGRA));
  for (size_t i = 0; i < surfaces.size(); ++i)
    for (size_t j = i + 1; j < surfaces.size(); ++j) EXPECT_NE(IOSurfaceGetID(surfaces[i]), IOSurfaceGetID(surfaces[j]));
  for (IOSurfaceRef s : surfaces) IOSurfaceRelease(s);
}

TEST(SharedSurface, LookupSharesThePixelsAndTheLastReleaseRemovesTheObject) {
  IOSurfaceRef made = IOSurfaceCreate(8, 8, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(made);
  IOSurfaceRef found = IOSurfaceLookup(id);
  ASSERT_NE(found, nullptr);
  // A lookup gives a handle of its own even in the process that made the surface. Each handle
  // holds one shared reference, hence the count of 2 below.
  EXPECT_NE(found, made);
  EXPECT_EQ(IOSurfaceGetID(found), id);
  EXPECT_EQ(IOSurfaceGetWidth(found), 8u);
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(made), 2);

  pixelAt(made, 3, 4)[2] = 0xab;
  EXPECT_EQ(pixelAt(found, 3, 4)[2], 0xab);
  pixelAt(found, 7, 7)[0] = 0x5c;
  EXPECT_EQ(pixelAt(made, 7, 7)[0], 0x5c);

  // Handles in one process share one mapping.
  EXPECT_EQ(IOSurfaceGetBaseAddress(found), IOSurfaceGetBaseAddress(made));

  // Local references: retaining a handle doesn't add a shared reference.
  EXPECT_EQ(IOSurfaceRetain(made), made);
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(made), 2);
  // The first release only undoes the retain. The second ends the handle and gives back its shared
  // reference, taking the count from 2 to 1, so from here on only `found` may be used.
  IOSurfaceRelease(made);
  IOSurfaceRelease(made);
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(found), 1);
  EXPECT_TRUE(exists(id)) << "the looked-up handle still holds it";
  IOSurfaceRelease(found);
  EXPECT_FALSE(exists(id));
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);

  // Both calls accept null, which other tests rely on when they release the result of a refused
  // lookup.
  IOSurfaceRelease(nullptr);
  EXPECT_EQ(IOSurfaceRetain(nullptr), nullptr);
}

TEST(SharedSurface, UnknownIdentifiersGiveNull) {
  EXPECT_EQ(IOSurfaceLookup(0), nullptr);
  IOSurfaceRef s = IOSurfaceCreate(1, 1, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(s);
  // Releasing the only handle leaves an identifier that was valid a moment ago and now names
  // nothing.
  IOSurfaceRelease(s);
  errno = 0;
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SharedSurface, ASurfaceOfAnotherModeIsRefused) {
  IOSurfaceRef s = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(s);
  // The owner is still right and could open the object, so the refusal has to come from a check of
  // the mode itself.
  ASSERT_EQ(chmod(shmPath(id).c_str(), 0644), 0);
  errno = 0;
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);
  EXPECT_EQ(errno, EACCES);
  // With the mode put back the same lookup succeeds, which shows that the mode alone was the
  // reason and that the refusal did no lasting harm.
  ASSERT_EQ(chmod(shmPath(id).c_str(), 0600), 0);
  IOSurfaceRef found = IOSurfaceLookup(id);
  EXPECT_NE(found, nullptr);
  IOSurfaceRelease(found);
  IOSurfaceRelease(s);
}

TEST(SharedSurface, ASurfaceOfAnotherOwnerIsRefused) {
  // Root normally passes the kernel's permission checks whoever owns a file, so the EACCES below
  // has to come from comparing the owner, not from a failed open.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  IOSurfaceRef s = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(s);
  ASSERT_EQ(chown(shmPath(id).c_str(), 65534, 65534), 0);
  errno = 0;
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(chown(shmPath(id).c_str(), 0, 0), 0);
  IOSurfaceRelease(s);
}

TEST(SharedSurface, AnObjectThatIsNotASurfaceIsRefused) {
  // Someone else's object under a surface's name: right owner and mode, wrong contents or size.
  const IOSurfaceID id = 0x7e57ab1e;
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  // Clears what an aborted run may have left, since O_EXCL below fails if the name exists.
  shm_unlink(name);
  // One size is smaller than the 4096-byte header page, the other holds a full page and 64 bytes
  // more, so a check of the length alone can't refuse both for being short of a header.
  for (off_t size : {static_cast<off_t>(100), static_cast<off_t>(4096 + 64)}) {
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The umask may take bits away from the mode given to shm_open. Setting it exactly keeps the
    // lookup from failing with EACCES before it gets to the contents.
    ASSERT_EQ(fchmod(fd, 0600), 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    std::vector<uint8_t> junk(static_cast<size_t>(size), 0x11);
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    close(fd);
    errno = 0;
    EXPECT_EQ(IOSurfaceLookup(id), nullptr) << size;
    EXPECT_EQ(errno, EINVAL);
    shm_unlink(name);
  }
}

TEST(SharedSurface, AFifoUnderASurfacesNameIsRefusedWithoutWaiting) {
  const IOSurfaceID id = 0x7e57f1f0;
  const std::string path = shmPath(id);
  unlink(path.c_str());
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
  // lookup that opened it in the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  errno = 0;
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);
  EXPECT_EQ(errno, EACCES);
  unlink(path.c_str());
}

TEST(SharedSurface, UseCountAndSeed) {
  IOSurfaceRef s = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
  // A second handle on the same surface: changes made through one are read through the other, so
  // the counter and the seed must belong to the surface and not to the handle.
  IOSurfaceRef other = IOSurfaceLookup(IOSurfaceGetID(s));
  EXPECT_FALSE(IOSurfaceIsInUse(s));
  IOSurfaceIncrementUseCount(s);
  IOSurfaceIncrementUseCount(s);
  EXPECT_EQ(IOSurfaceGetUseCount(other), 2);
  IOSurfaceDecrementUseCount(other);
  EXPECT_TRUE(IOSurfaceIsInUse(s));
  IOSurfaceDecrementUseCount(other);
  // The count goes 2, 1, 0 and then stays at 0, so an unmatched decrement can't cancel a later
  // increment.
  IOSurfaceDecrementUseCount(other);  // never below 0
  EXPECT_EQ(IOSurfaceGetUseCount(s), 0);
  EXPECT_FALSE(IOSurfaceIsInUse(s));

  // Starts at a value the surface wouldn't report, so that the 0 from the lock is seen to be
  // written.
  uint32_t seed = 99;
  EXPECT_EQ(IOSurfaceLock(s, 0, &seed), 0);
  EXPECT_EQ(seed, 0u);
  // Unlocking after a writable lock moves the seed from 0 to 1 and reports the new value. The
  // read-only pair below leaves it at 1. The seed pointer may be null.
  EXPECT_EQ(IOSurfaceUnlock(s, 0, &seed), 0);
  EXPECT_EQ(seed, 1u);
  EXPECT_EQ(IOSurfaceLock(other, kIOSurfaceLockReadOnly, nullptr), 0);
  EXPECT_EQ(IOSurfaceUnlock(other, kIOSurfaceLockReadOnly, &seed), 0);
  EXPECT_EQ(seed, 1u) << "reading changes nothing";
  EXPECT_EQ(IOSurfaceGetSeed(other), 1u);
  IOSurfaceRelease(other);
  IOSurfaceRelease(s);
}

TEST(SharedSurface, AnotherProcessReadsWritesAndGivesItsReferenceBack) {
  IOSurfaceRef s = IOSurfaceCreate(16, 16, 0, kZelIOSurfacePixelFormatBGRA);
  // x + 16 * y runs from 0 to 255 over the 16 by 16 pixels, so each has its own value and a wrong
  // row length or offset shows up.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) pixelAt(s, x, y)[1] = static_cast<uint8_t>(x + 16 * y);
  // The use is taken here and given back by the child, so the final check proves that the counter
  // is shared between processes.
  IOSurfaceIncrementUseCount(s);
  const IOSurfaceID id = IOSurfaceGetID(s);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IOSurfaceRef r = IOSurfaceLookup(id);
    // Distinct exit codes tell the parent which step failed. The child leaves by _exit so that it
    // neither carries on with the test run nor runs exit handlers; its reference goes back through
    // the explicit release.
    if (!r) _exit(10);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        if (pixelAt(r, x, y)[1] != static_cast<uint8_t>(x + 16 * y)) _exit(11);
    pixelAt(r, 0, 0)[3] = 0x77;  // an answer
    IOSurfaceDecrementUseCount(r);
    IOSurfaceRelease(r);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pixelAt(s, 0, 0)[3], 0x77);
  EXPECT_FALSE(IOSurfaceIsInUse(s));
  // The child's lookup added one reference and its release took it away. The handle it inherited
  // through fork was never counted a second time.
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(s), 1);
  IOSurfaceRelease(s);
  EXPECT_FALSE(exists(id));
}

TEST(SharedSurface, ConcurrentLookupsAndReleasesKeepTheCountRight) {
  IOSurfaceRef s = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(s);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each round takes one shared reference, adds and drops a local one, and gives the shared
      // one back. `s` stays open throughout, so the count can't reach 0, the name can't vanish,
      // and all 800 lookups must succeed.
      for (int i = 0; i < 200; ++i) {
        IOSurfaceRef r = IOSurfaceLookup(id);
        if (!r) {
          ++failures;
          continue;
        }
        IOSurfaceRetain(r);
        IOSurfaceRelease(r);
        IOSurfaceRelease(r);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(s), 1);
  IOSurfaceRelease(s);
  EXPECT_FALSE(exists(id));
}

TEST(SharedSurface, AProcessThatExitsGivesBackOnlyItsOwnReferences) {
  IOSurfaceRef parents = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID parentsId = IOSurfaceGetID(parents);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The child ends with exit, which flushes stdio. Output still buffered at the fork would
  // otherwise be printed by both processes.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Makes a surface, keeps it open, releases the handle it inherited, and exits normally.
    IOSurfaceRef own = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
    IOSurfaceID ownId = own ? IOSurfaceGetID(own) : 0;
    if (write(pipeEnds[1], &ownId, sizeof ownId) != sizeof ownId) _exit(1);
    // The inherited handle stands for the parent's reference, not one of the child's, so releasing
    // it here must leave the shared count at 1.
    IOSurfaceRelease(parents);
    // exit rather than _exit, so that the exit handlers run and give back `own`, which is left
    // open on purpose.
    exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies before writing gives the
  // read an end of file instead of a wait without end.
  close(pipeEnds[1]);
  IOSurfaceID childsId = 0;
  ASSERT_EQ(read(pipeEnds[0], &childsId, sizeof childsId), static_cast<ssize_t>(sizeof childsId));
  close(pipeEnds[0]);
  int status = 0;
  // The child's surface is removed while it exits, so its absence can be checked only after this
  // wait.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_NE(childsId, 0u);
  EXPECT_FALSE(exists(childsId)) << "the child's surface went with it";
  EXPECT_TRUE(exists(parentsId));
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(parents), 1);
  IOSurfaceRelease(parents);
  EXPECT_FALSE(exists(parentsId));
}

TEST(SharedSurface, LookingTheSameSurfaceUpAgainReusesItsMapping) {
  IOSurfaceRef made = IOSurfaceCreate(64, 64, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(made);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A receiver in another process, frame after frame.
    IOSurfaceRef first = IOSurfaceLookup(id);
    if (!first) _exit(10);
    void *base = IOSurfaceGetBaseAddress(first);
    // This drops the child's only looked-up handle. The mapping has to outlast it for the next
    // lookup to give the same address.
    IOSurfaceRelease(first);
    IOSurfaceRef second = IOSurfaceLookup(id);
    if (!second) _exit(11);
    if (IOSurfaceGetBaseAddress(second) != base) _exit(12);
    // The maker's handle and `second` make 2. A mapping kept for reuse holds no reference of its
    // own, or this would be 3.
    if (IOSurfaceGetSharedReferenceCount(second) != 2) _exit(13);
    IOSurfaceRelease(second);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: lookup failed; 12: mapped again; 13: wrong count";
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(made), 1);
  IOSurfaceRelease(made);
  EXPECT_FALSE(exists(id));
}

// What another process of the same user can do to a surface it has mapped: rewrite its header and its
// counters, and truncate the shared memory behind it. None of it may reach past this process's own
// mapping of the surface, crash it or corrupt another of its surfaces.
namespace {

// The distance from the start of the shared header to the first pixel, which is why stepping back
// this far from the base address reaches the header.
constexpr size_t kHeaderPage = 4096;

// The shared header as a peer sees it: the page before the pixels.
uint8_t *sharedHeader(IOSurfaceRef s) { return static_cast<uint8_t *>(IOSurfaceGetBaseAddress(s)) - kHeaderPage; }

template <typename T>
void poke(uint8_t *header, size_t offset, T value) {
  // memcpy needs no alignment at the given offset. The size of T decides how many bytes change, so
  // callers name the type explicitly to match the field's width.
  memcpy(header + offset, &value, sizeof value);
}
template <typename T>
T peek(const uint8_t *header, size_t offset) {
  T value;
  memcpy(&value, header + offset, sizeof value);
  return value;
}

// Offsets of the shared header's fields.
constexpr size_t kMagicAt = 0, kLayoutAt = 4, kIdAt = 8, kFormatAt = 12, kWidthAt = 16, kHeightAt = 20,
                 kBytesPerRowAt = 24, kPixelOffsetAt = 32, kTotalBytesAt = 40, kReferencesAt = 48, kUseCountAt = 52;

// Runs `body` in a forked child and gives its wait status.
template <typename F>
int inChild(F body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The body may end the child itself with a code of its own; returning normally counts as
    // success.
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// Truncates every shared object behind surface `id` that process `pid` may use: the one under the
// surface's name and whatever shared memory the process has open. Failures are the point, not errors.
void truncateEverything(IOSurfaceID id, pid_t pid) {
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  int fd = shm_open(name, O_RDWR, 0);
  if (fd >= 0) {
    ftruncate(fd, 0);
    close(fd);
  }
  // Opening an entry of this directory reaches the object behind the descriptor, even anonymous
  // memory that has no name elsewhere.
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int n = 0; n < 256; ++n) {
    // readlink doesn't terminate its result. The zeroed buffer and the one byte held back do, so
    // strstr can search it. Unused descriptor numbers fail here and are skipped.
    char target[256] = {};
    if (readlink((dir + std::to_string(n)).c_str(), target, sizeof target - 1) <= 0) continue;
    if (!strstr(target, "zel-surface")) continue;
    fd = open((dir + std::to_string(n)).c_str(), O_RDWR);
    if (fd < 0) continue;
    ftruncate(fd, 0);
    close(fd);
  }
}

}  // namespace

TEST(SharedSurfacePeer, AHeaderRewrittenAfterLookupChangesNothingHere) {
  IOSurfaceRef made = IOSurfaceCreate(8, 8, 0, kZelIOSurfacePixelFormatBGRA);
  IOSurfaceRef other = IOSurfaceCreate(8, 8, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_TRUE(made && other);
  const IOSurfaceID id = IOSurfaceGetID(made);
  IOSurfaceRef found = IOSurfaceLookup(id);
  ASSERT_NE(found, nullptr);
  void *const base = IOSurfaceGetBaseAddress(found);
  uint8_t *const header = sharedHeader(found);

  // The peer points the base address at the other surface and makes the sizes exceed the mapping.
  const long otherOffset = static_cast<uint8_t *>(IOSurfaceGetBaseAddress(other)) - header;
  const int status = inChild([&] {
    IOSurfaceRef peer = IOSurfaceLookup(id);
    if (!peer) _exit(10);
    uint8_t *h = sharedHeader(peer);
    poke<uint32_t>(h, kWidthAt, 65535);
    poke<uint32_t>(h, kHeightAt, 65535);
    // The largest 32-bit multiple of 4, so a check for whole pixels passes and only a check
    // against the mapping's size would catch it.
    poke<uint32_t>(h, kBytesPerRowAt, 0xfffffffcu);
    poke<uint64_t>(h, kPixelOffsetAt, static_cast<uint64_t>(otherOffset));
    poke<uint64_t>(h, kTotalBytesAt, 1ull << 40);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Proves that the rewritten page is the one this process has mapped. The unchanged values below
  // therefore come from what each handle keeps for itself, not from a write that missed.
  ASSERT_EQ(peek<uint32_t>(header, kHeightAt), 65535u) << "the peer wrote the shared header";

  for (IOSurfaceRef s : {made, found}) {
    EXPECT_EQ(IOSurfaceGetWidth(s), 8u);
    EXPECT_EQ(IOSurfaceGetHeight(s), 8u);
    // Still the values from creation: 8 * 4 = 32 bytes a row and 32 * 8 = 256 in all.
    EXPECT_EQ(IOSurfaceGetBytesPerRow(s), 32u);
    EXPECT_EQ(IOSurfaceGetAllocSize(s), 256u);
    EXPECT_EQ(IOSurfaceGetBaseAddress(s), base);
  }
  // Writing all of what the handle claims leaves the other surface alone.
  memset(IOSurfaceGetBaseAddress(found), 0xee, 256);
  std::vector<uint8_t> zeros(256, 0);
  EXPECT_EQ(memcmp(IOSurfaceGetBaseAddress(other), zeros.data(), zeros.size()), 0);

  IOSurfaceRelease(found);
  IOSurfaceRelease(made);
  IOSurfaceRelease(other);
}

TEST(SharedSurfacePeer, ATruncatedSurfaceCrashesNobody) {
  // The victim runs in a child of its own, so that a signal shows in its status rather than ending the
  // test. It makes a surface and looks it up, the peer (this process) truncates everything it can reach,
  // then the victim reads the sizes, writes all the pixels, looks the surface up again, releases one
  // handle and exits with the other still open, so that the exit handler gives it back.
  int toPeer[2], toVictim[2];
  ASSERT_EQ(pipe(toPeer), 0);
  ASSERT_EQ(pipe(toVictim), 0);
  fflush(nullptr);
  pid_t victim = fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) {
    IOSurfaceRef made = IOSurfaceCreate(64, 64, 0, kZelIOSurfacePixelFormatBGRA);
    IOSurfaceRef found = made ? IOSurfaceLookup(IOSurfaceGetID(made)) : nullptr;
    if (!found) _exit(10);
    IOSurfaceID id = IOSurfaceGetID(made);
    char go = 0;
    // Sends the identifier, then waits until the peer has finished truncating. All that follows
    // therefore runs against memory the peer has already tried to shrink.
    if (write(toPeer[1], &id, sizeof id) != sizeof id || read(toVictim[0], &go, 1) != 1) _exit(11);
    if (IOSurfaceGetAllocSize(found) != 64u * 64 * 4 || IOSurfaceGetHeight(made) != 64) _exit(12);
    // Touching a mapped page that lies beyond the end of a shrunken file raises SIGBUS, so this
    // write kills the victim if any truncation of the pixels worked.
    memset(IOSurfaceGetBaseAddress(found), 0x5a, IOSurfaceGetAllocSize(found));
    IOSurfaceIncrementUseCount(found);
    IOSurfaceDecrementUseCount(found);
    // The name may have been emptied by now, so this lookup may succeed or give null. Either will
    // do, as long as nothing crashes.
    IOSurfaceRelease(IOSurfaceLookup(id));
    IOSurfaceRelease(found);
    exit(0);
  }
  IOSurfaceID id = 0;
  ASSERT_EQ(read(toPeer[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  truncateEverything(id, victim);
  ASSERT_EQ(write(toVictim[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(victim, &status, 0), victim);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int fd : {toPeer[0], toPeer[1], toVictim[0], toVictim[1]}) close(fd);
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  // The truncation may have kept the victim from removing its own name. If the name is already
  // gone, this merely fails.
  shm_unlink(name);
}

TEST(SharedSurfacePeer, CountsOutsideASaneRangeAreRefused) {
  IOSurfaceRef s = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(s, nullptr);
  const IOSurfaceID id = IOSurfaceGetID(s);
  uint8_t *const header = sharedHeader(s);
  // One more reference would overflow INT32_MAX. INT32_MAX - 1 still has room for one and is
  // refused all the same, so the accepted range ends below it. Negative counts can't come from
  // live handles.
  for (int32_t references : {INT32_MAX, INT32_MAX - 1, INT32_MIN, -1}) {
    poke<int32_t>(header, kReferencesAt, references);
    IOSurfaceRef found = IOSurfaceLookup(id);
    EXPECT_EQ(found, nullptr) << references;
    IOSurfaceRelease(found);
    // A lookup that adds its reference first and checks afterwards has to take it back, or
    // repeated attempts would move the count.
    EXPECT_EQ(peek<int32_t>(header, kReferencesAt), references) << "left as it was";
  }
  // Back to the one real handle, so that the release at the end reaches 0 and removes the name.
  poke<int32_t>(header, kReferencesAt, 1);

  poke<int32_t>(header, kUseCountAt, INT32_MAX);
  IOSurfaceIncrementUseCount(s);
  // The increment stops at the maximum instead of wrapping round to a negative count, which would
  // read as not in use.
  EXPECT_EQ(IOSurfaceGetUseCount(s), INT32_MAX) << "no overflow";
  poke<int32_t>(header, kUseCountAt, 0);
  IOSurfaceRelease(s);
  EXPECT_FALSE(exists(id));
}

TEST(SharedSurfacePeer, ACorruptHeaderIsRefusedByLookup) {
  IOSurfaceRef s = IOSurfaceCreate(16, 4, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(s, nullptr);
  const IOSurfaceID id = IOSurfaceGetID(s);
  uint8_t *const header = sharedHeader(s);
  // A surface of 16 by 4 has 64-byte rows and 256 bytes of pixels. Width 17 needs 68 bytes a row,
  // height 5 needs 320 in all, a row of 60 is too short for 16 pixels, and 66 isn't a multiple of
  // 4.
  struct Case {
    size_t offset;
    uint32_t value;
  } cases[] = {
      {kMagicAt, 0x12345678},     {kLayoutAt, 99},           {kIdAt, id + 1},          {kFormatAt, 0x52474241},
      {kWidthAt, 17},             {kWidthAt, 0},             {kHeightAt, 5},           {kHeightAt, 0},
      {kBytesPerRowAt, 60},       {kBytesPerRowAt, 66},      {kPixelOffsetAt, 0},      {kTotalBytesAt, 1},
  };
  for (const Case &c : cases) {
    // Four bytes are saved and replaced in every case. For the 64-bit pixel offset and total size,
    // that is the low half on a little-endian machine.
    const uint32_t saved = peek<uint32_t>(header, c.offset);
    poke<uint32_t>(header, c.offset, c.value);
    errno = 0;
    IOSurfaceRef found = IOSurfaceLookup(id);
    EXPECT_EQ(found, nullptr) << "offset " << c.offset << " value " << c.value;
    EXPECT_EQ(errno, EINVAL) << "offset " << c.offset;
    IOSurfaceRelease(found);
    // Put back before the next case, so each lookup meets exactly one wrong field.
    poke<uint32_t>(header, c.offset, saved);
  }
  IOSurfaceRef found = IOSurfaceLookup(id);
  EXPECT_NE(found, nullptr) << "restored";
  IOSurfaceRelease(found);
  IOSurfaceRelease(s);
}

TEST(SharedSurfacePeer, ANameThatPointsAtUnsealedMemoryOrAnotherFileIsRefused) {
  // A record as IOSurfaceCreate writes it under a surface's name.
  struct Record {
    // The record is read and written as raw bytes, so order and widths must match the stored form.
    // Six 4-byte fields fill 24 bytes, which puts the two 8-byte ones on their natural alignment
    // without padding: 40 bytes in all.
    uint32_t magic, layoutVersion, id;
    int32_t creator, descriptor;
    uint32_t reserved;
    uint64_t inode, token;
  };
  IOSurfaceRef s = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(s, nullptr);
  char name[64];
  IOSurfaceGetSharedMemoryName(IOSurfaceGetID(s), name, sizeof name);
  Record record{};
  int fd = shm_open(name, O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // A genuine record serves as the template, so the forged ones differ only in the fields changed
  // below.
  ASSERT_EQ(pread(fd, &record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
  close(fd);

  // A copy of the surface's memory, well formed for the forged identifier, but not sealed: its owner
  // could shrink it under our mapping.
  const IOSurfaceID forged = 0x7e57f00d;
  const size_t bytes = kHeaderPage + IOSurfaceGetAllocSize(s);
  std::vector<uint8_t> copy(bytes);
  memcpy(copy.data(), sharedHeader(s), bytes);
  // The header must carry the forged identifier too, since a lookup refuses a header whose
  // identifier differs from the one asked for.
  memcpy(copy.data() + kIdAt, &forged, sizeof forged);
  // Without MFD_ALLOW_SEALING the memory carries no seal against shrinking, and none can be added
  // later.
  const int unsealed = memfd_create("zel-surface", MFD_CLOEXEC);
  ASSERT_GE(unsealed, 0);
  ASSERT_EQ(write(unsealed, copy.data(), bytes), static_cast<ssize_t>(bytes));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);

  // Well-formed but unsealed memory, a pipe instead of shared memory, and a number with no open
  // descriptor behind it. The last two give ENOENT, as if the surface didn't exist.
  struct Case {
    int descriptor, error;
  } cases[] = {{unsealed, EINVAL}, {pipeEnds[0], ENOENT}, {9999, ENOENT}};
  char forgedName[64];
  IOSurfaceGetSharedMemoryName(forged, forgedName, sizeof forgedName);
  for (const Case &c : cases) {
    struct stat st{};
    // This fails for the number that isn't open, and the zeroed struct then gives inode 0. For the
    // other two the record carries the true inode, so a comparison of inodes finds nothing wrong.
    fstat(c.descriptor, &st);
    Record fake = record;
    fake.id = forged;
    fake.descriptor = c.descriptor;
    fake.inode = st.st_ino;
    shm_unlink(forgedName);
    fd = shm_open(forgedName, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0600), 0);
    ASSERT_EQ(write(fd, &fake, sizeof fake), static_cast<ssize_t>(sizeof fake));
    close(fd);
    errno = 0;
    IOSurfaceRef found = IOSurfaceLookup(forged);
    EXPECT_EQ(found, nullptr) << c.descriptor;
    EXPECT_EQ(errno, c.error) << c.descriptor;
    IOSurfaceRelease(found);
  }
  shm_unlink(forgedName);
  // The forged records refer to descriptors of this process, so these have to stay open until the
  // last lookup is done.
  for (int d : {unsealed, pipeEnds[0], pipeEnds[1]}) close(d);
  IOSurfaceRelease(s);
}

TEST(SharedSurface, TheNamesOfAKilledCreatorsSurfacesAreRemoved) {
  IOSurfaceRef mine = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(IOSurfaceGetCreatorProcess(mine), getpid());

  // Two creators: one that will be killed, holding two surfaces, and one that lives on.
  auto startCreator = [](int surfaces, int results[2], int hold[2]) {
    // ASSERT macros return without a value and can't be used in a lambda that returns a pid, so
    // these are EXPECTs.
    EXPECT_EQ(pipe(results), 0);
    EXPECT_EQ(pipe(hold), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      for (int i = 0; i < surfaces; ++i) {
        IOSurfaceRef s = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
        if (!s) _exit(1);
        // Marks each surface by its order of creation: 0x40 for the first, 0x41 for the second.
        static_cast<uint8_t *>(IOSurfaceGetBaseAddress(s))[0] = static_cast<uint8_t>(0x40 + i);
        IOSurfaceID id = IOSurfaceGetID(s);
        if (write(results[1], &id, sizeof id) != sizeof id) _exit(2);
      }
      char end;
      // The read below ends when no write end of the pipe is open any more. Keeping its own copy
      // open would make the child wait for itself.
      close(hold[1]);
      (void)read(hold[0], &end, 1);  // until the test lets go
      exit(0);
    }
    return child;
  };
  int killedResults[2], killedHold[2], livingResults[2], livingHold[2];
  const pid_t killed = startCreator(2, killedResults, killedHold);
  const pid_t living = startCreator(1, livingResults, livingHold);
  ASSERT_GT(killed, 0);
  ASSERT_GT(living, 0);
  IOSurfaceID unreferenced = 0, referenced = 0, livingsId = 0;
  // Identifiers arrive in order of creation, so the surface looked up below is the second one,
  // whose first byte is 0x41.
  ASSERT_EQ(read(killedResults[0], &unreferenced, sizeof unreferenced), 4);
  ASSERT_EQ(read(killedResults[0], &referenced, sizeof referenced), 4);
  ASSERT_EQ(read(livingResults[0], &livingsId, sizeof livingsId), 4);

  IOSurfaceRef held = IOSurfaceLookup(referenced);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(IOSurfaceGetCreatorProcess(held), killed);
  // SIGKILL can't be caught, so no exit handler runs and both names stay behind.
  kill(killed, SIGKILL);
  // Until it is waited for, a killed process remains as a zombie whose pid still looks alive, so
  // the wait has to come before the removal of stale names.
  ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
  EXPECT_TRUE(exists(unreferenced)) << "a killed process gives nothing back";

  // Other processes of the suite, exiting meanwhile, may remove some of them first: what counts is
  // that they are gone afterwards.
  IOSurfaceRemoveStale();
  EXPECT_FALSE(exists(unreferenced));
  // Removed although `held` still refers to it: what decides is whether the creator lives, not
  // whether somebody holds a reference.
  EXPECT_FALSE(exists(referenced));
  EXPECT_EQ(IOSurfaceLookup(referenced), nullptr);
  EXPECT_TRUE(exists(IOSurfaceGetID(mine)));
  EXPECT_TRUE(exists(livingsId)) << "its creator lives";
  IOSurfaceRef living_ = IOSurfaceLookup(livingsId);
  EXPECT_NE(living_, nullptr);
  IOSurfaceRelease(living_);
  // Whoever still holds a surface of the killed process keeps its pixels.
  EXPECT_EQ(static_cast<uint8_t *>(IOSurfaceGetBaseAddress(held))[0], 0x41);
  IOSurfaceRelease(held);

  close(livingHold[0]);
  // Closes the last write end, so the living creator's read returns and it exits normally.
  close(livingHold[1]);
  ASSERT_EQ(waitpid(living, nullptr, 0), living);
  EXPECT_FALSE(exists(livingsId)) << "a creator that exits normally takes its surfaces along";
  for (int fd : {killedResults[0], killedResults[1], killedHold[0], killedHold[1], livingResults[0], livingResults[1]})
    close(fd);
  IOSurfaceRelease(mine);
}

// Identifiers fit a signed 32-bit integer, as the interprocess image JSON carries them.
TEST(SharedSurface, IdentifiersFitASigned32BitInteger) {
  std::vector<IOSurfaceRef> made;
  for (int i = 0; i < 64; ++i) {
    IOSurfaceRef s = IOSurfaceCreate(1, 1, 0, kZelIOSurfacePixelFormatBGRA);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(IOSurfaceGetID(s), 0u);
    // This samples 64 identifiers. The cast keeps both sides of the comparison unsigned.
    EXPECT_LE(IOSurfaceGetID(s), uint32_t(INT32_MAX));
    made.push_back(s);
  }
  for (IOSurfaceRef s : made) IOSurfaceRelease(s);
}

