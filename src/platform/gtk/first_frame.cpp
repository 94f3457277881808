/*
 * Queues work per window and runs it from an idle callback once the window's frame clock reports a
 * finished paint, or once a timeout gives up on one. Each window asked about gets one heap record,
 * attached to it as object data, which the signal handlers, the timer and the idle callback share
 * by raw pointer. Paint and timeout both end the wait first and then schedule the queue; work
 * asked for later goes straight to the idle step.
 */
#include "platform/gtk/first_frame.h"

#include <vector>

namespace quor::gtk {
namespace {

constexpr const char* kKey = "quor-first-frame";
// Whole-second timers may fire up to a second early (GLib groups their wake-ups), so the wait
// is counted in milliseconds.
constexpr guint kGiveUpMs = 2000;

struct FirstFrame {
    GtkWindow* window = nullptr;
    GdkFrameClock* clock = nullptr;
    bool shown = false;
    guint idle = 0;
    guint giveUp = 0;
    std::vector<std::function<void()>> waiting;
};

// Matching by data removes this record's handlers alone, as the clock may have others. The
// reference taken in watchClock keeps the clock valid until here.
void disconnectClock(FirstFrame* frame) {
    if (!frame->clock) return;
    g_signal_handlers_disconnect_by_data(frame->clock, frame);
    g_object_unref(frame->clock);
    frame->clock = nullptr;
}

void stopWaiting(FirstFrame* frame) {
    frame->shown = true;
    if (frame->giveUp) g_source_remove(frame->giveUp);
    frame->giveUp = 0;
    disconnectClock(frame);
}

void runSoon(FirstFrame* frame) {
    // One pending idle serves the whole queue: three requests before it fires give one callback
    // that runs all three in order.
    if (frame->idle || frame->waiting.empty()) return;
    frame->idle = g_idle_add(+[](gpointer data) -> gboolean {
        auto* frame = static_cast<FirstFrame*>(data);
        // Cleared before the work runs, so that a nested request can schedule a new idle.
        frame->idle = 0;
        // Work may ask for more work; that waits for the next idle moment.
        auto work = std::move(frame->waiting);
        frame->waiting.clear();
        for (auto& run : work) run();
        return G_SOURCE_REMOVE;
    }, frame);
}

void watchClock(FirstFrame* frame) {
    disconnectClock(frame);
    frame->clock = gtk_widget_get_frame_clock(GTK_WIDGET(frame->window));
    if (!frame->clock) return;
    g_object_ref(frame->clock);
    g_signal_connect(frame->clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, FirstFrame* frame) {
                         stopWaiting(frame);
                         runSoon(frame);
                     }),
                     frame);
}

FirstFrame* firstFrameOf(GtkWindow* window) {
    if (auto* frame = static_cast<FirstFrame*>(g_object_get_data(G_OBJECT(window), kKey))) return frame;
    auto* frame = new FirstFrame;
    frame->window = window;
    // A window on screen already has shown its first frame, or shows it before the next idle.
    frame->shown = gtk_widget_get_mapped(GTK_WIDGET(window));
    // The frame clock comes with the window's surface.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, FirstFrame* frame) {
                         if (!frame->shown) watchClock(frame);
                     }),
                     frame);
    // An already realized window won't emit the signal for its present surface.
    if (!frame->shown && gtk_widget_get_realized(GTK_WIDGET(window))) watchClock(frame);
    g_object_set_data_full(G_OBJECT(window), kKey, frame, +[](gpointer data) {
        auto* frame = static_cast<FirstFrame*>(data);
        // Both sources hold the raw pointer, so they must go before the delete.
        if (frame->idle) g_source_remove(frame->idle);
        if (frame->giveUp) g_source_remove(frame->giveUp);
        disconnectClock(frame);
        delete frame;
    });
    return frame;
}

}  // namespace

void afterFirstFrame(GtkWindow* window, std::function<void()> work) {
    FirstFrame* frame = firstFrameOf(window);
    frame->waiting.push_back(std::move(work));
    if (frame->shown) return runSoon(frame);
    // Later work doesn't extend the wait: requests at 0 and 1500 ms both fall due at 2000.
    if (!frame->giveUp)
        frame->giveUp = g_timeout_add(kGiveUpMs, +[](gpointer data) -> gboolean {
            auto* frame = static_cast<FirstFrame*>(data);
            // The return value ends this source, so stopWaiting must find no id to remove.
            frame->giveUp = 0;
            stopWaiting(frame);
            runSoon(frame);
            return G_SOURCE_REMOVE;
        }, frame);
}

bool hasShownFirstFrame(GtkWindow* window) {
    // Creates no record, so a window never passed to afterFirstFrame gives false.
    const auto* frame = static_cast<FirstFrame*>(g_object_get_data(G_OBJECT(window), kKey));
    return frame && frame->shown;
}

}  // namespace quor::gtk
