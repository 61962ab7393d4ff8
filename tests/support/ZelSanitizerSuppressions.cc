// Sanitizer suppressions compiled into every test program, so that they hold however the program is
// started (through CTest, by hand, under a debugger). The sanitizer runtimes look these functions up
// at start; in a build without sanitizers nothing calls them.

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
const char *__tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         "race:libgallium\n"
         "mutex:swrast_dri.so\n"
         "race:libavutil.so\n"
         "race:libavcodec.so\n"
         "race:libavformat.so\n";
}

}  // extern "C"
