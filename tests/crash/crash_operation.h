// One writer whose file operations the crash-state explorer records: how its folder is made
// ready (not traced), the operation itself (traced, with its marks), and what a new host
// sees when it starts over whatever a power cut left (its own recovery, then its answer).
#pragma once

#include <filesystem>
#include <vector>

#include "crash_marks.h"

namespace quor::crash {

namespace fs = std::filesystem;

struct CrashOperation {
    const char* name;
    const char* what;
    void (*setUp)(const fs::path& root);
    void (*run)(const fs::path& root, CrashMarks& marks);
    // The system's own recovery on root, then what it reports: printed as one line of JSON.
    Json (*recover)(const fs::path& root);
};

std::vector<CrashOperation> storeOperations();
std::vector<CrashOperation> projectOperations();
std::vector<CrashOperation> libraryOperations();
std::vector<CrashOperation> bundleOperations();

// Writes a file plainly, with its folders: set-up only.
void writeSetUpFile(const fs::path& path, const std::string& content);

}  // namespace quor::crash
