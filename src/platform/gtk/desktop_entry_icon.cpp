#include "platform/gtk/desktop_entry_icon.h"

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/atomic_write.h"
#include "common/file_read.h"
#include "platform/gtk/gobject_ptr.h"

namespace quor::gtk {
namespace fs = std::filesystem;
namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
// Marks a copy as the host's own, so that it is the only per-user entry the host ever replaces
// or removes.
constexpr const char* kMadeByHost = "X-Quor-Icon-Copy";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Keeps the file's comments and translations, so the copy carries every key of the original.
KeyFile loadEntry(const fs::path& path) {
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr) ||
        !g_key_file_has_group(file.get(), kGroup))
        return nullptr;
    return file;
}

// The entry the desktop would show without a per-user one: the first in the system's data
// folders ($XDG_DATA_DIRS), as the desktop entry specification orders them.
std::optional<fs::path> installedEntry(const std::string& fileName) {
    for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        const fs::path path = fs::path(*dir) / "applications" / fileName;
        std::error_code error;
        if (fs::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

std::string stringKey(GKeyFile* file, const char* key) {
    char* value = g_key_file_get_string(file, kGroup, key, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// TryExec hides the copy once the program is gone (GIO and GNOME Shell skip an entry whose
// TryExec is not there), so uninstalling leaves no entry behind that shows or starts nothing.
// The installed entry's own TryExec stays; otherwise the program its Exec runs, by its full
// path. Nothing when that program cannot be found.
std::optional<std::string> tryExecFor(GKeyFile* entry) {
    const std::string own = stringKey(entry, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
    if (!own.empty()) return own;
    const std::string exec = stringKey(entry, G_KEY_FILE_DESKTOP_KEY_EXEC);
    int argc = 0;
    char** argv = nullptr;
    if (exec.empty() || !g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    char* found = argc > 0 ? g_find_program_in_path(argv[0]) : nullptr;
    g_strfreev(argv);
    if (!found) return std::nullopt;
    std::string path = found;
    g_free(found);
    return path;
}

// Nothing is reported: a copy that cannot be written leaves the desktop showing the installed
// icon, as before, and the window's own icon is set all the same.
void showIconInDesktopEntry(const std::string& applicationId, const std::string& iconName) {
    const std::string fileName = applicationId + ".desktop";
    const fs::path folder = fs::path(g_get_user_data_dir()) / "applications";
    const fs::path copy = folder / fileName;

    std::error_code error;
    const bool copyExists = fs::exists(copy, error) || fs::is_symlink(copy, error);
    if (copyExists) {
        KeyFile existing = loadEntry(copy);
        if (!existing || !g_key_file_has_key(existing.get(), kGroup, kMadeByHost, nullptr)) return;
    }
    const auto dropCopy = [&] {
        if (copyExists) fs::remove(copy, error);
    };

    const auto installedPath = installedEntry(fileName);
    KeyFile entry = installedPath ? loadEntry(*installedPath) : nullptr;
    if (!entry || stringKey(entry.get(), G_KEY_FILE_DESKTOP_KEY_ICON) == iconName) return dropCopy();
    const auto tryExec = tryExecFor(entry.get());
    if (!tryExec) return dropCopy();

    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, iconName.c_str());
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, tryExec->c_str());
    g_key_file_set_boolean(entry.get(), kGroup, kMadeByHost, TRUE);
    g_key_file_set_comment(entry.get(), nullptr, nullptr,
                           (" Made by Quor from " + installedPath->string() +
                            ",\n to show the icon chosen in Quor. Quor removes it when the installed icon is\n"
                            " chosen again, and never changes an entry here that it did not make.")
                               .c_str(),
                           nullptr);
    gsize length = 0;
    char* data = g_key_file_to_data(entry.get(), &length, nullptr);
    const std::string text(data, length);
    g_free(data);

    if (copyExists && readWholeFile(copy) == text) return;
    fs::create_directories(folder, error);
    atomicWrite(copy, text);
}

}  // namespace

void showIconInDesktopEntrySoon(const std::string& applicationId, const std::string& iconName) {
    struct Request {
        std::string applicationId, iconName;
    };
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            const auto* request = static_cast<Request*>(data);
            showIconInDesktopEntry(request->applicationId, request->iconName);
            return G_SOURCE_REMOVE;
        },
        new Request{applicationId, iconName}, [](gpointer data) { delete static_cast<Request*>(data); });
}

}  // namespace quor::gtk
