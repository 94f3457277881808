// quor: Plotloom's desktop host. Builds the GTK backend, hands it to the application delegate
// and runs until the user quits.
//
// The update settings are compiled into this file alone (see quor_add_host in CMakeLists.txt),
// so a test build can make a second program with its own signing key by compiling just this file
// again.
#include <cstdint>
#include <memory>

#include "app/app_delegate.h"
#include "platform/gtk/gtk_desktop.h"

#if !defined(QUOR_UPDATE_SERVER_BASE) || !defined(QUOR_UPDATE_PUBLIC_KEY)
#error "QUOR_UPDATE_SERVER_BASE and QUOR_UPDATE_PUBLIC_KEY must be defined (quor_add_host does)"
#endif

int main(int argc, char** argv) {
    quor::UpdateSettings updates;
    updates.serverBase = QUOR_UPDATE_SERVER_BASE;
    updates.publicKey = QUOR_UPDATE_PUBLIC_KEY;
#if defined(QUOR_UPDATE_MAX_FILE_MB)
    updates.limits.maxFileBytes = std::uint64_t{QUOR_UPDATE_MAX_FILE_MB} << 20;
    updates.limits.maxBundleBytes = std::uint64_t{QUOR_UPDATE_MAX_BUNDLE_MB} << 20;
    updates.limits.freeSpaceReserveBytes = std::uint64_t{QUOR_UPDATE_FREE_SPACE_RESERVE_MB} << 20;
    updates.limits.deadlineSeconds = QUOR_UPDATE_INSTALL_DEADLINE_SECONDS;
#endif
    quor::gtk::GtkDesktop desktop(argc, argv, std::move(updates));
    auto delegate = std::make_shared<quor::AppDelegate>(desktop);
    return desktop.run(*delegate);
}
