// The files zel-runner makes: outputs that appear whole or not at all (and replace a link at their
// name rather than write through it), the composition's private working folder with its mesh copy,
// and their removal when the program is ended by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ZelFiles.h"

namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zel-files-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  std::string file(const std::string &name) const { return (fs::path(path_) / name).string(); }
  const std::string &path() const { return path_; }
  // Every name in the folder, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(path_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string path_;
};

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AtomicFile, AppearsOnlyWhenCommittedWithTheModeOfANewFile) {
  Folder folder;
  std::string target = folder.file("out.png");
  zelhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(target, error)) << error;
  fputs("frame", file.stream());
  // Until the commit only the hidden temporary exists, beside the target.
  std::vector<std::string> during = folder.names();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".out.png.", 0), 0u) << during[0];
  EXPECT_FALSE(fs::exists(target));
  mode_t mask = umask(027);
  bool committed = file.commit(error);
  umask(mask);
  ASSERT_TRUE(committed) << error;
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});
  EXPECT_EQ(readText(target), "frame");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicFile, UncommittedLeavesTheOldTargetAndNoTemporary) {
  Folder folder;
  std::string target = folder.file("out.png");
  std::ofstream(target) << "old";
  {
    zelhost::AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(target, error));
    fputs("half a frame", file.stream());
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});
  EXPECT_EQ(readText(target), "old");
}

TEST(AtomicFile, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  Folder folder;
  std::string victim = folder.file("victim");
  std::ofstream(victim) << "keep me";
  std::string target = folder.file("out.png");
  fs::create_symlink(victim, target);
  zelhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(target, error));
  fputs("frame", file.stream());
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(readText(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(readText(target), "frame");
}

TEST(AtomicFile, AFailedRenameRemovesTheTemporary) {
  Folder folder;
  std::string target = folder.file("out.png");
  fs::create_directory(target);  // a file cannot be renamed over a folder
  zelhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(target, error));
  fputs("frame", file.stream());
  EXPECT_FALSE(file.commit(error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(AtomicFile, CannotOpenInAMissingFolder) {
  Folder folder;
  zelhost::AtomicFile file;
  std::string error;
  EXPECT_FALSE(file.open(folder.file("missing/out.png"), error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(file.open(folder.path() + "/", error));  // no file name at all
}

TEST(WorkingDirectory, PrivateFolderWithACopyOfTheMeshRemovedAtTheEnd) {
  Folder folder;
  std::string mesh = folder.file("my.mesh");
  std::ofstream(mesh) << "2\n2 2\n";
  std::string path;
  {
    zelhost::WorkingDirectory directory;
    std::string error, sourceError;
    ASSERT_TRUE(directory.create(error)) << error;
    ASSERT_TRUE(directory.copyMesh(mesh, sourceError, error)) << sourceError << error;
    path = directory.path();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string copy = path + "/fisheye.data";
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // a copy, not a link to the user's file
    EXPECT_EQ(readText(copy), "2\n2 2\n");
    // Changing the user's file afterwards does not change what the composition reads.
    std::ofstream(mesh) << "changed";
    EXPECT_EQ(readText(copy), "2\n2 2\n");
    std::ofstream(path + "/left-by-the-composition") << "x";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(WorkingDirectory, MeshThatCannotBeReadIsTheSourcesFault) {
  Folder folder;
  fs::create_directory(folder.file("a-folder"));
  ASSERT_EQ(mkfifo(folder.file("a-fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char *reason;
  };
  // A FIFO would block a plain open for reading until someone writes: it must be refused at once.
  for (const Case &c : {Case{folder.file("missing"), "No such file or directory"},
                        Case{folder.file("a-folder"), "it is a folder"},
                        Case{folder.file("a-fifo"), "not a regular file"}}) {
    zelhost::WorkingDirectory directory;
    std::string error, sourceError;
    ASSERT_TRUE(directory.create(error));
    EXPECT_FALSE(directory.copyMesh(c.path, sourceError, error)) << c.path;
    EXPECT_EQ(sourceError, c.reason) << c.path;
    EXPECT_TRUE(error.empty()) << c.path;
    std::string checkError;
    EXPECT_FALSE(zelhost::checkReadableFile(c.path, checkError));
    EXPECT_EQ(checkError, c.reason);
  }
}

TEST(Cleanup, ASignalRemovesTheRegisteredTemporariesAndStillEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's own signal handling never ends a forked child that re-raises a signal
  // from its handler after restoring the default action: the child waits for ever.
  GTEST_SKIP() << "not under the thread sanitizer";
#endif
  Folder folder;
  std::string temporary = folder.file(".out.png.abcdef");
  std::string workFolder = folder.file("work");
  fs::create_directory(workFolder);
  std::string mesh = workFolder + "/fisheye.data";
  std::ofstream(temporary) << "half";
  std::ofstream(mesh) << "mesh";
  std::string kept = folder.file("kept");
  std::ofstream(kept) << "not registered";
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t pid = fork();
    if (pid == 0) {
      zelhost::cleanup::installSignalHandlers();
      zelhost::cleanup::add(workFolder, true);
      zelhost::cleanup::add(mesh, false);
      int slot = zelhost::cleanup::add(kept, false);
      zelhost::cleanup::remove(slot);  // no longer a temporary: stays
      zelhost::cleanup::add(temporary, false);
      // From another thread, as a signal to the process may arrive on any.
      std::thread([signalNumber] { kill(getpid(), signalNumber); }).join();
      pause();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << signalNumber;
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(workFolder));
    EXPECT_TRUE(fs::exists(kept));
    fs::create_directory(workFolder);
    std::ofstream(temporary) << "half";
    std::ofstream(mesh) << "mesh";
  }
}

}  // namespace
