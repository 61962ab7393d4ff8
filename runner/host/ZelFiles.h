// The files zel-runner makes: outputs written whole or not at all, the composition's private working
// folder, and the removal of both when the program is stopped by a signal.
#pragma once

#include <cstdio>
#include <string>

namespace zelhost {

// Paths removed when zel-runner is ended by SIGINT, SIGTERM or SIGHUP: temporaries that would
// otherwise stay behind. A handful at a time (the output being written, the working folder and its
// mesh file); registration and removal are safe against a signal arriving on any thread.
namespace cleanup {
// Registers a file (or, with `directory`, an empty folder) and returns its slot; -1 when all are taken.
int add(const std::string &path, bool directory);
void remove(int slot);
// Installs the handlers that remove every registered path and then end the process by the same signal.
void installSignalHandlers();
}  // namespace cleanup

// An output file written to a temporary in the target's own folder (made with O_EXCL, so nothing
// placed there beforehand is followed) and renamed over the target only once it is complete. A
// symbolic link at the target is replaced, not written through. Destroying it uncommitted removes
// the temporary.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  bool open(const std::string &target, std::string &error);
  FILE *stream() { return file_; }
  // Closes the temporary, gives it the mode a new file gets (0666 less the umask) and renames it
  // over the target.
  bool commit(std::string &error);
  void discard();
  const std::string &temporaryPath() const { return temporary_; }

 private:
  std::string target_;
  std::string temporary_;
  FILE *file_ = nullptr;
  int slot_ = -1;
};

// The composition's private working folder: made with mkdtemp (mode 0700) under the temporary
// folder, holding a copy of the mesh file named "fisheye.data" (the name the composition loads),
// removed with everything in it on destruction.
class WorkingDirectory {
 public:
  WorkingDirectory() = default;
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory &) = delete;
  WorkingDirectory &operator=(const WorkingDirectory &) = delete;

  bool create(std::string &error);
  // Copies `meshPath` into the folder. False with `sourceError` set when the mesh cannot be read (not
  // there, not a regular file, unreadable), with `error` set when the copy cannot be made.
  bool copyMesh(const std::string &meshPath, std::string &sourceError, std::string &error);
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::string mesh_;
  int slot_ = -1;
  int meshSlot_ = -1;
};

// Opens `path` for reading when it is a regular file (without blocking on a FIFO or a device on the
// way); -1 with the reason otherwise.
int openRegularFile(const std::string &path, std::string &error);
// True when `path` is a regular file that can be opened for reading; false with the reason otherwise.
bool checkReadableFile(const std::string &path, std::string &error);

}  // namespace zelhost
