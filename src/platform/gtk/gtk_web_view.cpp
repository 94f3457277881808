#include "platform/gtk/gtk_web_view.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <jsc/jsc.h>

#include <cmath>
#include <cstdint>

#include "common/page_json.h"
#include "platform/gtk/gtk_media_file_service.h"
#include "platform/gtk/main_loop.h"

namespace quor::gtk {
namespace {

constexpr const char* kAppScheme = "corvane";

// The text of a JavaScript string in UTF-8, or nothing when it holds a UTF-16 surrogate
// without its partner. The C API's own conversion to UTF-8 cuts such a string short or
// replaces the surrogate, and neither can be told apart afterwards; its JSON text writes a
// lone surrogate as an escape. (A test run in the page's engine, a regular expression, would
// also tell, but would load the engine's parser and compilers into this process, which
// otherwise only reads values: 1.7 MiB more of its code in memory.)
std::optional<std::string> textOf(JSCValue* string) {
    gchar* json = jsc_value_to_json(string, 0);
    if (!json) return std::nullopt;
    auto text = textFromPageJsonString(json);
    g_free(json);
    return text;
}

// A message body read value by value, by type, as the page posted it. JSON text would lose
// the difference between a string and an object with toJSON (a Date), and one lone surrogate
// would make the whole text unreadable. A string with a lone surrogate becomes a value that
// is not text (binary), so the command that needs it answers "bad_args" and nothing is
// stored altered; undefined properties are left out, as the page's own JSON would.
std::optional<Json> fromJsc(JSCValue* value, int depth = 0) {
    constexpr int kMaxDepth = 64;  // also ends cycles
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return Json(nullptr);
    if (jsc_value_is_boolean(value)) return Json(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        const double d = jsc_value_to_double(value);
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0)
            return Json(static_cast<std::int64_t>(d));
        return Json(d);
    }
    if (jsc_value_is_string(value)) {
        auto text = textOf(value);
        if (!text) return Json::binary({});
        return Json(std::move(*text));
    }
    if (jsc_value_is_function(value) || !jsc_value_is_object(value)) return Json(nullptr);
    if (depth >= kMaxDepth) return std::nullopt;

    if (jsc_value_is_array(value)) {
        Json list = Json::array();
        JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
        const double length = jsc_value_to_double(lengthValue);
        g_object_unref(lengthValue);
        for (guint i = 0; i < length && i < (1u << 24); ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(value, i);
            auto element = fromJsc(item, depth + 1);
            g_object_unref(item);
            if (!element) return std::nullopt;
            list.push_back(std::move(*element));
        }
        return list;
    }
    Json object = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
        JSCValue* property = jsc_value_object_get_property(value, *name);
        const bool skip = jsc_value_is_undefined(property) || jsc_value_is_function(property);
        auto member = skip ? std::optional<Json>() : fromJsc(property, depth + 1);
        g_object_unref(property);
        if (skip) continue;
        if (!member) {
            g_strfreev(names);
            return std::nullopt;
        }
        object[*name] = std::move(*member);
    }
    g_strfreev(names);
    return object;
}

std::optional<Json> toJson(JSCValue* value) { return fromJsc(value); }

bool isMainThread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

struct GtkWebView::Handler {
    GtkWebView* owner;
    std::string name;
    MessageHandler oneWay;
    ReplyMessageHandler withReply;
};

namespace {

GObjectPtr<WebKitNetworkSession> persistentNetworkSession(const WebViewFolders& folders) {
    return GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(folders.websiteData.c_str(), folders.cache.c_str()));
}

}  // namespace

GObjectPtr<WebKitNetworkSession> startPersistentNetworkSession(const WebViewFolders& folders) {
    auto session = persistentNetworkSession(folders);
    // WebKit has no call that only starts the process; any request to it does, and asking
    // for a local name costs nothing.
    webkit_network_session_prefetch_dns(session.get(), "localhost");
    return session;
}

GtkWebView::GtkWebView(WebViewConfiguration configuration, const WebViewFolders& folders,
                       GObjectPtr<WebKitNetworkSession> persistentSession)
    : configuration_(std::move(configuration)) {
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    // The media players read the bundle's files through our GStreamer plugin and socket,
    // which the web process's sandbox must show; only possible before its first process.
    for (const auto& [folder, writable] : webProcessMediaFolders())
        webkit_web_context_add_path_to_sandbox(context_.get(), folder.c_str(), !writable);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    for (auto& [scheme, handler] : configuration_.schemeHandlers) {
        webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), onSchemeRequest,
                                               &handler, nullptr);
        // A secure, CORS-enabled origin: module scripts, fetch() of the app's own files and
        // storage APIs all need it.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    if (configuration_.persistentWebsiteData)
        session_ = persistentSession ? std::move(persistentSession) : persistentNetworkSession(folders);
    else
        session_ = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());

    contentManager_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& script : configuration_.userScripts) addUserScript(script);

    for (auto& [name, fn] : configuration_.messageHandlers)
        handlers_.push_back(std::make_unique<Handler>(Handler{this, name, fn, nullptr}));
    for (auto& [name, fn] : configuration_.replyHandlers)
        handlers_.push_back(std::make_unique<Handler>(Handler{this, name, nullptr, fn}));
    for (auto& handler : handlers_) {
        if (handler->oneWay) {
            webkit_user_content_manager_register_script_message_handler(
                contentManager_.get(), handler->name.c_str(), nullptr);
            g_signal_connect(contentManager_.get(),
                             ("script-message-received::" + handler->name).c_str(),
                             G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, Handler* h) {
                                 if (!h->owner->messageComesFromApp()) return;
                                 auto body = toJson(value);
                                 if (!body) return;
                                 h->oneWay(ScriptMessage{h->name, std::move(*body)});
                             }),
                             handler.get());
        } else {
            webkit_user_content_manager_register_script_message_handler_with_reply(
                contentManager_.get(), handler->name.c_str(), nullptr);
            g_signal_connect(
                contentManager_.get(), ("script-message-with-reply-received::" + handler->name).c_str(),
                G_CALLBACK((+[](WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, Handler* h) -> gboolean {
                    auto body = toJson(value);
                    if (!h->owner->messageComesFromApp()) body = std::nullopt;
                    // Keep the reply and a script context to build the answer in until the
                    // bridge answers, possibly much later and from another thread.
                    webkit_script_message_reply_ref(reply);
                    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
                    auto settle = std::make_shared<std::function<void(const Json&)>>(
                        [reply, context](const Json& answer) {
                            // A path's escaped bytes reach the page as lone surrogates.
                            std::string text = pageJsonText(answer);
                            JSCValue* js = jsc_value_new_from_json(context, text.c_str());
                            webkit_script_message_reply_return_value(reply, js);
                            g_object_unref(js);
                            webkit_script_message_reply_unref(reply);
                            g_object_unref(context);
                        });
                    auto once = std::make_shared<bool>(false);
                    ReplyFunction replyFn = [settle, once](const Json& answer) {
                        // On the main thread the answer is used where it is: a copy of a big
                        // one (a scan of the whole store) is time the window cannot draw.
                        if (isMainThread()) {
                            if (*once) return;
                            *once = true;
                            return (*settle)(answer);
                        }
                        postToMainLoop([settle, once, answer] {
                            if (*once) return;
                            *once = true;
                            (*settle)(answer);
                        });
                    };
                    // A message from a page that is not the app's own is answered like any
                    // malformed one, so the page's promise still settles.
                    h->withReply(ScriptMessage{h->name, body ? std::move(*body) : Json("invalid")},
                                 replyFn);
                    return TRUE;
                })),
                handler.get());
        }
    }

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, g_getenv("QUOR_DEVTOOLS") != nullptr);
    // Scripts read the clipboard only through a paste the user makes (the Edit menu, Ctrl+V,
    // the context menu): with access on, any frame's execCommand('paste') on a timer would read
    // whatever another program copied. navigator.clipboard's reads ask for a permission nobody
    // grants (no permission-request handler: WebKit denies).
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "network-session", session_.get(), "user-content-manager",
                                         contentManager_.get(), "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);
    // A page is drawn on white unless it asks for a dark canvas itself (color-scheme), as on the
    // other platform, also while the window's own chrome is dark: with the dark GTK theme the
    // web view would otherwise lay a page that sets no background of its own on the theme's
    // dark grey, under its default black text.
    const GdkRGBA white{1, 1, 1, 1};
    webkit_web_view_set_background_color(view_, &white);
    connectSignals();
}

void GtkWebView::openInspector() {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

GtkWebView::~GtkWebView() {
    *alive_ = false;
    cancelLoadTimeout();
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_unref(view_);
    }
    if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
    for (auto& handler : handlers_)
        g_signal_handlers_disconnect_by_data(contentManager_.get(), handler.get());
    g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
}

void GtkWebView::connectSignals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    connectDialogSignals();
    connectContextMenu();
    watchDownloadLinks();
    followDesktopTextScale();
#if !GTK_CHECK_VERSION(4, 14, 0)
    // GTK 4.14 and newer embed the page's tree in the window's themselves.
    accessibilityBridge_ = std::make_unique<PageAccessibilityBridge>();
#endif
}

// WebKitGTK does not say which frame posted a message. Subframes can only hold the app's own
// pages, about:blank, data: and blob: documents (web links never load inside the window), so
// the check that remains is that the main frame shows the app.
bool GtkWebView::messageComesFromApp() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return false;
    return g_str_has_prefix(uri, "corvane:");
}

void GtkWebView::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto& handler = *static_cast<SchemeHandler*>(data);
    SchemeReply reply = handler(webkit_uri_scheme_request_get_uri(request));
    if (!reply.ok) {
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR,
                                            WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                            "The file does not exist.");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = nullptr;
    if (reply.file) {
        // WebKit reads the stream a piece at a time as the page takes the file in. A copy of
        // the descriptor, so the stream owns what it closes; the file is read from its start.
        const int fd = ::fcntl(reply.file->descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            if (fd >= 0) ::close(fd);
            GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                                "The file does not exist.");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        stream = g_unix_input_stream_new(fd, TRUE);
    } else {
        auto* body = new std::string(std::move(reply.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, reply.expectedLength);
    g_object_unref(stream);
    std::string type = reply.mimeType;
    if (!reply.textEncoding.empty()) type += "; charset=" + reply.textEncoding;
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (!self->delegate_) return FALSE;
    NavigationPolicy policy = NavigationPolicy::Allow;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        policy = self->delegate_->decidePolicyForResponse(
            webkit_response_policy_decision_is_mime_type_supported(response));
    } else {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            self->delegate_->requestedNewWindow(uri ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        NavigationAction nav;
        nav.url = uri ? uri : "";
        policy = self->delegate_->decidePolicyForNavigation(nav);
    }
    switch (policy) {
        case NavigationPolicy::Cancel: webkit_policy_decision_ignore(decision); break;
        case NavigationPolicy::Allow: webkit_policy_decision_use(decision); break;
        case NavigationPolicy::Download: webkit_policy_decision_download(decision); break;
    }
    return TRUE;
}

void GtkWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) self->cancelLoadTimeout();
    if (event == WEBKIT_LOAD_FINISHED && self->accessibilityBridge_) self->accessibilityBridge_->pageLoaded();
    if (event == WEBKIT_LOAD_FINISHED && self->delegate_) self->delegate_->navigationFinished();
}

GtkWidget* GtkWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (self->delegate_) self->delegate_->requestedNewWindow(uri ? uri : "");
    return nullptr;  // never a second window
}

void GtkWebView::cancelLoadTimeout() {
    if (loadTimeout_) g_source_remove(loadTimeout_);
    loadTimeout_ = 0;
}

void GtkWebView::load(const std::string& url, double timeoutSeconds) {
    cancelLoadTimeout();
    webkit_web_view_load_uri(view_, url.c_str());
    // WebKitGTK has no per-request time-out: a load that has not committed in time is stopped.
    loadTimeout_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(timeoutSeconds * 1000),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkWebView*>(data);
            self->loadTimeout_ = 0;
            webkit_web_view_stop_loading(self->view_);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

std::string GtkWebView::currentUrl() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void GtkWebView::evaluateScript(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::callAsyncScript(const std::string& functionBody,
                                 std::function<void(bool)> completion) {
    struct Call {
        std::function<void(bool)> completion;
        std::weak_ptr<bool> alive;
    };
    auto* call = new Call{std::move(completion), alive_};
    webkit_web_view_call_async_javascript_function(
        view_, functionBody.c_str(), static_cast<gssize>(functionBody.size()), nullptr, nullptr,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool ok = value != nullptr;
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (call->alive.lock()) call->completion(ok);
        },
        call);
}

void GtkWebView::removeAllUserScripts() {
    webkit_user_content_manager_remove_all_scripts(contentManager_.get());
    addDownloadLinkScript();  // the host's own, not one of the page's scripts
}

void GtkWebView::addScriptInWorld(const char* source, const char* world) {
    WebKitUserScript* script =
        webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), script);
    webkit_user_script_unref(script);
}

void GtkWebView::addUserScript(const UserScript& script) {
    WebKitUserScript* user = webkit_user_script_new(
        script.source.c_str(),
        script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                               : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), user);
    webkit_user_script_unref(user);
}

void GtkWebView::clearCaches(std::function<void()> completion) {
    auto* manager = webkit_network_session_get_website_data_manager(session_.get());
    struct Call {
        std::function<void()> completion;
        std::weak_ptr<bool> alive;
    };
    auto* call = new Call{std::move(completion), alive_};
    webkit_website_data_manager_clear(
        manager, WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE),
        0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            if (call->alive.lock()) call->completion();
        },
        call);
}

void GtkWebView::print(const PrintSettings& settings) {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_top_margin(setup, settings.topMargin, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(setup, settings.bottomMargin, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(setup, settings.leftMargin, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(setup, settings.rightMargin, GTK_UNIT_POINTS);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
    // The dialog returns once it is closed; a job that was started keeps the operation until
    // it has finished.
    auto response = webkit_print_operation_run_dialog(operation, root ? GTK_WINDOW(root) : nullptr);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT)
        g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                             g_object_unref(op);
                         }),
                         nullptr);
    else
        g_object_unref(operation);
}

}  // namespace quor::gtk
