/*
 * Keeps running byte totals against a per-file and a whole-bundle limit, and compares the caller's
 * times with a deadline fixed at construction. Refusals come back as text, and an empty optional
 * means go on. Every now must come from the same clock as startedAt.
 */
#include "bundle/install_budget.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace quor {

InstallBudget::InstallBudget(const InstallLimits& limits, std::filesystem::path folder, double startedAt)
    : limits_(limits), folder_(std::move(folder)), deadline_(startedAt + limits.deadlineSeconds) {}

std::optional<std::uint64_t> freeBytesAt(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // Widened first, so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<std::string> InstallBudget::take(std::uint64_t bytes, double now) {
    if (auto late = overtime(now)) return late;
    // Counted before the checks: a refused piece stays in both totals.
    fileBytes_ += bytes;
    bundleBytes_ += bytes;
    if (fileBytes_ > limits_.maxFileBytes)
        return "a file is larger than " + std::to_string(limits_.maxFileBytes) + " bytes";
    if (bundleBytes_ > limits_.maxBundleBytes)
        return "the bundle is larger than " + std::to_string(limits_.maxBundleBytes) + " bytes";
    // Asked before every piece: the user's own saves may have taken space meanwhile, and they
    // come first. Free space that cannot be read counts as none.
    const auto free = freeBytesAt(folder_);
    // The order matters because the subtraction is unsigned: with 10 bytes free and 20 asked for,
    // it would wrap to a huge number and pass the reserve test.
    if (!free || *free < bytes || *free - bytes < limits_.freeSpaceReserveBytes)
        return "less than " + std::to_string(limits_.freeSpaceReserveBytes) + " bytes would stay free";
    return std::nullopt;
}

std::optional<std::string> InstallBudget::overtime(double now) const {
    if (now < deadline_) return std::nullopt;
    return "not finished within " + std::to_string(static_cast<long long>(limits_.deadlineSeconds)) + " seconds";
}

double InstallBudget::secondsLeft(double now) const { return std::max(0.001, deadline_ - now); }

}  // namespace quor
