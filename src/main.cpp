// quor: Plotloom's desktop host. Builds the GTK backend, hands it to the application delegate
// and runs until the user quits.
#include <memory>

#include "app/app_delegate.h"
#include "platform/gtk/gtk_desktop.h"

int main(int argc, char** argv) {
    quor::gtk::GtkDesktop desktop(argc, argv);
    auto delegate = std::make_shared<quor::AppDelegate>(desktop);
    return desktop.run(*delegate);
}
