// A probe on the main thread for benchmarks: with QUOR_MAIN_LOOP_PROBE naming a file, every
// uninterrupted stretch of work on the main loop (from one poll of the loop to the next, so
// every source it dispatched in between) that lasts a millisecond or more is appended to that
// file as a line "<wall-clock microseconds since 1970 at its start> <its microseconds>". A stretch longer
// than a frame (16 ms) is a frame the window could not draw.
#pragma once

namespace quor::gtk {

// Installs the probe on the default main context when the variable is set; once, before the
// main loop runs.
void installMainLoopStallProbeFromEnvironment();

}  // namespace quor::gtk
