// Prints the icon the desktop (GIO, which GNOME Shell reads desktop entries with) shows for a
// desktop entry id, from the environment's data folders; "none" when it shows no such entry.
#include <gio/gdesktopappinfo.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    GDesktopAppInfo* info = g_desktop_app_info_new(argv[1]);
    if (!info) {
        std::puts("none");
        return 0;
    }
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
    char* text = icon ? g_icon_to_string(icon) : nullptr;
    std::puts(text ? text : "no icon");
    g_free(text);
    g_object_unref(info);
    return 0;
}
