// What one install may still take: bytes per file and in all, the free space it must leave on
// the data file system, and time. A hostile or broken server cannot make an install fill the
// disk the user's own saves need, or keep it (and busy) running for the rest of the session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace quor {

class InstallBudget {
public:
    // folder: where the bundle is staged, whose file system's free space is watched.
    InstallBudget(const InstallLimits& limits, std::filesystem::path folder, double startedAt);

    // A new file begins; its bytes count from zero.
    void startFile() { fileBytes_ = 0; }
    // Counts bytes about to be written for the current file. Nothing when they fit; otherwise
    // why the install must stop.
    std::optional<std::string> take(std::uint64_t bytes, double now);
    // Nothing while there is time left; otherwise why the install must stop.
    std::optional<std::string> overtime(double now) const;
    // Seconds left before the deadline; never less than a millisecond.
    double secondsLeft(double now) const;

private:
    InstallLimits limits_;
    std::filesystem::path folder_;
    double deadline_;
    std::uint64_t fileBytes_ = 0;
    std::uint64_t bundleBytes_ = 0;
};

// Bytes free for an unprivileged writer on the file system holding path; nothing when unknown.
std::optional<std::uint64_t> freeBytesAt(const std::filesystem::path& path);

}  // namespace quor
