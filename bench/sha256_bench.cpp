// SHA-256 throughput of the host's routine for a file on 64 MiB, against `openssl dgst -sha256`
// of the same file (OpenSSL's own routine, its reading and process start included). Rounds
// alternate; the median ratio of throughputs is printed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bundle/sha256.h"
#include "median.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A multiple of 8, so the 64-bit words in main fill the file exactly: 67,108,864 bytes from
// 8,388,608 words.
constexpr std::size_t kBytes = 64u << 20;
constexpr int kRounds = 9;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main() {
    // A writable array, since mkdtemp replaces the X's in place.
    char folder[] = "/tmp/quor-sha-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const fs::path file = fs::path(folder) / "data.bin";
    {
        // The fixed seed gives the same bytes on every run.
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> words(kBytes / 8);
        for (auto& w : words) w = random();
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(words.data(), 1, kBytes, f);
        std::fclose(f);
    }
    std::string hostDigest, toolDigest;
    std::vector<double> host, tool;
    for (int round = 0; round < kRounds; ++round) {
        auto runHost = [&] {
            const auto start = Clock::now();
            int fd = ::open(file.c_str(), O_RDONLY);
            // A failed hash becomes an empty string, which cannot equal a 64-character digest from
            // the tool.
            hostDigest = quor::sha256OfOpenFile(fd).value_or("");
            ::close(fd);
            host.push_back(seconds(start));
        };
        auto runTool = [&] {
            const auto start = Clock::now();
            // With -r the digest comes first on the line, so its first 64 characters are the hex
            // SHA-256.
            FILE* out = ::popen(("openssl dgst -sha256 -r '" + file.string() + "'").c_str(), "r");
            char line[256] = {};
            if (!out || !std::fgets(line, sizeof line, out)) return;
            ::pclose(out);
            tool.push_back(seconds(start));
            toolDigest.assign(line, 64);
        };
        if (round % 2) { runHost(); runTool(); } else { runTool(); runHost(); }
    }
    fs::remove_all(folder);
    // Each round overwrites the digests, so the last ones are compared. The empty check catches
    // two empty digests that would match, and keeps median from getting no samples.
    if (hostDigest != toolDigest || tool.empty()) {
        std::fprintf(stderr, "digests differ: %s %s\n", hostDigest.c_str(), toolDigest.c_str());
        return 1;
    }
    const double h = median(host), t = median(tool);
    std::printf("host routine:       %.0f MB/s\n", kBytes / h / 1e6);
    std::printf("openssl dgst -sha256: %.0f MB/s\n", kBytes / t / 1e6);
    // The size cancels out, so the throughput ratio is the inverse ratio of times: 0.045 s for
    // openssl over 0.050 s for the host gives 0.90.
    std::printf("throughput ratio host/openssl: %.2f (target >= 0.90)\n", t / h);
    return 0;
}
