/*
 * Creates files that must not be left half made, and keeps a fixed table of their paths for the
 * signal handler to remove. AtomicFile goes through open, writing to its stream, then commit; any
 * failure ends in discard, which deletes the temporary. WorkingDirectory needs create before
 * copyMesh, and its destructor deletes the folder. Both register a path right after making it and
 * free the slot only once the path is gone or renamed.
 */
#include "ZelFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace zelhost {

namespace cleanup {
namespace {

// A slot is free (0), being filled (1) or holds a path to remove (2). The handler reads only slots in
// state 2 and calls only async-signal-safe functions.
struct Slot {
  // The release store of 2 in add pairs with the handler's acquire load: a handler that sees 2
  // also sees the complete path and directory flag.
  std::atomic<int> state{0};
  bool directory = false;
  char path[PATH_MAX];
};
// A signal handler may use only lock-free atomics; one built on a lock could deadlock when the
// signal interrupts its holder.
static_assert(std::atomic<int>::is_always_lock_free);
Slot slots[8];

void removeRegistered(int signalNumber) {
  for (int pass = 0; pass < 2; ++pass)  // files first, then the folders they were in
    for (Slot &slot : slots) {
      // rmdir removes only empty folders, so the working folder can go only after the mesh file
      // inside it.
      if (slot.state.load(std::memory_order_acquire) != 2 || slot.directory != (pass == 1)) continue;
      if (slot.directory)
        rmdir(slot.path);
      else
        unlink(slot.path);
    }
  // With the default action restored, the raised signal ends the process, and the parent sees
  // death by that signal rather than a normal exit.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

int add(const std::string &path, bool directory) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < int(std::size(slots)); ++i) {
    int expected = 0;
    // Moving 0 to 1 atomically claims the slot, so two threads cannot fill the same one, and the
    // handler skips it while the path is being copied.
    if (!slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].directory = directory;
    slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void remove(int slot) {
  // Accepts the -1 of a failed or absent registration, so callers need not check what add
  // returned.
  if (slot >= 0 && slot < int(std::size(slots))) slots[slot].state.store(0, std::memory_order_release);
}

void installSignalHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = removeRegistered;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace cleanup

namespace {

// The mode a newly made file gets: 0666 less the umask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The value is octal: a umask of 0022 gives 0666 & ~0022 = 0644, which is also the result when
  // the line cannot be read.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return mode_t(0666 & ~strtol(line.c_str() + 6, nullptr, 8));
  return 0644;
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string &target, std::string &error) {
  discard();
  std::filesystem::path path(target);
  // A bare name such as "out.png" has no parent, so "." stands in. Sharing the target's folder
  // keeps the later rename within one file system.
  std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  std::string name = path.filename().string();
  if (name.empty()) {
    error = "not a file name";
    return false;
  }
  // The temporary starts with a dot and ends in random letters: it never looks like a PNG to a later
  // folder run, and it stays within the length of a file name.
  std::string pattern = folder + "/." + name.substr(0, 200) + ".XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = strerror(errno);
    return false;
  }
  temporary_ = pattern;
  // mkostemp has put the real name into the pattern. Recording it before fdopen lets discard
  // delete the file if fdopen fails.
  slot_ = cleanup::add(temporary_, false);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    error = strerror(errno);
    ::close(fd);
    discard();
    return false;
  }
  target_ = target;
  return true;
}

bool AtomicFile::commit(std::string &error) {
  if (!file_) {
    error = "nothing to commit";
    return false;
  }
  bool ok = fflush(file_) == 0 && !ferror(file_);
  // mkostemp creates the file with mode 0600, which would otherwise carry over to the finished
  // output.
  if (ok) ok = fchmod(fileno(file_), newFileMode()) == 0;
  if (!ok) error = strerror(errno);
  FILE *file = file_;
  // fclose ends the stream even when it fails, so file_ is cleared first to keep discard from
  // closing it twice.
  file_ = nullptr;
  if (fclose(file) != 0 && ok) {
    ok = false;
    error = strerror(errno);
  }
  if (ok && rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = strerror(errno);
  }
  if (!ok) {
    discard();
    return false;
  }
  cleanup::remove(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

// Can be called repeatedly and in any state, since each part is reset once released; open, commit
// and the destructor rely on this.
void AtomicFile::discard() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  cleanup::remove(slot_);
  slot_ = -1;
}

WorkingDirectory::~WorkingDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);  // removes links found inside, never what they point to
  cleanup::remove(meshSlot_);
  cleanup::remove(slot_);
}

bool WorkingDirectory::create(std::string &error) {
  std::error_code code;
  std::filesystem::path base = std::filesystem::temp_directory_path(code);
  if (code) base = "/tmp";
  std::string pattern = (base / "zel-runner-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error = "cannot make a working folder in " + base.string() + ": " + strerror(errno);
    return false;
  }
  path_ = pattern;
  slot_ = cleanup::add(path_, true);
  return true;
}

int openRegularFile(const std::string &path, std::string &error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = strerror(errno);
    return -1;
  }
  struct stat st;
  // The type is checked on the open descriptor, not the path, so the file checked is the file that
  // will be read.
  if (fstat(fd, &st) != 0) {
    error = strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool checkReadableFile(const std::string &path, std::string &error) {
  int fd = openRegularFile(path, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WorkingDirectory::copyMesh(const std::string &meshPath, std::string &sourceError, std::string &error) {
  int in = openRegularFile(meshPath, sourceError);
  if (in < 0) return false;
  std::string target = path_ + "/fisheye.data";
  // O_EXCL makes a second copyMesh into the same folder fail instead of overwriting the first
  // copy.
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    error = "cannot make " + target + ": " + strerror(errno);
    ::close(in);
    return false;
  }
  mesh_ = target;
  meshSlot_ = cleanup::add(mesh_, false);
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      sourceError = strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    // write may take less than it was given: if 65536 bytes were read and 40000 written, the next
    // turn writes the remaining 25536.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = "cannot copy the mesh file into " + path_ + ": " + strerror(errno);
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  // close can report a write error that came late, so it counts as a failed copy, but it does not
  // replace an earlier message.
  if (::close(out) != 0 && ok) {
    error = "cannot copy the mesh file into " + path_ + ": " + strerror(errno);
    ok = false;
  }
  ::close(in);
  return ok;
}

}  // namespace zelhost
