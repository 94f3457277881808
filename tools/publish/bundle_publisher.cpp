#include "publish/bundle_publisher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>

#include "bundle/bundle_manifest.h"
#include "bundle/sha256.h"
#include "bundle/update_signature.h"
#include "publish/update_signing.h"
#include "common/atomic_write.h"
#include "common/file_name.h"
#include "common/file_read.h"
#include "common/utf8.h"

namespace quor::publish {
namespace {

namespace fs = std::filesystem;
// Keys stay in the order the documents are described in, so a person reading a feed sees
// build first; the bytes are the same on every run either way.
using Json = nlohmann::ordered_json;

struct SourceFile {
    std::string path;  // relative, "/" separated
    fs::path from;
};

// The paths the publisher writes itself. A source file at any of them would be overwritten
// and served with bytes that differ from the ones it listed, so only the feed may be there
// (every bundle carries one; it is replaced by the generated feed).
struct GeneratedPaths {
    std::string feed = std::string(kFeedPath);
    std::string feedSignature = feed + std::string(kSignatureSuffix);
    std::string manifest;
    std::string manifestSignature;

    std::vector<std::string> all() const { return {feed, feedSignature, manifest, manifestSignature}; }
};

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string describe(const std::error_code& ec) { return ec.message(); }

// Lists the regular files below root. Symbolic links are followed when they lead to a regular
// file; links to folders are not followed (a loop would never end, and a folder outside the
// source is rarely meant), and every other kind of entry is refused rather than skipped, so
// a bundle never goes out silently missing a file its author thought it held.
std::string listSource(const fs::path& root, std::vector<SourceFile>& files) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return inQuotes(root.string()) + " is not a folder";
    fs::recursive_directory_iterator end;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec); !ec && it != end;
         it.increment(ec)) {
        const fs::path& at = it->path();
        const std::string relative = at.lexically_relative(root).generic_string();
        fs::file_status own = it->symlink_status(ec);
        if (ec) return "cannot inspect " + inQuotes(at.string()) + ": " + describe(ec);
        if (fs::is_directory(own)) continue;  // the iterator descends into it
        fs::file_status target = own;
        if (fs::is_symlink(own)) {
            target = fs::status(at, ec);
            if (!fs::exists(target)) return inQuotes(relative) + " is a broken symbolic link";
            if (fs::is_directory(target))
                return inQuotes(relative) + " is a symbolic link to a folder, which is not followed";
            ec.clear();
        }
        if (!fs::is_regular_file(target)) return inQuotes(relative) + " is not a regular file";
        if (auto why = unsafePathReason(relative))
            return "the host would refuse the file " + inQuotes(relative) + ": " + *why;
        files.push_back({relative, at});
    }
    if (ec) return "cannot list " + inQuotes(root.string()) + ": " + describe(ec);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return {};
}

// A name the publisher writes must not be a file in the source, and no path may need another
// path as a folder ("mac" as a file beside "mac/latest.json").
std::string checkCollisions(const std::vector<SourceFile>& files, const GeneratedPaths& generated) {
    std::set<std::string> paths;
    for (const auto& file : files) paths.insert(file.path);
    for (const auto& path : generated.all()) {
        if (path != generated.feed && paths.count(path))
            return "the source holds " + inQuotes(path) + ", which the publisher writes itself";
        paths.insert(path);
    }
    for (const auto& path : paths)
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (paths.count(path.substr(0, slash)))
                return inQuotes(path.substr(0, slash)) + " is a file, but " + inQuotes(path) +
                       " needs it to be a folder";
    return {};
}

bool isInside(const fs::path& inner, const fs::path& outer) {
    auto relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// Refuses an output folder that overlaps the source (a second run would publish the first
// run's output) or already holds something a file cannot replace, so that a refusal is found
// before the first write.
std::string checkOutput(const PublishOptions& options, const std::vector<std::string>& paths) {
    std::error_code ec;
    const fs::path source = fs::weakly_canonical(options.source, ec);
    if (ec) return "cannot resolve " + inQuotes(options.source.string()) + ": " + describe(ec);
    const fs::path output = fs::weakly_canonical(options.output, ec);
    if (ec) return "cannot resolve " + inQuotes(options.output.string()) + ": " + describe(ec);
    if (isInside(output, source)) return "the output folder must lie outside the source folder";
    if (fs::exists(options.output, ec) && !fs::is_directory(options.output, ec))
        return inQuotes(options.output.string()) + " exists and is not a folder";

    std::set<std::string> checkedFolders;
    for (const auto& path : paths) {
        const fs::path target = options.output / path;
        if (fs::is_directory(fs::symlink_status(target, ec)))
            return inQuotes(target.string()) + " is a folder, where the file " + inQuotes(path) + " goes";
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (!checkedFolders.insert(folder).second) continue;
            const auto status = fs::status(options.output / folder, ec);
            if (fs::exists(status) && !fs::is_directory(status))
                return inQuotes((options.output / folder).string()) + " is not a folder, but " +
                       inQuotes(path) + " goes inside it";
        }
    }
    return {};
}

std::string checkOptions(const PublishOptions& options) {
    if (options.build < 1) return "the build number must be 1 or more";
    if (options.shell < 0) return "the shell build must be 0 or more";
    if (options.validSeconds < 1) return "a signed feed must be valid for at least a day";
    if (!isValidUtf8(options.version)) return "the version text is not UTF-8";
    if (options.url) {
        const std::string& url = *options.url;
        const bool web = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
        const bool blank = url.find_first_of(" \t\r\n") != std::string::npos;
        if (!web || url.size() <= std::string_view("https://").size() || blank || !isValidUtf8(url))
            return "the download address must be an http or https address without spaces";
    }
    if (auto why = unsafePathReason(options.manifestPath))
        return "the host would refuse the manifest path " + inQuotes(options.manifestPath) + ": " + *why;
    if (auto why = unsafePathReason(options.manifestPath + std::string(kSignatureSuffix)))
        return "the manifest's signature path would be refused: " + *why;
    if (options.manifestPath == kFeedPath || options.manifestPath == std::string(kFeedPath) + ".sig")
        return "the manifest path must differ from the feed's and its signature's";
    return {};
}

std::string writeOutput(const fs::path& output, const std::string& path, std::string_view bytes) {
    const fs::path target = output / path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "cannot create " + inQuotes(target.parent_path().string()) + ": " + describe(ec);
    if (!atomicWrite(target, bytes)) return "cannot write " + inQuotes(target.string());
    return {};
}

// Compact, with a closing line feed; the error handler only matters for text that is not
// UTF-8, which checkOptions and listSource have already refused, and it cannot throw.
std::string serialise(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::optional<std::string> unsafePathReason(std::string_view path) {
    if (path.empty()) return "it is empty";
    if (path.front() == '/') return "it begins with \"/\"";
    if (path.find("..") != std::string_view::npos) return "it contains \"..\"";
    if (path.find('\\') != std::string_view::npos) return "it contains a backslash";
    if (!isValidUtf8(path)) return "it is not UTF-8";
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        const auto segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty()) return "it has an empty segment";
        if (!isPlainFileName(segment)) return "\"" + std::string(segment) + "\" is not a plain file name";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The reasons above name the problem; the host's own rule has the last word, so a rule it
    // gains later is refused here too.
    if (!isSafeBundlePath(path)) return "the host's bundle path rule refuses it";
    return std::nullopt;
}

PublishResult publishBundle(const PublishOptions& options) {
    PublishResult result;
    auto refuse = [&](std::string error) {
        result.error = std::move(error);
        return result;
    };

    if (auto error = checkOptions(options); !error.empty()) return refuse(error);
    GeneratedPaths generated;
    generated.manifest = options.manifestPath;
    generated.manifestSignature = options.manifestPath + std::string(kSignatureSuffix);
    const bool signing = options.privateKeyPem.has_value();
    if (signing) {
        result.signingPublicKey = publicKeyOf(*options.privateKeyPem);
        if (!result.signingPublicKey) return refuse("the key is not an Ed25519 private key in PEM form");
    }

    std::vector<SourceFile> files;
    if (auto error = listSource(options.source, files); !error.empty()) return refuse(error);
    std::erase_if(files, [&](const SourceFile& file) { return file.path == generated.feed; });
    // The host starts every bundle at index.html; a source without it is almost always the
    // folder above the one that was meant.
    if (std::none_of(files.begin(), files.end(), [](const auto& file) { return file.path == "index.html"; }))
        return refuse("the source folder has no index.html at its top");
    if (auto error = checkCollisions(files, generated); !error.empty()) return refuse(error);

    std::vector<std::string> outputPaths{generated.feed, generated.manifest};
    if (signing) outputPaths.insert(outputPaths.end(), {generated.feedSignature, generated.manifestSignature});
    for (const auto& file : files) outputPaths.push_back(file.path);
    if (auto error = checkOutput(options, outputPaths); !error.empty()) return refuse(error);

    Json feed = {{"build", options.build}, {"version", options.version}, {"shell", options.shell}};
    if (options.url) feed["url"] = *options.url;
    feed["manifest"] = options.manifestPath;
    if (signing) {
        const std::int64_t issued =
            options.issuedAt.value_or(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
        feed["issued"] = issued;
        feed["expires"] = issued + options.validSeconds;
    }
    result.feed = serialise(feed);

    std::error_code ec;
    fs::create_directories(options.output, ec);
    if (ec) return refuse("cannot create " + inQuotes(options.output.string()) + ": " + describe(ec));

    // Each file is read once and the digest taken of the very bytes written, so a source that
    // changes meanwhile cannot make the manifest disagree with the server.
    for (const auto& file : files) {
        auto bytes = readWholeFile(file.from);
        if (!bytes) return refuse("cannot read " + inQuotes(file.from.string()));
        if (auto error = writeOutput(options.output, file.path, *bytes); !error.empty()) return refuse(error);
        result.files.push_back({file.path, sha256Hex(*bytes)});
    }
    result.files.push_back({generated.feed, sha256Hex(result.feed)});
    std::sort(result.files.begin(), result.files.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });

    Json listed = Json::array();
    for (const auto& file : result.files) listed.push_back({{"path", file.path}, {"sha256", file.sha256}});
    result.manifest = serialise(Json{{"build", options.build}, {"files", std::move(listed)}});

    // The host reads the feed first and follows it to the manifest, so the feed goes last:
    // until then clients keep seeing the previous, complete publication.
    std::vector<std::pair<std::string, std::string>> documents{{generated.manifest, result.manifest}};
    if (signing) {
        auto manifestSignature = signUpdateDocument(*options.privateKeyPem, result.manifest);
        auto feedSignature = signUpdateDocument(*options.privateKeyPem, result.feed);
        if (!manifestSignature || !feedSignature) return refuse("cannot sign with the key");
        documents.emplace_back(generated.manifestSignature, std::move(*manifestSignature));
        documents.emplace_back(generated.feedSignature, std::move(*feedSignature));
    }
    documents.emplace_back(generated.feed, result.feed);
    for (const auto& [path, bytes] : documents)
        if (auto error = writeOutput(options.output, path, bytes); !error.empty()) return refuse(error);
    return result;
}

}  // namespace quor::publish
