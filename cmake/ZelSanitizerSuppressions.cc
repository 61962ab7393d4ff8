// Sanitizer suppressions compiled into every executable of a sanitizer build (the tests, the
// composition, zel-runner, the test peers; zel_sanitizer_suppressions in ZelTargets.cmake), so that they
// hold however a program is started (through CTest, by hand, as another's child, under a debugger). The
// sanitizer runtimes look these functions up at start.

extern "C" {

// LeakSanitizer. fontconfig loses a few small blocks while it parses its configuration files, once per
// process, when text is first set. It is built without frame pointers, so the reports stop inside it:
// match the library.
const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// ThreadSanitizer. Mesa is not built with ThreadSanitizer: its worker threads synchronize through
// atomics and futexes that the sanitizer cannot see, so it reports races between Mesa's own threads
// (for example a rasterizer fence destroyed after the worker that signalled it) that are not races.
// Reports whose stack passes through the driver are left out; races in our code outside GL calls are
// still reported. FFmpeg's libraries alike: their frame-threaded decoders and reference-counted
// buffers hand frames between their threads and ours through atomics the sanitizer cannot see, so a
// buffer freed on our decoding thread looks like a race with the codec thread that filled it.
//
// ZeroMQ, likewise not instrumented, hands messages between the caller's thread and its I/O threads
// (named "ZMQbg/...") through lock-free queues; the sanitizer sees only the two sides' plain memory
// accesses.
const char *__tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         "race:libgallium\n"
         "mutex:swrast_dri.so\n"
         "race:libzmq.so\n"
         "called_from_lib:libzmq.so\n"
         "thread:ZMQbg\n"
         "race:libavutil.so\n"
         "race:libavcodec.so\n"
         "race:libavformat.so\n";
}

}  // extern "C"
