// Typed glue to the GLib main loop: run a std::function on the main thread, now or later.
#pragma once

#include <functional>

#include <glib.h>

namespace quor::gtk {

// Safe from any thread: GLib's default context takes sources from anywhere.
inline void postToMainLoop(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Connects a GObject signal to a lambda that lives as long as the connection.
template <typename Fn>
gulong connectSignal(gpointer instance, const char* signal, Fn* fn, GCallback trampoline) {
    return g_signal_connect_data(
        instance, signal, trampoline, fn,
        [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

}  // namespace quor::gtk
