// The process entry of a composition executable. The C runtime's start code calls main with the
// arguments and environment from the initial stack and passes its result to exit.

#include "ZelEventLoop.h"
#include "ZelRuntimeMain.h"

int main(int argc, char **argv) {
  zelInit(argc, argv);
  while (!zelIsCurrentCompositionStopped()) ZelEventLoop_processEvent(ZelEventLoop_WaitIndefinitely);
  zelFini();
  return 0;
}
