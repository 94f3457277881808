#include "bundle/discarded_folder.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

namespace quor {
namespace fs = std::filesystem;
namespace {

// ".discarded-<pid>-<n>-<old name>": a leading dot and letters, which no build number has.
constexpr std::string_view kPrefix = ".discarded-";

std::atomic<int> underWay{0};

std::string ownPrefix() { return std::string(kPrefix) + std::to_string(::getpid()) + "-"; }

}  // namespace

bool isDiscardedName(std::string_view name) { return name.starts_with(kPrefix); }

int discardsUnderWay() { return underWay.load(); }

bool isDiscardedLeftover(std::string_view name) {
    return isDiscardedName(name) && !name.starts_with(ownPrefix());
}

void discardFolder(const fs::path& folder) {
    static std::atomic<unsigned> counter{0};
    const fs::path aside =
        folder.parent_path() / (ownPrefix() + std::to_string(counter++) + "-" + folder.filename().string());
    std::error_code ec;
    fs::rename(folder, aside, ec);
    if (ec) {
        fs::remove_all(folder, ec);
        return;
    }
    // Detached: a quit does not wait for it. Whatever is left then is a leftover for the next
    // prune, by this process's successor or any other.
    ++underWay;
    try {
        std::thread([aside] {
            std::error_code ignored;
            fs::remove_all(aside, ignored);
            --underWay;
        }).detach();
    } catch (const std::system_error&) {
        fs::remove_all(aside, ec);
        --underWay;
    }
}

}  // namespace quor
