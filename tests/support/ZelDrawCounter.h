// Counts the glDrawArrays calls of the test process, so that a test can tell whether a road drew.
// Linked into a test executable (the zel_test_draw_counter object library), its glDrawArrays takes
// the place of the GL library's, counts the call and passes it on.
#pragma once

namespace zeltest {

// Draws so far in this process.
int drawCount();

}  // namespace zeltest
