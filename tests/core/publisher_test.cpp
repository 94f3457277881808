#include "publish/bundle_publisher.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <sstream>

#include "bundle/sha256.h"
#include "bundle/update_signature.h"
#include "publish/update_signing.h"
#include "fixture.h"
#include "publish/command.h"
#include "publish/key_file.h"

namespace quor::testing {
namespace {

using namespace quor::publish;
using nlohmann::json;

// Every entry below root: a file with its content, a folder as "<folder>". What a refused
// publication must leave exactly as it was.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto relative = it->path().lexically_relative(root).generic_string();
        tree[relative] = it->is_directory() ? "<folder>" : readFile(it->path());
    }
    return tree;
}

// A bundle with the kinds of entry a real one has: nested and hidden files, a link to a file
// elsewhere, an empty folder, and the stale feed every bundle carries.
void writeSource(const fs::path& source) {
    writeFile(source / "index.html", "<h1>57</h1>");
    writeFile(source / "js" / "app.js", "run()");
    writeFile(source / ".well-known" / "hidden", "dot");
    writeFile(source / "mac" / "latest.json", R"({"build": 1})");
    fs::create_directories(source / "empty");
    writeFile(source.parent_path() / "outside.css", "body{}");
    fs::create_symlink(source.parent_path() / "outside.css", source / "linked.css");
}

const std::vector<std::string> kPublishedPaths = {".well-known/hidden", "index.html", "js/app.js",
                                                  "linked.css", "mac/latest.json"};

class Publisher : public ::testing::Test {
protected:
    Publisher() : root(makeTempFolder()) { writeSource(source()); }
    ~Publisher() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path source() const { return root / "src"; }
    fs::path out() const { return root / "out"; }
    PublishOptions options() const {
        PublishOptions made;
        made.source = source();
        made.output = out();
        made.build = 57;
        return made;
    }
    json readJson(const std::string& path) const { return json::parse(readFile(out() / path), nullptr, false); }
    std::vector<std::string> manifestPaths(const std::string& manifest = "mac/manifest.json") const {
        std::vector<std::string> paths;
        const json document = readJson(manifest);
        for (const auto& entry : document["files"]) paths.push_back(entry["path"]);
        return paths;
    }

    fs::path root;
};

TEST_F(Publisher, ManifestListsEveryFileWithTheDigestOfTheBytesOnTheServer) {
    auto publishing = options();
    publishing.version = "2.1";
    publishing.shell = 12;
    publishing.url = "https://plotloom.app/download";
    auto result = publishBundle(publishing);
    ASSERT_TRUE(result.ok()) << result.error;

    const std::string feed =
        R"({"build":57,"version":"2.1","shell":12,"url":"https://plotloom.app/download","manifest":"mac/manifest.json"})"
        "\n";
    EXPECT_EQ(readFile(out() / "mac/latest.json"), feed);
    EXPECT_EQ(result.feed, feed);
    EXPECT_EQ(readFile(out() / "mac/manifest.json"), result.manifest);

    auto manifest = readJson("mac/manifest.json");
    EXPECT_TRUE(manifest["build"].is_number_integer());
    EXPECT_EQ(manifest["build"], 57);
    EXPECT_EQ(manifestPaths(), kPublishedPaths);
    for (const auto& entry : manifest["files"]) {
        const std::string path = entry["path"];
        const std::string served = readFile(out() / path);
        EXPECT_EQ(entry["sha256"], sha256Hex(served)) << path;
        if (path != "mac/latest.json") {
            EXPECT_EQ(served, readFile(source() / path)) << path;
        }
    }
    EXPECT_FALSE(fs::exists(out() / "mac/latest.json.sig"));
    EXPECT_FALSE(fs::exists(out() / "mac/manifest.json.sig"));

    // The same input gives the same bytes, and publishing over an earlier output works.
    publishing.output = root / "again";
    ASSERT_TRUE(publishBundle(publishing).ok());
    ASSERT_TRUE(publishBundle(publishing).ok());
    EXPECT_EQ(treeOf(root / "again"), treeOf(out()));
}

TEST_F(Publisher, FeedLeavesOutTheAddressWhenNoneIsGivenAndNamesTheManifestWhereverItIs) {
    auto publishing = options();
    publishing.manifestPath = "feeds/57/manifest.json";
    auto result = publishBundle(publishing);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(readFile(out() / "mac/latest.json"),
              R"({"build":57,"version":"","shell":0,"manifest":"feeds/57/manifest.json"})"
              "\n");
    EXPECT_EQ(manifestPaths("feeds/57/manifest.json"), kPublishedPaths);
    EXPECT_FALSE(fs::exists(out() / "mac/manifest.json"));
}

TEST_F(Publisher, SignaturesVerifyOnlyWithTheKeyPairAndOnlyForTheirOwnDocument) {
    auto pair = makeUpdateKeyPair();
    auto other = makeUpdateKeyPair();
    ASSERT_TRUE(pair && other);
    auto publishing = options();
    publishing.privateKeyPem = pair->privateKeyPem;
    auto result = publishBundle(publishing);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.signingPublicKey, pair->publicKeyBase64);

    const std::string feed = readFile(out() / "mac/latest.json");
    const std::string manifest = readFile(out() / "mac/manifest.json");
    const std::string feedSignature = readFile(out() / "mac/latest.json.sig");
    const std::string manifestSignature = readFile(out() / "mac/manifest.json.sig");
    EXPECT_TRUE(verifyUpdateSignature(pair->publicKeyBase64, feed, feedSignature));
    EXPECT_TRUE(verifyUpdateSignature(pair->publicKeyBase64, manifest, manifestSignature));
    EXPECT_FALSE(verifyUpdateSignature(other->publicKeyBase64, feed, feedSignature));
    EXPECT_FALSE(verifyUpdateSignature(other->publicKeyBase64, manifest, manifestSignature));
    EXPECT_FALSE(verifyUpdateSignature(pair->publicKeyBase64, manifest, feedSignature));
    // Signatures sit beside the documents; they are not files of the bundle.
    EXPECT_EQ(manifestPaths(), kPublishedPaths);
}

TEST_F(Publisher, ASignedFeedSaysWhenItWasIssuedAndWhenItExpires) {
    auto pair = makeUpdateKeyPair();
    auto publishing = options();
    publishing.privateKeyPem = pair->privateKeyPem;
    publishing.issuedAt = 1700000000;
    publishing.validSeconds = 86400;
    ASSERT_TRUE(publishBundle(publishing).ok());
    auto latest = BundleUpdater::parseLatest(readFile(out() / "mac/latest.json"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->issued, 1700000000);
    EXPECT_EQ(latest->expires, 1700086400);
    // Unsigned, nothing would enforce them: the feed stays as it always was.
    std::error_code ec;
    fs::remove_all(out(), ec);
    ASSERT_TRUE(publishBundle(options()).ok());
    latest = BundleUpdater::parseLatest(readFile(out() / "mac/latest.json"));
    EXPECT_FALSE(latest->issued);
    EXPECT_FALSE(latest->expires);
}

struct RefusalCase {
    const char* name;
    std::function<void(const fs::path& source, PublishOptions&)> arrange;
    const char* reason;  // part of the error text
};

TEST(PublisherRefusal, RefusesWhatTheHostCouldNotUseAndWritesNothing) {
    auto manifestAt = [](std::string path) {
        return [path](const fs::path&, PublishOptions& options) { options.manifestPath = path; };
    };
    const RefusalCase cases[] = {
        {"two dots in a file name", [](auto& s, auto&) { writeFile(s / "a..b.html", "x"); }, "\"..\""},
        {"backslash in a file name", [](auto& s, auto&) { writeFile(s / "js\\app.js", "x"); }, "backslash"},
        {"name not UTF-8", [](auto& s, auto&) { writeFile(s / "\xff.html", "x"); }, "UTF-8"},
        {"two dots in a folder name", [](auto& s, auto&) { writeFile(s / "v..2" / "a.js", "x"); }, "\"..\""},
        {"broken link", [](auto& s, auto&) { fs::create_symlink(s / "gone.js", s / "dangling.js"); }, "broken"},
        {"link to a folder", [](auto& s, auto&) { fs::create_symlink(s / "js", s / "scripts"); }, "folder"},
        {"named pipe", [](auto& s, auto&) { ::mkfifo((s / "pipe").c_str(), 0600); }, "not a regular file"},
        {"no index.html", [](auto& s, auto&) { fs::remove(s / "index.html"); }, "index.html"},
        {"source holds the manifest", [](auto& s, auto&) { writeFile(s / "mac/manifest.json", "{}"); },
         "writes itself"},
        {"source holds a signature", [](auto& s, auto&) { writeFile(s / "mac/latest.json.sig", "x"); },
         "writes itself"},
        {"feed path is a folder in the source", [](auto& s, auto&) {
             fs::remove(s / "mac/latest.json");
             writeFile(s / "mac/latest.json/x", "x");
         }, "needs it to be a folder"},
        {"manifest below a bundle file", manifestAt("index.html/manifest.json"), "needs it to be a folder"},
        {"absolute manifest path", manifestAt("/mac/manifest.json"), "begins with"},
        {"manifest path leaving the root", manifestAt("../manifest.json"), "\"..\""},
        {"empty manifest path segment", manifestAt("mac//manifest.json"), "empty segment"},
        {"manifest over the feed", manifestAt("mac/latest.json"), "differ"},
        {"build 0", [](auto&, auto& o) { o.build = 0; }, "build"},
        {"negative shell", [](auto&, auto& o) { o.shell = -1; }, "shell"},
        {"address not on the web", [](auto&, auto& o) { o.url = "ftp://plotloom.app/host"; }, "address"},
        {"not a key", [](auto&, auto& o) { o.privateKeyPem = "-----BEGIN PRIVATE KEY-----\n"; }, "Ed25519"},
        {"output inside the source", [](auto& s, auto& o) { o.output = s / "site"; }, "outside"},
        {"output holds a folder where a file goes",
         [](auto&, auto& o) { fs::create_directories(o.output / "js/app.js"); }, "is a folder"},
        {"output holds a file where a folder goes",
         [](auto&, auto& o) { writeFile(o.output / "mac", "x"); }, "not a folder"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const fs::path root = makeTempFolder();
        PublishOptions options;
        options.source = root / "src";
        options.output = root / "out";
        options.build = 57;
        writeSource(options.source);
        refusal.arrange(options.source, options);
        writeFile(options.output / "earlier.txt", "earlier publication");
        const auto before = treeOf(options.output);

        auto result = publishBundle(options);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.error.find(refusal.reason), std::string::npos) << result.error;
        EXPECT_EQ(treeOf(options.output), before);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

TEST_F(Publisher, NewKeyFileIsOwnerOnlyAndNeverReplaced) {
    const fs::path keyFile = root / "update.pem";
    auto key = makeKeyFile(keyFile);
    ASSERT_TRUE(key.ok()) << key.error;
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pem = readFile(keyFile);
    EXPECT_EQ(publicKeyOf(pem), key.publicKeyBase64);

    auto again = makeKeyFile(keyFile);
    EXPECT_FALSE(again.ok());
    EXPECT_NE(again.error.find("already exists"), std::string::npos) << again.error;
    EXPECT_EQ(readFile(keyFile), pem);

    // A link planted at the name must not carry the secret somewhere else.
    fs::create_symlink(root / "elsewhere.pem", root / "planted.pem");
    EXPECT_FALSE(makeKeyFile(root / "planted.pem").ok());
    EXPECT_FALSE(fs::exists(root / "elsewhere.pem"));
}

struct Run {
    int status;
    std::string out, err;
};

Run run(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    int status = runCommand(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST_F(Publisher, CommandLineMakesAKeyAndPublishesASignedBundle) {
    const std::string keyFile = (root / "update.pem").string();
    auto made = run({"--make-key", keyFile});
    ASSERT_EQ(made.status, kExitDone) << made.err;
    ASSERT_FALSE(made.out.empty());
    const std::string publicKey = made.out.substr(0, made.out.size() - 1);
    EXPECT_EQ(run({"--public-key", keyFile}).out, made.out);
    EXPECT_EQ(run({"--make-key", keyFile}).status, kExitFailed);

    auto published =
        run({"--build=58", "--shell", "3", "--key", keyFile, source().string(), out().string()});
    ASSERT_EQ(published.status, kExitDone) << published.err;
    EXPECT_NE(published.out.find(publicKey), std::string::npos) << published.out;
    EXPECT_EQ(readJson("mac/latest.json")["build"], 58);
    EXPECT_EQ(readJson("mac/latest.json")["shell"], 3);
    EXPECT_TRUE(verifyUpdateSignature(publicKey, readFile(out() / "mac/manifest.json"),
                                      readFile(out() / "mac/manifest.json.sig")));

    writeFile(source() / "a..b.js", "x");
    auto refused = run({"--build", "59", source().string(), (root / "other").string()});
    EXPECT_EQ(refused.status, kExitFailed);
    EXPECT_NE(refused.err.find("a..b.js"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(root / "other"));
}

TEST(PublisherCommandLine, HelpSucceedsAndMalformedCommandLinesAreUsageErrors) {
    auto help = run({"--help"});
    EXPECT_EQ(help.status, kExitDone);
    EXPECT_NE(help.out.find("quor-publish --build N"), std::string::npos);
    EXPECT_NE(help.out.find("QUOR_UPDATE_PUBLIC_KEY"), std::string::npos);

    const std::vector<std::vector<std::string>> malformed = {
        {},
        {"src", "out"},
        {"--build", "57", "src"},
        {"--build", "57", "src", "out", "extra"},
        {"--build", "fifty", "src", "out"},
        {"--build", "57", "--shell", "", "src", "out"},
        {"--build", "57", "--build", "58", "src", "out"},
        {"--build"},
        {"--bogus", "src", "out"},
        {"--make-key", "a.pem", "--build", "57"},
        {"--public-key", "a.pem", "extra"},
    };
    for (const auto& arguments : malformed) {
        auto result = run(arguments);
        EXPECT_EQ(result.status, kExitUsage) << ::testing::PrintToString(arguments);
        EXPECT_NE(result.err.find("--help"), std::string::npos);
    }
}

}  // namespace
}  // namespace quor::testing
