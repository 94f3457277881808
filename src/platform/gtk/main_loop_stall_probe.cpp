#include "platform/gtk/main_loop_stall_probe.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace quor::gtk {
namespace {

struct Stretch {
    std::int64_t startNs;  // wall clock
    std::int64_t microseconds;
};

GPollFunc realPoll = nullptr;
std::string probeFile;
std::int64_t busySinceNs = -1;  // when the last poll returned
std::vector<Stretch> unwritten;

// Wall-clock time, so a page's Date.now() can say which of its steps a stretch fell in.
std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Appends what was recorded. Runs between polls like any other task, but only when there is
// something to write, and rarely: its own stretch is counted like everything else's.
void writeOut() {
    if (unwritten.empty()) return;
    if (FILE* out = std::fopen(probeFile.c_str(), "a")) {
        for (const auto& s : unwritten)
            std::fprintf(out, "%lld %lld\n", static_cast<long long>(s.startNs / 1000), static_cast<long long>(s.microseconds));
        std::fclose(out);
    }
    unwritten.clear();
}

gint probedPoll(GPollFD* fds, guint count, gint timeout) {
    const std::int64_t now = nowNs();
    if (busySinceNs >= 0 && now - busySinceNs >= 1'000'000)
        unwritten.push_back({busySinceNs, (now - busySinceNs) / 1000});
    const gint ready = realPoll(fds, count, timeout);
    busySinceNs = nowNs();
    return ready;
}

}  // namespace

void installMainLoopStallProbeFromEnvironment() {
    const char* file = std::getenv("QUOR_MAIN_LOOP_PROBE");
    if (!file || !*file || realPoll) return;
    probeFile = file;
    GMainContext* context = g_main_context_default();
    realPoll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, probedPoll);
    g_timeout_add_seconds(1, +[](gpointer) -> gboolean {
        writeOut();
        return G_SOURCE_CONTINUE;
    }, nullptr);
    std::atexit(writeOut);
}

}  // namespace quor::gtk
