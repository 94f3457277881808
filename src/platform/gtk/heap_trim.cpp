#include "platform/gtk/heap_trim.h"

#include <malloc.h>

#include "platform/gtk/x11_shm_release.h"

namespace quor::gtk {
namespace {

constexpr guint kTrimDelayMs = 1000;

struct HeapTrim {
    GtkWindow* window = nullptr;
    GdkFrameClock* clock = nullptr;
    guint timer = 0;
};

void onAfterPaint(GdkFrameClock*, HeapTrim* trim) {
    // While frames keep coming each takes the images again at once, so a trim would only
    // add the page faults of refilling them: the trim waits for a second without a frame.
    if (trim->timer) g_source_remove(trim->timer);
    trim->timer = g_timeout_add_full(G_PRIORITY_LOW, kTrimDelayMs, +[](gpointer data) -> gboolean {
        auto* trim = static_cast<HeapTrim*>(data);
        trim->timer = 0;
        releaseX11SharedMemory(trim->window);
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, trim, nullptr);
}

void forget(HeapTrim* trim) {
    if (trim->timer) g_source_remove(trim->timer);
    trim->timer = 0;
    if (trim->clock) {
        g_signal_handlers_disconnect_by_data(trim->clock, trim);
        g_object_unref(trim->clock);
        trim->clock = nullptr;
    }
}

}  // namespace

void trimHeapAfterPainting(GtkWindow* window) {
    auto* trim = new HeapTrim;
    trim->window = window;
    // The frame clock comes with the window's surface, and goes with it.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, HeapTrim* trim) {
                         forget(trim);
                         trim->clock = gtk_widget_get_frame_clock(widget);
                         if (!trim->clock) return;
                         g_object_ref(trim->clock);
                         g_signal_connect(trim->clock, "after-paint", G_CALLBACK(onAfterPaint), trim);
                     }),
                     trim);
    g_signal_connect(window, "unrealize", G_CALLBACK(+[](GtkWidget*, HeapTrim* trim) { forget(trim); }), trim);
    g_object_weak_ref(G_OBJECT(window), +[](gpointer data, GObject*) {
        auto* trim = static_cast<HeapTrim*>(data);
        forget(trim);
        delete trim;
    }, trim);
}

}  // namespace quor::gtk
