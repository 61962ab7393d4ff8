// Shared surfaces: making, finding, sharing between processes, refusing what isn't ours, removal.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelIOSurface.h"

namespace {

std::string shmPath(IOSurfaceID id) {
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  return std::string("/dev/shm") + name;
}

bool exists(IOSurfaceID id) {
  struct stat st;
  return stat(shmPath(id).c_str(), &st) == 0;
}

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
  EXPECT_EQ(IOSurfaceGetBytesPerRow(s), 400u);
  EXPECT_EQ(IOSurfaceGetBytesPerElement(s), 4u);
  EXPECT_EQ(IOSurfaceGetPixelFormat(s), kZelIOSurfacePixelFormatBGRA);
  EXPECT_EQ(IOSurfaceGetAllocSize(s), 8000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(IOSurfaceGetBaseAddress(s)) % 4096, 0u);
  std::vector<uint8_t> zeros(8000, 0);
  EXPECT_EQ(memcmp(IOSurfaceGetBaseAddress(s), zeros.data(), zeros.size()), 0);

  struct stat st;
  ASSERT_EQ(stat(shmPath(IOSurfaceGetID(s)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  IOSurfaceRelease(s);

  IOSurfaceRef padded = IOSurfaceCreate(5, 2, 64, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(IOSurfaceGetBytesPerRow(padded), 64u);
  EXPECT_EQ(IOSurfaceGetAllocSize(padded), 128u);
  IOSurfaceRelease(padded);
}

TEST(SharedSurface, ImpossibleSurfacesAreNotMade) {
  struct Case {
    uint32_t width, height, bytesPerRow, format;
  } cases[] = {
      {0, 10, 0, kZelIOSurfacePixelFormatBGRA},     {10, 0, 0, kZelIOSurfacePixelFormatBGRA},
      {10, 10, 39, kZelIOSurfacePixelFormatBGRA},   {10, 10, 42, kZelIOSurfacePixelFormatBGRA},
      {10, 10, 0, 0x52474241 /* 'RGBA' */},         {70000, 10, 0, kZelIOSurfacePixelFormatBGRA},
  };
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(IOSurfaceCreate(c.width, c.height, c.bytesPerRow, c.format), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(SharedSurface, IdentifiersDiffer) {
  std::vector<IOSurfaceRef> surfaces;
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
  IOSurfaceRelease(made);
  IOSurfaceRelease(made);
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(found), 1);
  EXPECT_TRUE(exists(id)) << "the looked-up handle still holds it";
  IOSurfaceRelease(found);
  EXPECT_FALSE(exists(id));
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);

  IOSurfaceRelease(nullptr);
  EXPECT_EQ(IOSurfaceRetain(nullptr), nullptr);
}

TEST(SharedSurface, UnknownIdentifiersGiveNull) {
  EXPECT_EQ(IOSurfaceLookup(0), nullptr);
  IOSurfaceRef s = IOSurfaceCreate(1, 1, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(s);
  IOSurfaceRelease(s);
  errno = 0;
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SharedSurface, ASurfaceOfAnotherModeIsRefused) {
  IOSurfaceRef s = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(s);
  ASSERT_EQ(chmod(shmPath(id).c_str(), 0644), 0);
  errno = 0;
  EXPECT_EQ(IOSurfaceLookup(id), nullptr);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(chmod(shmPath(id).c_str(), 0600), 0);
  IOSurfaceRef found = IOSurfaceLookup(id);
  EXPECT_NE(found, nullptr);
  IOSurfaceRelease(found);
  IOSurfaceRelease(s);
}

TEST(SharedSurface, ASurfaceOfAnotherOwnerIsRefused) {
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
  shm_unlink(name);
  for (off_t size : {static_cast<off_t>(100), static_cast<off_t>(4096 + 64)}) {
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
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

TEST(SharedSurface, UseCountAndSeed) {
  IOSurfaceRef s = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
  IOSurfaceRef other = IOSurfaceLookup(IOSurfaceGetID(s));
  EXPECT_FALSE(IOSurfaceIsInUse(s));
  IOSurfaceIncrementUseCount(s);
  IOSurfaceIncrementUseCount(s);
  EXPECT_EQ(IOSurfaceGetUseCount(other), 2);
  IOSurfaceDecrementUseCount(other);
  EXPECT_TRUE(IOSurfaceIsInUse(s));
  IOSurfaceDecrementUseCount(other);
  IOSurfaceDecrementUseCount(other);  // never below 0
  EXPECT_EQ(IOSurfaceGetUseCount(s), 0);
  EXPECT_FALSE(IOSurfaceIsInUse(s));

  uint32_t seed = 99;
  EXPECT_EQ(IOSurfaceLock(s, 0, &seed), 0);
  EXPECT_EQ(seed, 0u);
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
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) pixelAt(s, x, y)[1] = static_cast<uint8_t>(x + 16 * y);
  IOSurfaceIncrementUseCount(s);
  const IOSurfaceID id = IOSurfaceGetID(s);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IOSurfaceRef r = IOSurfaceLookup(id);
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
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Makes a surface, keeps it open, releases the handle it inherited, and exits normally.
    IOSurfaceRef own = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
    IOSurfaceID ownId = own ? IOSurfaceGetID(own) : 0;
    if (write(pipeEnds[1], &ownId, sizeof ownId) != sizeof ownId) _exit(1);
    IOSurfaceRelease(parents);
    exit(0);
  }
  close(pipeEnds[1]);
  IOSurfaceID childsId = 0;
  ASSERT_EQ(read(pipeEnds[0], &childsId, sizeof childsId), static_cast<ssize_t>(sizeof childsId));
  close(pipeEnds[0]);
  int status = 0;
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
    IOSurfaceRelease(first);
    IOSurfaceRef second = IOSurfaceLookup(id);
    if (!second) _exit(11);
    if (IOSurfaceGetBaseAddress(second) != base) _exit(12);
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
