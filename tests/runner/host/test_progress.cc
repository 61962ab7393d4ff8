// What zel-runner shows on standard error: progress as plain lines or as a bar redrawn in place (on
// a clock the test turns), messages between them, and the composition's log reduced to what matters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZelCompositionLog.h"
#include "ZelProgress.h"
#include "ZelTestSupport.h"

namespace {

// Splits at newlines and drops whatever follows the last one: "a\nb" gives just "a". A line is
// therefore counted once its newline has been written.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> found;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    found.push_back(text.substr(start, end - start));
  return found;
}

// Times round up to whole seconds, so 0.2 gives 0:01 and 59.5 carries into 1:00. The hours field
// appears from 3600 on. Negative and infinite input gives 0:00.
TEST(Progress, FormatsDurations) {
  struct Case {
    double seconds;
    const char *text;
  };
  for (const Case &c : {Case{0, "0:00"}, Case{0.2, "0:01"}, Case{59.5, "1:00"}, Case{61, "1:01"},
                        Case{3599, "59:59"}, Case{3600, "1:00:00"}, Case{36000 + 62, "10:01:02"},
                        Case{-3, "0:00"}, Case{1.0 / 0.0, "0:00"}})
    EXPECT_EQ(zelhost::formatDuration(c.seconds), c.text) << c.seconds;
}

// Frame k of n writes a line when k * 20 / n, in whole numbers, goes up. With 41 frames, frame 2
// gives 40 / 41 = 0 and stays silent, while frame 3 gives 60 / 41 = 1 and is shown. The last frame
// writes nothing itself; end() writes the summary in its place.
TEST(Progress, PlainLinesAtEveryTwentiethAndASummary) {
  struct Case {
    size_t total;
    std::vector<size_t> shownAt;  // frames after which a line is written (the last one is the summary)
  };
  std::vector<size_t> everyFifth;
  for (size_t k = 5; k < 100; k += 5) everyFifth.push_back(k);
  for (const Case &c : {Case{1, {}}, Case{3, {1, 2}}, Case{20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                        Case{100, everyFifth}, Case{41, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39}}}) {
    zeltest::Captured err;
    double now = 0;
    zelhost::Progress progress(err.file(), false, [&] { return now; });
    progress.begin(c.total, true);
    std::vector<size_t> shown;
    for (size_t k = 1; k <= c.total; ++k) {
      // Half a second per frame fixes the rate at 2.0 whatever the total, and makes the elapsed
      // time total * 0.5: 41 frames take 20.5 s, printed as 0:21.
      now += 0.5;
      size_t before = lines(err.text()).size();
      progress.frameDone();
      if (lines(err.text()).size() > before) shown.push_back(k);
    }
    EXPECT_EQ(shown, c.shownAt) << c.total;
    progress.end();
    std::vector<std::string> all = lines(err.text());
    // One line more than the progress lines, so end() adds the summary and nothing else. The
    // assertion also stops the test before back() could be called on an empty list.
    ASSERT_EQ(all.size(), c.shownAt.size() + 1) << c.total;
    EXPECT_EQ(all.back(), "zel-runner: " + std::to_string(c.total) + "/" + std::to_string(c.total) + " frames in " +
                              zelhost::formatDuration(c.total * 0.5) + ", 2.0 frames/s");
  }
}

TEST(Progress, PlainLineSaysRateAndTimeLeft) {
  zeltest::Captured err;
  // Starting at 100 instead of 0 shows that elapsed time is measured from begin() and not read
  // straight off the clock.
  double now = 100;
  zelhost::Progress progress(err.file(), false, [&] { return now; });
  progress.begin(4, true);
  now += 2;  // one frame in 2 s: 0.5 frames/s, three left take 6 s
  progress.frameDone();
  EXPECT_EQ(err.text(), "zel-runner: 1/4 frames, 0.5 frames/s, 0:06 left\n");
}

TEST(Progress, NothingWhenNotShown) {
  zeltest::Captured err;
  zelhost::Progress progress(err.file(), true, [] { return 0.0; });
  // The false here silences the bar even though the constructor was told of a terminal. say()
  // still gets through, and without wipe codes, since there is no bar on the line.
  progress.begin(10, false);
  for (int i = 0; i < 10; ++i) progress.frameDone();
  progress.end();
  EXPECT_EQ(err.text(), "");
  progress.say("zel-runner: a message");
  EXPECT_EQ(err.text(), "zel-runner: a message\n");
}

TEST(Progress, BarIsRedrawnAtMostTenTimesASecond) {
  zeltest::Captured err;
  double now = 0;
  zelhost::Progress progress(err.file(), true, [&] { return now; });
  progress.begin(100, true);
  auto draws = [&] {
    std::string text = err.text();
    size_t count = 0;
    // A draw starts with a carriage return and "[", while a wipe sends the return followed by an
    // escape character, so wipes are not counted.
    for (size_t at = 0; (at = text.find("\r[", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  EXPECT_EQ(draws(), 1u);  // the empty bar
  // 100 frames in one second: the bar is drawn again every 0.1 s, not at every frame.
  for (int k = 1; k < 100; ++k) {
    // The clock stops at 0.99 in this loop, which gives the empty bar and about nine redraws. The
    // bounds 9 to 11 leave room for k * 0.01 landing just before or after a tenth.
    now = k * 0.01;
    progress.frameDone();
  }
  size_t drawn = draws();
  EXPECT_GE(drawn, 9u);
  EXPECT_LE(drawn, 11u);
  now = 1.0;
  progress.frameDone();
  progress.end();
  std::string text = err.text();
  // The text from the last carriage return on is the final draw. Its closing escape erases to the
  // end of the line, so nothing stays visible of a longer text drawn before.
  EXPECT_EQ(text.substr(text.rfind('\r')), "\r[########################] 100/100 frames in 0:01, 100.0 frames/s\033[K\n");
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line, drawn over in place
}

TEST(Progress, MessagesWipeTheBarAndItComesBackBelowThem) {
  zeltest::Captured err;
  double now = 0;
  zelhost::Progress progress(err.file(), true, [&] { return now; });
  progress.begin(4, true);
  now = 1;
  progress.frameDone();
  std::string before = err.text();
  // The clock stands still between the frame and the message, so the bar comes back at once and is
  // not held up by the limit of ten draws a second. One frame of 4 fills 6 of the 24 cells.
  progress.say("zel-runner: 'b.png' is not a usable PNG image: not a PNG file");
  EXPECT_EQ(err.text().substr(before.size()),
            "\r\033[Kzel-runner: 'b.png' is not a usable PNG image: not a PNG file\n"
            "\r[######..................] 1/4 frames, 1.0 frames/s, 0:03 left\033[K");
}

TEST(CompositionLog, MessageWithoutTheLogPrefix) {
  struct Case {
    const char *line;
    const char *message;
  };
  // The prefix is cut only when it is complete: a line whose bracket is not closed, or that has a
  // date without the bracket, comes back whole.
  for (const Case &c : {
           Case{"2024-05-06 07:08:09.123 [ZelKwMesh.cc:88 ZelKwMesh_makeMesh()] KWMesh: Failed to read the mesh dimensions\n",
                "KWMesh: Failed to read the mesh dimensions"},
           Case{"2024-05-06 07:08:09.123 [a.cc:1 operator()()] Error: x", "Error: x"},
           // As the in-process backend hands lines over: without the time.
           Case{"[ZelKwMesh.cc:141 ZelKwMesh_makeMesh()] KWMesh: Failed to get a recognised map type (7)",
                "KWMesh: Failed to get a recognised map type (7)"},
           Case{"[not a log prefix", "[not a log prefix"},
           Case{"Error: a line the composition wrote itself", "Error: a line the composition wrote itself"},
           Case{"2024-05-06 07:08 not a log prefix", "2024-05-06 07:08 not a log prefix"},
           Case{"2024-05-06 07:08:09.123 [no end of prefix", "2024-05-06 07:08:09.123 [no end of prefix"},
           Case{"", ""},
       })
    EXPECT_EQ(zelhost::logMessage(c.line), c.message) << c.line;
  // The match is on how the message starts, after the prefix is gone: "Error: KWMesh" is refused
  // although it contains the loader's name.
  EXPECT_TRUE(zelhost::isMeshLoaderMessage("KWMesh: failed to open file: fisheye.data"));
  EXPECT_TRUE(zelhost::isMeshLoaderMessage(
      "KWMesh currently only loads files from the local system; 'http://x/y' isn't a local file."));
  EXPECT_TRUE(zelhost::isMeshLoaderMessage("Failed getting mesh type"));
  EXPECT_FALSE(zelhost::isMeshLoaderMessage("Error: KWMesh"));
}

const char *const kLog[] = {
    "2024-05-06 07:08:09.123 [ZelImage.cc:10 ZelImage_make()] Error: the texture could not be made\n",
    "2024-05-06 07:08:09.124 [ZelText.cc:20 ZelText_make()] Warning: a minor thing\n",
    "libEGL warning: a line from a library\n",
    "2024-05-06 07:08:09.125 [ZelKwMesh.cc:88 ZelKwMesh_makeMesh()] KWMesh: Didn't read acceptable mesh resolution (1,5)\n",
};

TEST(CompositionLog, ShowsOnlyErrorsUnlessVerbose) {
  zeltest::Captured quiet, verbose;
  zelhost::Progress quietProgress(quiet.file(), false, [] { return 0.0; });
  zelhost::Progress verboseProgress(verbose.file(), false, [] { return 0.0; });
  zelhost::CompositionLog quietLog(quietProgress, false), verboseLog(verboseProgress, true);
  for (const char *line : kLog) {
    quietLog.line(line);
    verboseLog.line(line);
  }
  EXPECT_EQ(quiet.text(), "zel-runner: composition: Error: the texture could not be made\n");
  std::string all;
  for (const char *line : kLog) all += line;
  EXPECT_EQ(verbose.text(), all);
  // The mesh loader's message is kept for the report, in both.
  EXPECT_EQ(quietLog.meshMessages(0), std::vector<std::string>{"KWMesh: Didn't read acceptable mesh resolution (1,5)"});
  quietLog.clearMeshMessages();
  EXPECT_TRUE(quietLog.meshMessages(0).empty());
}

TEST(CompositionLog, WaitsForAMeshMessageThatComesLate) {
  zeltest::Captured err;
  zelhost::Progress progress(err.file(), false, [] { return 0.0; });
  zelhost::CompositionLog log(progress, false);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log.line("2024-05-06 07:08:09.125 [ZelKwMesh.cc:88 ZelKwMesh_makeMesh()] Failed getting mesh type\n");
  });
  // A generous bound: the wait ends when the message arrives, not when the bound runs out.
  EXPECT_EQ(log.meshMessages(60), std::vector<std::string>{"Failed getting mesh type"});
  // The thread uses log by reference, so it has to end before the locals are destroyed. Destroying
  // a std::thread that is still joinable would also terminate the program.
  late.join();
}

}  // namespace
