// Milliseconds on the wall clock, the clock a page's performance.timeOrigin is on: a bench
// reads it before it starts a program, and the page reports when it ran on the same clock.
#pragma once

#include <chrono>

inline double wallClockMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}
