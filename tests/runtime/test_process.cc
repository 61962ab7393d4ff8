// The process entry, run as a real executable: the test composition (tests/fixtures/composition)
// linked with the process entry. It prints its lifecycle steps when ZEL_TEST_COMPOSITION_ECHO is set.
//
// Waits below have generous limits that only guard against a hang; nothing here measures speed.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The %s takes argv[0] through usageFor. The help test compares the result byte for byte, so the
// column padding matters as much as the words.
const char *const usage =
    "Usage: %s [options]\nOptions:\n  --help                                   Display this information.\n  --zel-licenses                           Display license information.\n";
const char *const licenceOpening = "This composition may include software licensed under the following terms:\n\n";
// The shutdown steps, one per line, in the order a clean stop prints them. Tests either compare it
// as the tail of the whole output or search for it as one unbroken block, so a missing, repeated
// or reordered step fails.
const std::string stopSequence =
    "zelInstanceTriggerStop\nzelInstanceFini\nzelCleanup\nfiniCallback\nappFiniCallback\n";
// Child::waitForLine and Child::wait each start a fresh deadline of this length, so a test that
// calls both can take up to twice as long before it gives up.
constexpr int hangGuardSeconds = 20;

// A private folder (0700) for the channels' sockets: the runtime refuses addresses anywhere else.
struct ChannelFolder {
  std::string path;
  ChannelFolder() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal. It also creates the folder with mode 0700.
    char pattern[] = "/tmp/zelprocessXXXXXX";
    if (!mkdtemp(pattern)) abort();
    path = pattern;
  }
  ~ChannelFolder() { fs::remove_all(path); }
  std::string address(const std::string &name) const { return "ipc://" + path + "/" + name; }
};

std::string usageFor(const std::string &argv0) {
  char text[1024];
  snprintf(text, sizeof text, usage, argv0.c_str());
  return text;
}

// A child process running the test composition, its standard output read through a pipe.
class Child {
 public:
  // `environment` entries are added to (or replace) this process's environment. `keepFds` stay open in
  // the child; `stdinFd` becomes its standard input (default: /dev/null).
  Child(const std::vector<std::string> &arguments, const std::vector<std::string> &environment = {},
        std::vector<int> keepFds = {}, int stdinFd = -1, const std::string &argv0 = ZEL_TEST_COMPOSITION_EXECUTABLE) {
    int out[2];
    // With O_CLOEXEC both original ends vanish at exec, while the copy that dup2 puts on
    // descriptor 1 does not inherit the flag. Standard output is then the program's only write
    // end, so its exit shows up here as end of file.
    if (pipe2(out, O_CLOEXEC) != 0) abort();
    // Chosen before the fork so that parent and child agree on it. The process id separates test
    // processes running in parallel, and the counter separates the children of one process.
    errPath = fs::temp_directory_path() / ("zel-process-err-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      // Errors go to a file, which needs no reader: the child can't block on a full error pipe
      // while the parent reads only standard output.
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
      dup2(in, 0);
      // Clearing the descriptor flags removes close-on-exec, so the number passed on the command
      // line still names the same open descriptor after exec. It happens after the fork, so the
      // parent's own copy keeps its flag and later children don't inherit it.
      for (int fd : keepFds) fcntl(fd, F_SETFD, 0);
      // putenv stores the pointer it is given, hence the copy. An entry such as
      // "ZEL_FRAMEWORK_PATH=" leaves the variable set but empty; it does not remove it.
      for (const std::string &entry : environment) putenv(strdup(entry.c_str()));
      std::vector<char *> argv;
      argv.push_back(strdup(argv0.c_str()));
      for (const std::string &a : arguments) argv.push_back(strdup(a.c_str()));
      argv.push_back(nullptr);
      // The executable's path is fixed, whatever argv0 says, so a test can give the program a
      // made-up name and look for it in the usage text.
      execv(ZEL_TEST_COMPOSITION_EXECUTABLE, argv.data());
      // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from
      // the test process, and the status 127 makes exitedWithZero false.
      _exit(127);
    }
    // The parent must drop its write end, or its reads would never see end of file after the child
    // has gone.
    close(out[1]);
    outFd = out[0];
  }
  // A failed ASSERT leaves the test early with the child still running, so it is killed and reaped
  // here. Once wait has reaped it the id may belong to another process, so no signal is sent then.
  ~Child() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(outFd);
    unlink(errPath.c_str());
  }

  // Reads standard output until it holds `line` as a whole line (true) or ends (false).
  bool waitForLine(const std::string &line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(hangGuardSeconds);
    // The buffer is searched before anything is read, so a line that arrived during an earlier
    // call is found at once. The added newline rejects a half-received line: "runnerPid=12" does
    // not match while "runnerPid=123" is still arriving.
    while (output.find(line + "\n") == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // Waits for the exit; returns the wait status, or -1 if the guard ran out.
  int wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(hangGuardSeconds);
    // Draining to end of file comes first: a child with much to print would otherwise block on a
    // full pipe and never exit. It also means that output is complete when a test compares it
    // after the exit.
    while (readSome(deadline)) {
    }
    for (;;) {
      int status;
      // End of file can come slightly before the process can be reaped, so this polls every 10 ms
      // under the same deadline instead of blocking without a limit.
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
        return status;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Death by a signal counts as failure, because WIFEXITED is false then. Call it once per child:
  // after the first success there is nothing left to reap, and a second call would run until the
  // guard and return false. Tests that check the complete output call it first.
  bool exitedWithZero() {
    int status = wait();
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Returns what the file holds at this moment. The text is sure to be complete only after the
  // child has exited.
  std::string errors() {
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  pid_t pid = -1;
  // Everything read so far, from the first byte on. It grows only inside waitForLine and wait, so
  // a test can check the start-up lines before it lets the stop lines be read.
  std::string output;

 private:
  // Does one poll and one read of at most 4096 bytes. False covers a passed deadline, a poll or
  // read error and end of file alike; callers don't tell them apart.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd pfd = {outFd, POLLIN, 0};
    // A closed pipe also makes poll return a positive count, even with no data left. The read
    // below then returns 0, and that is how end of file is recognised.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(outFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int outFd = -1;
  bool reaped = false;
  std::string errPath;
  static inline int counter = 0;
};

const std::string echo = "ZEL_TEST_COMPOSITION_ECHO=1";

// The exact output of a start, up to and including the options line. The options text must match
// character for character, as in "control= telemetry= paused=0 runnerPid=0".
std::string startLines(const std::string &options) {
  return "zelSetup\nzelInstanceInit\nzelInstanceTriggerStart\noptions " + options + "\n";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zel-licences-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(Process, HelpPrintsTheUsageAndBeatsLicences) {
  // Help is tried alone, on either side of the licence option and after a control address. Echo is
  // on, so output equal to the usage text alone also shows that no lifecycle step ran.
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"--help", "--zel-licenses"}, {"--zel-licenses", "--help"}, {"--zel-control", "x", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    Child child(arguments, {echo}, {}, -1, "some-name");
    EXPECT_TRUE(child.exitedWithZero());
    EXPECT_EQ(child.output, usageFor("some-name"));
  }
}

TEST(Process, LicenceListing) {
  TempDir root;
  fs::path licences = root.path / "Zel.framework/Versions/2/Documentation/Licenses";
  std::string none = std::string(licenceOpening) + "(No license information found.)\n";

  // No framework path, no directory, an empty directory, a directory of dot-files only.
  struct Case {
    const char *what;
    std::vector<std::string> environment;
  } empties[] = {
      {"no framework path", {"ZEL_FRAMEWORK_PATH=", "ZEL_RUNNER_FRAMEWORK_PATH="}},
      {"no directory", {"ZEL_FRAMEWORK_PATH=" + root.path.string()}},
  };
  for (const Case &c : empties) {
    SCOPED_TRACE(c.what);
    Child child({"--zel-licenses"}, c.environment);
    EXPECT_TRUE(child.exitedWithZero());
    EXPECT_EQ(child.output, none);
  }
  fs::create_directories(licences);
  {
    Child child({"--zel-licenses"}, {"ZEL_FRAMEWORK_PATH=" + root.path.string()});
    EXPECT_TRUE(child.exitedWithZero());
    EXPECT_EQ(child.output, none) << "empty directory";
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next child looks at it. The later one-line writes rely on the same thing.
  std::ofstream(licences / ".hidden") << "secret";
  {
    Child child({"--zel-licenses"}, {"ZEL_FRAMEWORK_PATH=" + root.path.string()});
    EXPECT_TRUE(child.exitedWithZero());
    EXPECT_EQ(child.output, none) << "dot-files only";
  }

  // Visible entries in the directory's own order; one longer than a read chunk; an entry that cannot be
  // read (a folder) gives its header and separator only.
  std::string longText(3000, 'x');
  // The text is 3003 characters long, and its distinct ending exposes a listing that is cut short
  // or that repeats a chunk.
  longText += "end";
  std::ofstream(licences / "json-c") << "MIT licence text";
  std::ofstream(licences / "long") << longText;
  fs::create_directories(licences / "unreadable");
  std::map<std::string, std::string> contents = {{"json-c", "MIT licence text"}, {"long", longText}, {"unreadable", ""}};
  std::string expected = licenceOpening;
  // readdir promises no sorted order, so the expected text is built by walking the same directory.
  // Nothing may be added to or removed from it between this walk and the child's listing.
  DIR *dir = opendir(licences.c_str());
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    expected += std::string("=== ") + entry->d_name + " =====================================================\n\n" +
                contents[entry->d_name] + "\n\n\n";
  }
  closedir(dir);
  Child child({"--zel-licenses"}, {"ZEL_FRAMEWORK_PATH=" + root.path.string()});
  EXPECT_TRUE(child.exitedWithZero());
  EXPECT_EQ(child.output, expected);

  // With no framework path, the runner's framework is used.
  fs::path runnerLicences = root.path / "ZelRunner.framework/Versions/2/Documentation/Licenses";
  fs::create_directories(runnerLicences);
  std::ofstream(runnerLicences / "zmq") << "MPL";
  Child runner({"--zel-licenses"}, {"ZEL_FRAMEWORK_PATH=", "ZEL_RUNNER_FRAMEWORK_PATH=" + root.path.string()});
  EXPECT_TRUE(runner.exitedWithZero());
  EXPECT_EQ(runner.output, std::string(licenceOpening) +
                               "=== zmq =====================================================\n\nMPL\n\n\n");
}

TEST(Process, OptionsReachTheRuntimeState) {
  ChannelFolder folder;
  // The cases cover a repeated option, where the last value wins, and both the "--name value" and
  // "--name=value" forms. Unknown and stray arguments leave the options line unchanged. The runner
  // id is this test's own process, which stays alive throughout.
  struct Case {
    std::vector<std::string> arguments;
    std::string options;
  } cases[] = {
      {{}, "control= telemetry= paused=0 runnerPid=0"},
      {{"--zel-control", folder.address("first"), "--zel-control=" + folder.address("second"), "--zel-telemetry",
        folder.address("t")},
       "control=" + folder.address("second") + " telemetry=" + folder.address("t") + " paused=0 runnerPid=0"},
      {{"--zel-loader", "whatever", "--zel-pause", "--bogus", "-x", "stray"}, "control= telemetry= paused=1 runnerPid=0"},
      {{"--zel-runner-pid", std::to_string(getpid()), "--zel-continue-if-runner-dies"},
       "control= telemetry= paused=0 runnerPid=" + std::to_string(getpid())},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Child child(c.arguments, {echo});
    ASSERT_TRUE(child.waitForLine("options " + c.options)) << child.output << child.errors();
    // This has to come before exitedWithZero, which reads on to the end of the output and would
    // append the stop lines.
    EXPECT_EQ(child.output, startLines(c.options));
    kill(child.pid, SIGTERM);
    EXPECT_TRUE(child.exitedWithZero());
  }
  // Unknown options and missing arguments are reported by the option parser; start-up goes on.
  Child child({"--bogus", "--zel-control"}, {echo});
  ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart"));
  kill(child.pid, SIGTERM);
  EXPECT_TRUE(child.exitedWithZero());
  EXPECT_NE(child.errors().find("bogus"), std::string::npos) << child.errors();
  EXPECT_NE(child.errors().find("zel-control"), std::string::npos) << child.errors();
}

// A channel that can't listen keeps the composition from starting at all; the reason is logged.
TEST(Process, ARefusedControlAddressStartsNothing) {
  Child child({"--zel-control", "tcp://127.0.0.1:5598"}, {echo});
  EXPECT_TRUE(child.exitedWithZero());
  EXPECT_EQ(child.output.find("zelSetup"), std::string::npos) << child.output;
  EXPECT_NE(child.errors().find("couldn't be started because its control channel can't listen there"),
            std::string::npos)
      << child.errors();
}

TEST(Process, SystemArgumentsAreDroppedAndWantAppInit) {
  ChannelFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    bool appInit;
  } cases[] = {
      {{"-psn_0_12345"}, true},
      {{"--zel-pause", "-psn_0_1", "--zel-control", folder.address("c")}, true},
      {{"--zel-control", folder.address("c")}, false},
      {{"-psn"}, false},  // too short to be the system's: an unknown option
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Child child(c.arguments, {echo});
    ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart")) << child.errors();
    kill(child.pid, SIGTERM);
    EXPECT_TRUE(child.exitedWithZero());
    // rfind with position 0 can match only at the very start, so this is a prefix test. Output
    // that begins with zelSetup shows that ZelApp_init did not run before it.
    EXPECT_EQ(child.output.rfind(c.appInit ? "ZelApp_init\nzelSetup\n" : "zelSetup\n", 0), 0u) << child.output;
    // "-psn_…" never reaches the option parser.
    EXPECT_EQ(child.errors().find("psn_"), std::string::npos) << child.errors();
  }
}

// Started by a parent whose process id is 1: app initialisation is wanted unless a control address is
// given. The child is orphaned so that it is reparented; where orphans go to another reaper the test
// cannot arrange this and is skipped.
TEST(Process, OrphanOfInitWantsAppInit) {
  ChannelFolder folder;
  const std::string control = folder.address("x");
  for (bool withControl : {false, true}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t middle = fork();
    if (middle == 0) {
      // The middle process exits at once, which orphans the grandchild. The grandchild then waits
      // until its parent id changes, so the program starts only after it has been reparented.
      if (fork() != 0) _exit(0);
      while (getppid() == middle) usleep(1000);
      // A system can hand orphans to a reaper other than process 1. The marker sent through the
      // pipe tells the test, which can't see the grandchild's parent itself.
      if (getppid() != 1) {
        (void)!write(out[1], "SKIP\n", 5);
        _exit(0);
      }
      dup2(out[1], 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      close(out[0]);
      putenv(strdup("ZEL_TEST_COMPOSITION_ECHO=1"));
      // The test never learns the grandchild's process id and so can't signal it; the composition
      // has to stop by itself.
      putenv(strdup("ZEL_TEST_COMPOSITION_STOP_ON_START=1"));
      if (withControl)
        execl(ZEL_TEST_COMPOSITION_EXECUTABLE, "c", "--zel-control", control.c_str(), nullptr);
      else
        execl(ZEL_TEST_COMPOSITION_EXECUTABLE, "c", nullptr);
      _exit(127);
    }
    // With this copy closed, the read loop below ends when the grandchild exits. End of file
    // stands in for waitpid, which works only on direct children.
    close(out[1]);
    waitpid(middle, nullptr, 0);
    std::string output;
    char buffer[1024];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (output == "SKIP\n") GTEST_SKIP() << "orphans are not reparented to process 1 here";
    SCOPED_TRACE(withControl);
    EXPECT_EQ(output.rfind(withControl ? "zelSetup\n" : "ZelApp_init\nzelSetup\n", 0), 0u) << output;
    EXPECT_NE(output.find(stopSequence), std::string::npos) << output;
  }
}

TEST(Process, SignalsStopTheCompositionCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Child child({}, {echo});
    ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart"));
    kill(child.pid, signal);
    EXPECT_TRUE(child.exitedWithZero());
    // Equality with the whole output shows that the stop steps ran exactly once, in order, with
    // nothing printed between start and stop.
    EXPECT_EQ(child.output, startLines("control= telemetry= paused=0 runnerPid=0") + stopSequence);
  }
}

TEST(Process, StopsOrderedByTheCompositionEndTheProcess) {
  for (const char *how : {"ZEL_TEST_COMPOSITION_STOP_ON_START=1", "ZEL_TEST_COMPOSITION_STOP_AFTER_EVENTS=1"}) {
    SCOPED_TRACE(how);
    Child child({}, {echo, how});
    EXPECT_TRUE(child.exitedWithZero()) << child.errors();
    EXPECT_EQ(child.output, startLines("control= telemetry= paused=0 runnerPid=0") + stopSequence);
  }
}

TEST(Process, RunnerDeathStopsTheComposition) {
  for (bool continueIfRunnerDies : {false, true}) {
    SCOPED_TRACE(continueIfRunnerDies);
    // The runner: a process that waits until it is killed.
    pid_t runner = fork();
    if (runner == 0) {
      pause();
      _exit(0);
    }
    std::vector<std::string> arguments = {"--zel-runner-pid=" + std::to_string(runner)};
    if (continueIfRunnerDies) arguments.push_back("--zel-continue-if-runner-dies");
    Child child(arguments, {echo});
    ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart"));
    kill(runner, SIGKILL);
    // Until it is reaped, a killed process remains as a zombie whose id still exists, for instance
    // to kill(pid, 0). Reaping makes the runner's id disappear.
    waitpid(runner, nullptr, 0);
    if (continueIfRunnerDies) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // With WNOHANG, 0 means that the child exists and has not exited. The pause before it gives
      // a wrong reaction time to show.
      EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "stopped though told to continue";
      kill(child.pid, SIGTERM);
    }
    EXPECT_TRUE(child.exitedWithZero());
    EXPECT_NE(child.output.find(stopSequence), std::string::npos) << child.output;
  }
}

TEST(Process, RunnerPipeEndOfFileStopsTheComposition) {
  for (bool continueIfRunnerDies : {false, true}) {
    SCOPED_TRACE(continueIfRunnerDies);
    int runnerPipe[2];
    // Close-on-exec matters most for the write end: if the child inherited a copy, closing the
    // test's end would never produce end of file on the read end.
    ASSERT_EQ(pipe2(runnerPipe, O_CLOEXEC), 0);
    std::vector<std::string> arguments = {"--zel-runner-pipe", std::to_string(runnerPipe[0])};
    if (continueIfRunnerDies) arguments.push_back("--zel-continue-if-runner-dies");
    Child child(arguments, {echo}, {runnerPipe[0]});
    // The child got its own copy at the fork, under the same number, so this one is no longer
    // needed. Closing it before the Child is constructed would leave nothing to pass on.
    close(runnerPipe[0]);
    ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart"));
    // What the runner writes is ignored; closing its end is its death.
    ASSERT_EQ(write(runnerPipe[1], "hello", 5), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0);
    // This was the last open write end, so the child's read end now reaches end of file.
    close(runnerPipe[1]);
    if (continueIfRunnerDies) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "stopped though told to continue";
      kill(child.pid, SIGTERM);
    }
    EXPECT_TRUE(child.exitedWithZero());
    EXPECT_NE(child.output.find(stopSequence), std::string::npos) << child.output;
  }
}

// Without "zel-runner-pipe" no descriptor is watched: standard input reaching its end stops nothing.
TEST(Process, NoRunnerPipeMeansNoneIsWatched) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  Child child({}, {echo}, {}, in[0]);
  close(in[0]);
  // With the last write end gone, the child's standard input is at its end from here on.
  close(in[1]);
  ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0);
  kill(child.pid, SIGTERM);
  EXPECT_TRUE(child.exitedWithZero());
}

// Returns user plus system time in clock ticks. The process must still have a stat file: with
// empty text, npos + 2 wraps round to 1 and substr throws.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses, which may itself hold spaces or
  // parentheses, so counting starts after the last one. In "42 (a b) S 1" the remaining text
  // begins at "S", which is field 3 and the loop's first index.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(Process, UsesNoCpuWhileIdle) {
  int runnerPipe[2];
  ASSERT_EQ(pipe2(runnerPipe, O_CLOEXEC), 0);
  pid_t runner = getpid();
  // Both ways of watching a runner are switched on, so the idle second covers the two together.
  Child child({"--zel-runner-pid=" + std::to_string(runner), "--zel-runner-pipe=" + std::to_string(runnerPipe[0])},
              {echo}, {runnerPipe[0]});
  close(runnerPipe[0]);
  ASSERT_TRUE(child.waitForLine("zelInstanceTriggerStart"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the start event finish
  long before = cpuTicks(child.pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long after = cpuTicks(child.pid);
  // One tick is allowed for rounding and stray wake-ups. At the common 100 ticks a second that is
  // 10 ms, while a busy loop would use about 100 ticks.
  EXPECT_LE(after - before, 1) << "clock ticks used in an idle second";
  // End of file on the runner pipe stops the child, so no signal is needed here.
  close(runnerPipe[1]);
  EXPECT_TRUE(child.exitedWithZero());
}

// The exported process control before any start, in a host's process.
TEST(InProcess, ProcessControlWithoutRuntimeState) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call, and RTLD_LOCAL keeps
  // the library's symbols from satisfying those of libraries loaded later.
  void *handle = dlopen(ZEL_TEST_COMPOSITION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto getRunnerPid = reinterpret_cast<pid_t (*)(void *)>(dlsym(handle, "zelGetRunnerPid"));
  auto isStopped = reinterpret_cast<bool (*)()>(dlsym(handle, "zelIsCurrentCompositionStopped"));
  auto fini = reinterpret_cast<void *(*)()>(dlsym(handle, "zelFini"));
  auto workingDirectory = reinterpret_cast<char *(*)(void *)>(dlsym(handle, "zelGetWorkingDirectory"));
  auto stop = reinterpret_cast<void (*)(void *)>(dlsym(handle, "zelStopComposition"));
  ASSERT_TRUE(getRunnerPid && isStopped && fini && workingDirectory && stop);
  // Without a runtime state the answer is -1. The next test gets 0 after a start without a runner,
  // so the two values tell these situations apart.
  EXPECT_EQ(getRunnerPid(nullptr), -1);
  EXPECT_TRUE(isStopped());
  stop(nullptr);
  EXPECT_EQ(fini(), nullptr);
  char *cwd = workingDirectory(nullptr);
  EXPECT_EQ(std::string(cwd), fs::current_path().string());
  // The caller owns the returned string and has to free it.
  free(cwd);
  dlclose(handle);
}

// A host runs the composition in its own process: start with app initialisation, stop, fini.
TEST(InProcess, HostStartsAndStopsTheComposition) {
  void *handle = dlopen(ZEL_TEST_COMPOSITION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using InitInProcess = void (*)(void *, const char *, const char *, bool, pid_t, int, bool, const char *, void *,
                                 void *, bool);
  auto initInProcess = reinterpret_cast<InitInProcess>(dlsym(handle, "zelInitInProcess"));
  auto isStopped = reinterpret_cast<bool (*)()>(dlsym(handle, "zelIsCurrentCompositionStopped"));
  auto stop = reinterpret_cast<void (*)(void *)>(dlsym(handle, "zelStopComposition"));
  auto fini = reinterpret_cast<void *(*)()>(dlsym(handle, "zelFini"));
  auto finiRuntimeState = reinterpret_cast<void (*)(void *)>(dlsym(handle, "zelFiniRuntimeState"));
  auto getRunnerPid = reinterpret_cast<pid_t (*)(void *)>(dlsym(handle, "zelGetRunnerPid"));
  auto callLog = reinterpret_cast<char *(*)()>(dlsym(handle, "testCompositionCallLog"));
  auto global = static_cast<void **>(dlsym(handle, "zelRuntimeState"));
  ASSERT_TRUE(initInProcess && isStopped && stop && fini && finiRuntimeState && getRunnerPid && callLog && global);

  // The runner id 0 and the pipe -1 mean that there is no runner to watch. The last argument asks
  // for app initialisation, which puts ZelApp_init at the head of the call log checked below.
  initInProcess(nullptr, "", "", false, 0, -1, false, "", handle, nullptr, true);
  ASSERT_NE(*global, nullptr);
  EXPECT_FALSE(isStopped());
  EXPECT_EQ(getRunnerPid(nullptr), 0);
  stop(nullptr);
  void *state = fini();
  // After fini the state is still published in the global; only finiRuntimeState resets that to
  // null. From then on getRunnerPid answers -1 again, as it did before any start.
  EXPECT_EQ(state, *global);
  EXPECT_TRUE(isStopped());
  finiRuntimeState(state);
  EXPECT_EQ(*global, nullptr);
  EXPECT_EQ(getRunnerPid(nullptr), -1);
  char *log = callLog();
  EXPECT_STREQ(log,
               "ZelApp_init,zelSetup,zelInstanceInit,zelInstanceTriggerStart,zelInstanceTriggerStop,zelInstanceFini,"
               "zelCleanup,finiCallback,appFiniCallback");
  free(log);
  // This comes last because the function pointers and the global point into the library and can't
  // be used once it is unloaded.
  dlclose(handle);
}

// A host that never pumps the event loop: a signal still stops the composition.
TEST(InProcess, SignalStopsTheCompositionWithoutThePumpedLoop) {
  void *handle = dlopen(ZEL_TEST_COMPOSITION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using InitInProcess = void (*)(void *, const char *, const char *, bool, pid_t, int, bool, const char *, void *,
                                 void *, bool);
  auto initInProcess = reinterpret_cast<InitInProcess>(dlsym(handle, "zelInitInProcess"));
  auto isStopped = reinterpret_cast<bool (*)()>(dlsym(handle, "zelIsCurrentCompositionStopped"));
  auto fini = reinterpret_cast<void *(*)()>(dlsym(handle, "zelFini"));
  auto finiRuntimeState = reinterpret_cast<void (*)(void *)>(dlsym(handle, "zelFiniRuntimeState"));
  ASSERT_TRUE(initInProcess && isStopped && fini && finiRuntimeState);
  initInProcess(nullptr, "", "", false, 0, -1, false, "", handle, nullptr, false);
  // The signal below goes to the test process itself, and its default effect would be to end it. A
  // composition that isn't running must therefore end the test here.
  ASSERT_FALSE(isStopped());
  kill(getpid(), SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(hangGuardSeconds);
  // Only the stopped flag is polled and no event loop is run, so the stop has to come from the
  // signal alone.
  while (!isStopped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(isStopped());
  // fini runs first and hands its state to finiRuntimeState, the same order as in the host test
  // above.
  finiRuntimeState(fini());
  dlclose(handle);
}

}  // namespace
