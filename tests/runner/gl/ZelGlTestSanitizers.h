// Included once by each GL test executable.
//
// Mesa is not built with ThreadSanitizer: its worker threads synchronize through atomics and futexes
// that the sanitizer cannot see, so it reports races between Mesa's own threads (for example a
// rasterizer fence destroyed after the worker that signalled it) that are not races. Reports whose
// stack passes through the driver are left out; races in our code outside GL calls are still reported.
#pragma once

extern "C" const char *__tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         "race:libgallium\n"
         "mutex:swrast_dri.so\n";
}
