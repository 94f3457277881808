// Reminders become desktop notifications; window.print() opens the print dialog.
#include <gtest/gtest.h>

#include <thread>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

TEST(ShellServices, NotifyReachesTheNotificationService) {
    Quor quor;
    // Watch the session bus for what the host asks of the notification service.
    const auto watched = quor.home / "bus.log";
    pid_t monitor = startLogged({"dbus-monitor", "--address", quor.busAddress(),
                                 "interface='org.freedesktop.Notifications'"},
                                watched);
    std::this_thread::sleep_for(500ms);
    quor.start({"--bundle", (kBundles / "notify").string()});
    ASSERT_TRUE(quor.waitForTitle("sent", 60s)) << quor.log();
    EXPECT_TRUE(waitFor([&] { return readFile(watched).value_or("").find("Rewrite the ending") != std::string::npos; }, 10s))
        << readFile(watched).value_or("");
    auto bus = readFile(watched).value_or("");
    EXPECT_NE(bus.find("member=Notify"), std::string::npos);
    EXPECT_NE(bus.find("\"Scene 12\""), std::string::npos);
    EXPECT_EQ(bus.find("Silent"), std::string::npos);  // an empty body shows nothing
    stopProcess(monitor);
}

TEST(ShellServices, PrintOpensThePrintDialog) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "print").string()});
    ASSERT_TRUE(quor.waitForTitle("printing", 60s)) << quor.log();
    EXPECT_TRUE(waitFor([&] {
        return windowTitledExists("Print");
    }, 20s)) << quor.log();
}

}  // namespace
}  // namespace quor::backend
