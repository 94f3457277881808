// The writers the crash-state explorer (scripts/crash-states.sh) traces, run on the fake
// desktop over real files:
//   crash_driver list                 the operations, one per line: name, then what it does
//   crash_driver setup OP ROOT        makes ROOT ready for OP, then flushes everything
//   crash_driver run OP ROOT          the operation itself, marking requests and replies in
//                                     the file named by QUOR_CRASH_MARKS
//   crash_driver recover OP ROOT      for each line read on standard input: a new host's
//                                     recovery on ROOT, then one line of JSON of what it sees
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "crash_operation.h"

namespace quor::crash {

void writeSetUpFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::_Exit(2);
    }
}

namespace {

std::vector<CrashOperation> allOperations() {
    std::vector<CrashOperation> all;
    for (auto group : {storeOperations, projectOperations, libraryOperations, bundleOperations})
        for (auto& op : group()) all.push_back(op);
    return all;
}

int usage() {
    std::cerr << "usage: crash_driver list | (setup|run|recover) OPERATION ROOT\n";
    return 2;
}

}  // namespace
}  // namespace quor::crash

int main(int argc, char** argv) {
    using namespace quor::crash;
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto operations = allOperations();
    if (mode == "list" && argc == 2) {
        for (const auto& op : operations) std::cout << op.name << "\t" << op.what << "\n";
        return 0;
    }
    if (argc != 4) return usage();
    const CrashOperation* op = nullptr;
    for (const auto& candidate : operations)
        if (candidate.name == std::string(argv[2])) op = &candidate;
    if (!op) return usage();
    const fs::path root = argv[3];

    if (mode == "setup") {
        op->setUp(root);
        // What the run starts from is on disk: the states a crash leaves are built on it.
        ::sync();
        return 0;
    }
    if (mode == "run") {
        CrashMarks marks;
        op->run(root, marks);
        return 0;
    }
    if (mode == "recover") {
        // One recovery per request line, so that one process serves every state of a run.
        for (std::string line; std::getline(std::cin, line);)
            std::cout << op->recover(root).dump() << std::endl;
        return 0;
    }
    return usage();
}
