/*
 * Serves a single desktop setting, the color scheme, over D-Bus. Reads are answered from a stored
 * number that the constructor sets and setColorScheme replaces, and each replacement is also
 * announced by a signal.
 */
#include "backend/settings_portal.h"

namespace quor::backend {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

}  // namespace

FakeSettingsPortal::FakeSettingsPortal(const std::string& busAddress, unsigned colorScheme)
    : colorScheme_(colorScheme) {
    // The handler reads colorScheme_, so that is initialised before the service exists.
    service_ = std::make_unique<BusService>(
        busAddress, "org.freedesktop.portal.Desktop", kIntrospection,
        std::vector<BusService::Object>{{kPath, kInterface}},
        [this](const std::string& method, GVariant* parameters) -> GVariant* {
            const char *space = nullptr, *key = nullptr;
            if (method == "ReadOne") g_variant_get(parameters, "(&s&s)", &space, &key);
            // Both pointers stay null unless ReadOne filled them, so testing space first keeps
            // std::string from being built from null.
            if (space && std::string(space) == "org.freedesktop.appearance" && std::string(key) == "color-scheme")
                return g_variant_new("(v)", g_variant_new_uint32(colorScheme_));
            return g_variant_new("(v)", g_variant_new_string(""));
        });
}

void FakeSettingsPortal::setColorScheme(unsigned colorScheme) {
    // Stored before the signal goes out, so a client that reads the setting on hearing it gets the
    // new value.
    colorScheme_ = colorScheme;
    service_->emitSignal(kPath, kInterface, "SettingChanged",
                         g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                       g_variant_new_uint32(colorScheme)));
}

}  // namespace quor::backend
