// The product executable "Fisheye.Orvane" as a person or a runner starts it: --help, and a run with no
// runner that sets up, fires on start (no image: no output) and stops on SIGTERM with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
  int status = -1;  // -1: still running when the guard ran out (then killed)
  std::string output;
};

// Runs the executable in `directory`; `whileRunning` gets the child's pid once it has started.
template <typename WhileRunning>
Outcome run(const std::vector<std::string> &arguments, const std::string &directory, WhileRunning whileRunning) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char *> argv{const_cast<char *>("Fisheye.Orvane")};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZEL_FISHEYE_EXECUTABLE, argv.data());
    _exit(127);
  }
  close(out[1]);
  whileRunning(pid);
  Outcome result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    struct pollfd pfd = {out[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) result.output.append(buffer, size_t(n));
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.status = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
  }
  close(out[0]);
  return result;
}

TEST(Executable, HelpPrintsTheUsage) {
  Outcome r = run({"--help"}, "", [](pid_t) {});
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.output,
            "Usage: Fisheye.Orvane [options]\nOptions:\n  --help                                   Display this "
            "information.\n  --zel-licenses                           Display license information.\n");
}

TEST(Executable, RunsWithoutARunnerUntilSigterm) {
  char pattern[] = "/tmp/zelexecutableXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  Outcome r = run({}, pattern, [](pid_t pid) {
    // Time to set up and fire on start; a signal that comes earlier stops it just the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
  });
  std::filesystem::remove_all(pattern);
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

}  // namespace
