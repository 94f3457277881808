// The bundle media source: a GStreamer source element for the app scheme, loaded by WebKit's web
// processes from the folder the UI process puts on GST_PLUGIN_PATH. WebKit hands GStreamer the
// address of an <audio> or <video> as it stands; this element asks the UI process for the file
// (the UI process finds it exactly as the scheme handler does) and gets an open descriptor back,
// then reads it at whatever offsets the demuxer asks for, as GStreamer's own file source does.
// The web process itself never needs to see the bundle's folder.
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "media_file_request.h"
#include "media_socket.h"

namespace {

// GObject allocates this struct and hands it round as its parent type, so parent has to stay the
// first member for the cast in self() to hold.
struct BundleMediaSource {
    GstBaseSrc parent;
    // Owned copy; null until setUri accepts an address, and kept across stop so the element can
    // start again.
    gchar* uri;
    // Owned; -1 whenever no file is open, which stop, finalize and getSize test for.
    int fd;
    // Measured once in start, and meaningful only while fd is open.
    guint64 size;
};

struct BundleMediaSourceClass {
    GstBaseSrcClass parent;
};

void initUriHandler(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(BundleMediaSource, bundle_media_source, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, initUriHandler))

BundleMediaSource* self(gpointer object) { return reinterpret_cast<BundleMediaSource*>(object); }

GstStaticPadTemplate sourceTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Runs before any reading. A missing address, a refused request and anything but a regular file
// end in the same NOT_FOUND error.
gboolean start(GstBaseSrc* base) {
    auto* source = self(base);
    const char* socketPath = g_getenv(quor::media_socket::kSocketVariable);
    const int fd = source->uri ? quor::media_socket::requestMediaFile(socketPath, source->uri) : -1;
    struct stat status{};
    // fill reads at arbitrary offsets and getSize reports a fixed length, which a pipe or a
    // directory could not support.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("No such file in the app's bundle"),
                          ("%s", source->uri ? source->uri : "(no address)"));
        return FALSE;
    }
    // Ownership passes to the element only here; the failure path closes its local descriptor and
    // leaves the field at -1, so nothing is closed twice.
    source->fd = fd;
    source->size = static_cast<guint64>(status.st_size);
    return TRUE;
}

gboolean stop(GstBaseSrc* base) {
    auto* source = self(base);
    if (source->fd >= 0) ::close(source->fd);
    // Without this reset finalize would close the same number again, by then perhaps another
    // file's.
    source->fd = -1;
    return TRUE;
}

gboolean getSize(GstBaseSrc* base, guint64* size) {
    auto* source = self(base);
    if (source->fd < 0) return FALSE;
    *size = source->size;
    return TRUE;
}

gboolean isSeekable(GstBaseSrc*) { return TRUE; }

// Reads until length is met or the file ends. With a 10000-byte file, offset 8192 and length 4096,
// the first pread gives 1808 bytes and the next 0, so the buffer shrinks to 1808 and its end
// offset is 10000. A call at offset 10000 fills nothing and returns EOS.
GstFlowReturn fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
    auto* source = self(base);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
    gsize filled = 0;
    while (filled < length) {
        // The position travels with each call, so a seek leaves no state here to update, and a
        // short read continues where it stopped.
        const ssize_t n = ::pread(source->fd, map.data + filled, length - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            gst_buffer_unmap(buffer, &map);
            GST_ELEMENT_ERROR(base, RESOURCE, READ, (nullptr), ("%s", std::strerror(errno)));
            return GST_FLOW_ERROR;
        }
        if (n == 0) break;
        filled += static_cast<gsize>(n);
    }
    gst_buffer_unmap(buffer, &map);
    if (filled == 0) return GST_FLOW_EOS;
    // Cuts off the tail that was never written, which would otherwise go downstream as media data.
    gst_buffer_resize(buffer, 0, static_cast<gssize>(filled));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + filled;
    return GST_FLOW_OK;
}

// Closes the descriptor if stop has not, and chains to the parent last, since the parent's
// finalize ends the object's life.
void finalize(GObject* object) {
    auto* source = self(object);
    if (source->fd >= 0) ::close(source->fd);
    g_free(source->uri);
    G_OBJECT_CLASS(bundle_media_source_parent_class)->finalize(object);
}

void bundle_media_source_init(BundleMediaSource* source) {
    source->uri = nullptr;
    // Instance memory starts zeroed, and 0 is a valid descriptor, so "none" has to be set
    // explicitly.
    source->fd = -1;
    source->size = 0;
}

void bundle_media_source_class_init(BundleMediaSourceClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sourceTemplate);
    gst_element_class_set_static_metadata(element, "Quor bundle media source", "Source/File",
                                          "Reads audio and video of the app's bundle, opened by the UI process",
                                          "Plotloom");
    auto* base = GST_BASE_SRC_CLASS(klass);
    base->start = start;
    base->stop = stop;
    base->get_size = getSize;
    base->is_seekable = isSeekable;
    base->fill = fill;
}

GstURIType uriType(GType) { return GST_URI_SRC; }

// GStreamer reads the list up to the null and does not free it, hence the static array.
const gchar* const* uriProtocols(GType) {
    static const gchar* const protocols[] = {quor::media_socket::kScheme, nullptr};
    return protocols;
}

gchar* getUri(GstURIHandler* handler) { return g_strdup(self(handler)->uri); }

// Accepts an address only in NULL or READY, before start has used it to open a file. A refused
// call leaves the former address in place.
gboolean setUri(GstURIHandler* handler, const gchar* uri, GError** error) {
    auto* source = self(handler);
    GstState state;
    GST_OBJECT_LOCK(source);
    state = GST_STATE(source);
    GST_OBJECT_UNLOCK(source);
    if (state != GST_STATE_NULL && state != GST_STATE_READY) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "The address cannot change while playing");
        return FALSE;
    }
    const std::string_view scheme = quor::media_socket::kScheme;
    // The 3 counts "://": a three-letter scheme would compare the first six characters. A shorter
    // address yields a shorter piece and fails to match.
    if (!uri || std::string_view(uri).substr(0, scheme.size() + 3) != std::string(scheme) + "://") {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "Not an address of the app's bundle");
        return FALSE;
    }
    g_free(source->uri);
    source->uri = g_strdup(uri);
    return TRUE;
}

void initUriHandler(gpointer iface, gpointer) {
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = uriType;
    handler->get_protocols = uriProtocols;
    handler->get_uri = getUri;
    handler->set_uri = setUri;
}

// The rank lets GStreamer choose this element by itself when it looks for a source that handles
// the scheme.
gboolean initPlugin(GstPlugin* plugin) {
    return gst_element_register(plugin, "quorbundlesrc", GST_RANK_PRIMARY, bundle_media_source_get_type());
}

}  // namespace

// GStreamer finds the plugin's description by the file's name, libgstquorbundle.so.
#define PACKAGE "quor"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorbundle, "The app bundle's media for Quor's web views",
                  initPlugin, "1.0", "Proprietary", "quor", "https://plotloom.app")
