// Shared surfaces: 8-bit BGRA pixel buffers that several processes of one user can map.
//
// A surface's memory holds a small header (size, bytes per row, pixel format, reference and use counts,
// the creating process) and then the pixels, rows top to bottom as the creator wrote them. Its size is
// sealed when it is made, so no process can shrink it under another's mapping. The identifier is a
// random non-zero 32-bit number, unique among the live surfaces of the user, published as a POSIX
// shared-memory object named "/zel-surface-<uid>-<id>" of mode 0600 that tells where the memory is;
// any process of the same user turns it back into a surface with IOSurfaceLookup while the creating
// process still has the surface (a handle on it, or its mapping kept for reuse).
//
// A lookup checks the surface's header once and keeps a copy of its size, bytes per row and format in
// the handle: what another process writes into the shared header later changes nothing that this
// process reads or writes. The shared counts are used only within 0 to 2^20; a count that someone set
// outside that range is refused by lookups and left alone.
//
// Reference counting works across processes. Each IOSurfaceRef is this process's handle on one
// mapping and counts its own references (IOSurfaceRetain / IOSurfaceRelease). A handle holds one
// reference in the shared header from IOSurfaceCreate or IOSurfaceLookup until its own count reaches
// zero; when the shared count reaches zero the surface's name is removed, and the system frees its
// memory once no process has it mapped. A process that
// exits normally (exit or a return from main) gives back the references of the handles it still has
// open; a forked child neither owns nor gives back the references of handles it inherited. A process
// that is killed never gives its references back: its surfaces' memory goes with the last process that
// has it mapped, and their names are removed by IOSurfaceRemoveStale (the surface pool calls it when
// it starts); a process that exits normally, after giving its own references back, also removes the
// names of the surfaces of others it looked up whose creator has died meanwhile.
//
// Handles on one surface in one process share one mapping of it, and a mapping whose last handle is
// released stays mapped for up to 2 seconds (at most 8 such, 128 MB), so that looking the same surface
// up again, as a receiver of a sender's recycled surfaces does every frame, does not map and touch
// its pages again. Such a mapping keeps the memory of a surface removed meanwhile until it is dropped.
//
// The use count is a second shared counter, independent of references, that processes use to tell
// each other that a surface is still being read (IOSurfaceIncrementUseCount / DecrementUseCount /
// IsInUse). IOSurfaceLock and IOSurfaceUnlock bracket CPU access and keep the modification seed: they
// exclude nobody, so processes must order their access themselves (the surface pool's hand-over does).
//
// Every function is safe to call from any thread. This unit logs nothing: failures answer null, 0 or
// false and leave a reason in errno.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelIOSurface *IOSurfaceRef;
typedef uint32_t IOSurfaceID;

// Four-character code of the one pixel format: bytes B, G, R, A of 8 bits each.
#define kZelIOSurfacePixelFormatBGRA ((uint32_t)0x42475241) /* 'BGRA' */

// Options of IOSurfaceLock / IOSurfaceUnlock.
#define kIOSurfaceLockReadOnly ((uint32_t)1)

// Makes a surface of width x height pixels of `pixelFormat` (only kZelIOSurfacePixelFormatBGRA).
// bytesPerRow 0 packs rows tightly (width x 4); otherwise it must be at least width x 4 and a multiple
// of 4. Pixels start zero. The caller owns the one reference. Null for zero or oversized dimensions,
// another pixel format, or when the shared object cannot be made.
IOSurfaceRef IOSurfaceCreate(uint32_t width, uint32_t height, uint32_t bytesPerRow, uint32_t pixelFormat);

// Maps the surface with this identifier, made by any process of the same user, and takes a reference
// on it. Null (errno set) for 0, an unknown identifier, a surface being removed, or a shared object
// that is not owned by this user, not of mode 0600 or not a well-formed surface. ENOENT also when the
// creating process no longer has the surface.
IOSurfaceRef IOSurfaceLookup(IOSurfaceID surfaceID);

IOSurfaceRef IOSurfaceRetain(IOSurfaceRef surface);  // null-safe; gives the surface back
void IOSurfaceRelease(IOSurfaceRef surface);         // null-safe

IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface);
uint32_t IOSurfaceGetWidth(IOSurfaceRef surface);
uint32_t IOSurfaceGetHeight(IOSurfaceRef surface);
uint32_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface);
uint32_t IOSurfaceGetBytesPerElement(IOSurfaceRef surface);
uint32_t IOSurfaceGetPixelFormat(IOSurfaceRef surface);
size_t IOSurfaceGetAllocSize(IOSurfaceRef surface);  // bytes of pixels: bytes per row x height
void *IOSurfaceGetBaseAddress(IOSurfaceRef surface);

// Begin / end CPU access. Unlock without kIOSurfaceLockReadOnly counts a modification. Both answer 0
// on success and give the seed (the modification count) in *seed when it is not null.
int IOSurfaceLock(IOSurfaceRef surface, uint32_t options, uint32_t *seed);
int IOSurfaceUnlock(IOSurfaceRef surface, uint32_t options, uint32_t *seed);
uint32_t IOSurfaceGetSeed(IOSurfaceRef surface);

// The shared use count. Decrementing never goes below 0.
void IOSurfaceIncrementUseCount(IOSurfaceRef surface);
void IOSurfaceDecrementUseCount(IOSurfaceRef surface);
int32_t IOSurfaceGetUseCount(IOSurfaceRef surface);
bool IOSurfaceIsInUse(IOSurfaceRef surface);

// Diagnostics: the shared reference count (the handles open on the surface in all processes), and
// the shared-memory name of a surface identifier for this user (e.g. to find it under /dev/shm);
// writes at most `size` bytes including the terminating zero.
int32_t IOSurfaceGetSharedReferenceCount(IOSurfaceRef surface);
void IOSurfaceGetSharedMemoryName(IOSurfaceID surfaceID, char *name, size_t size);

// The process that made the surface (0 for null).
pid_t IOSurfaceGetCreatorProcess(IOSurfaceRef surface);

// Removes the names of this user's surfaces whose creating process no longer has them (it was killed,
// or let go of them while others still held references), so that they can't be looked up any more.
// Processes that still have such a surface mapped keep its pixels; the system frees them with the last
// mapping. Names it can't judge (another owner or mode, not a surface's, a creator it may not inspect)
// are left alone. Gives the number removed.
size_t IOSurfaceRemoveStale(void);

#ifdef __cplusplus
}
#endif
