// The renderer GTK draws the window with where the display's OpenGL is rasterised by the CPU,
// as on the tests' Xvfb (Mesa's llvmpipe, there is no GPU behind it): the cairo renderer, unless
// the user named one. Real GTK in this process, on its own connections to the display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "backend/harness.h"
#include "platform/gtk/software_rendering.h"

namespace quor::backend {
namespace {

class SoftwareRendering : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("DISPLAY", testDisplay().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GTK_A11Y", "none", 1);
        gtk_init();
    }

    void TearDown() override { ::unsetenv("GSK_RENDERER"); }

    // A connection of its own: the renderer named on a display stays with it.
    GdkDisplay* openDisplay() {
        GdkDisplay* display = gdk_display_open(testDisplay().c_str());
        EXPECT_NE(display, nullptr);
        return display;
    }

    // The renderer of a window shown on display, once GTK has realized it.
    std::string rendererOfWindowOn(GdkDisplay* display) {
        GtkWidget* window = gtk_window_new();
        gtk_window_set_display(GTK_WINDOW(window), display);
        gtk_window_present(GTK_WINDOW(window));
        waitFor([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {}
            return gtk_native_get_renderer(GTK_NATIVE(window)) != nullptr;
        }, std::chrono::seconds(10));
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        std::string name = renderer ? G_OBJECT_TYPE_NAME(renderer) : "none";
        gtk_window_destroy(GTK_WINDOW(window));
        return name;
    }
};

TEST_F(SoftwareRendering, TheWindowIsDrawnWithCairoWhereOpenGlIsSoftware) {
    GdkDisplay* display = openDisplay();
    ASSERT_TRUE(quor::gtk::openGlIsSoftware(display)) << "the test display's OpenGL is llvmpipe";
    quor::gtk::preferCairoWhereOpenGlIsSoftware(display);
    EXPECT_EQ(rendererOfWindowOn(display), "GskCairoRenderer");
    // A display left alone keeps GTK's own choice, its GL renderer.
    EXPECT_EQ(rendererOfWindowOn(openDisplay()), "GskGLRenderer");
}

TEST_F(SoftwareRendering, ARendererTheUserNamedIsLeftAlone) {
    ::setenv("GSK_RENDERER", "gl", 1);
    GdkDisplay* display = openDisplay();
    quor::gtk::preferCairoWhereOpenGlIsSoftware(display);
    EXPECT_EQ(g_object_get_data(G_OBJECT(display), "gsk-renderer"), nullptr);
}

}  // namespace
}  // namespace quor::backend
