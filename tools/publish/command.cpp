/*
 * Turns the argument list into one of four actions: print the help, make a key file, print a key's
 * public half, or publish a bundle. runCommand has parse sort the words into options and operands,
 * lets the help and the key modes answer first, and otherwise hands over to publish, which fills a
 * PublishOptions and calls publishBundle. No state outlives a call: the CommandLine is passed
 * along, and each handler returns the exit status that runCommand passes on. Text meant for
 * scripts goes to out, while refusals go to err.
 */
#include "publish/command.h"

#include <map>
#include <optional>
#include <set>

#include "bundle/decimal_text.h"
#include "bundle/update_signature.h"
#include "publish/update_signing.h"
#include "common/file_read.h"
#include "publish/bundle_publisher.h"
#include "publish/key_file.h"

namespace quor::publish {
namespace {

// Printed as it stands. The defaults quoted in it, such as 30 days and mac/manifest.json, are
// typed by hand, so a change to kDefaultValidDays or kDefaultManifestPath has to be made here too.
constexpr const char* kHelp = R"(Usage:
  quor-publish --build N [OPTIONS] SOURCE_DIR OUT_DIR
  quor-publish --make-key PRIVATE.pem
  quor-publish --public-key PRIVATE.pem
  quor-publish --help

Publishes SOURCE_DIR, a web bundle with index.html at its top, into OUT_DIR, the root
of the update server: every file of the bundle at its own path, the manifest listing each
file with its SHA-256, and the feed mac/latest.json naming the build and the manifest.
The feed is itself a file of the bundle and is listed in the manifest; a mac/latest.json
in SOURCE_DIR is replaced by it. OUT_DIR is created when missing, must lie outside
SOURCE_DIR, and keeps any file of an earlier publication that the new one does not write.

Options for publishing:
  --build N          build number of the bundle, 1 or more (required); hosts install it
                     when it is above the build they run
  --shell N          lowest host build that can run the bundle (default 0: any host)
  --version TEXT     version of the newer host offered by --url (default: empty)
  --url URL          where people download that host (http or https; omitted by default)
  --manifest PATH    the manifest's path on the server (default mac/manifest.json)
  --key PRIVATE.pem  sign the feed and the manifest with this Ed25519 key, writing
                     mac/latest.json.sig and PATH.sig beside them. A signed feed says
                     when it was issued and when it expires; hosts refuse it once expired
                     and refuse any feed issued before the newest they have seen, so
                     publish again (the same build will do) before it expires
  --valid-days N     how long a signed feed stays valid (default 30)

Keys:
  --make-key FILE    write a new private key to FILE (mode 0600; an existing file is never
                     overwritten) and print its public key: the value of the host's CMake
                     setting QUOR_UPDATE_PUBLIC_KEY
  --public-key FILE  print the public key of an existing private key

What is published: regular files, hidden ones included. A symbolic link is followed when it
leads to a regular file; a link to a folder, a broken link or any other kind of entry is
refused. So is a name the host would refuse (one containing ".." or a backslash, or not
UTF-8), and then nothing is written. Output is the same for the same input: files sorted by
path, compact JSON. The feed is written last, so the server never offers a build whose
files are not all in place.

Exit status: 0 done, 1 refused or failed (the reason on standard error), 2 bad usage.
)";

// parse refuses a dashed name that is not in this set, so a new option must be added here before
// option() can find it. --help and -h take no value and are handled before the lookup.
const std::set<std::string> kValueOptions = {"--build",    "--shell",    "--version",   "--url",
                                             "--manifest", "--key",      "--make-key",  "--public-key",
                                             "--valid-days"};

// What parse found, still as text: options maps a name with its dashes to its value, and operands
// keeps the command line's order, which publish relies on to tell source from output.
struct CommandLine {
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;
    bool help = false;
};

// The reason the command line cannot be read, or empty.
std::string parse(const std::vector<std::string>& arguments, CommandLine& line) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" the rest are operands even with a leading dash, which is how a folder named
        // "-site" can be given.
        if (argument == "--") {
            line.operands.insert(line.operands.end(), arguments.begin() + i + 1, arguments.end());
            break;
        }
        if (argument == "--help" || argument == "-h") {
            line.help = true;
            continue;
        }
        // A lone "-" and an empty argument count as operands, not as options.
        if (argument.size() < 2 || argument[0] != '-') {
            line.operands.push_back(argument);
            continue;
        }
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (!kValueOptions.count(name)) return "unknown option " + name;
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Moves i past the value, so the loop does not read it again as an argument. The value
            // is taken whatever it looks like: "--version --help" sets the version to "--help" and
            // shows no help.
            value = arguments[++i];
        } else {
            return name + " needs a value";
        }
        // emplace does not replace an existing entry, and its second member is false for a repeat,
        // so "--build 5 --build=6" is refused rather than one of the two being picked silently.
        if (!line.options.emplace(name, value).second) return name + " is given twice";
    }
    return {};
}

// Keeps "not given" apart from "given but empty": "--version=" yields an empty string, a missing
// --version yields nothing.
std::optional<std::string> option(const CommandLine& line, const std::string& name) {
    auto found = line.options.find(name);
    if (found == line.options.end()) return std::nullopt;
    return found->second;
}

// For a command line that cannot be acted on. Returns the status so that a caller can report and
// leave in one statement.
int usageError(std::ostream& err, const std::string& message) {
    err << "quor-publish: " << message << "\nTry 'quor-publish --help'.\n";
    return kExitUsage;
}

// For a well-formed command that was refused or went wrong; it omits the pointer to the help,
// which would not explain the failure.
int failed(std::ostream& err, const std::string& message) {
    err << "quor-publish: " << message << "\n";
    return kExitFailed;
}

int makeKey(const std::string& file, std::ostream& out, std::ostream& err) {
    NewKey key = makeKeyFile(file);
    if (!key.ok()) return failed(err, key.error);
    // The notice goes to err so that out holds just the key and its newline, ready to be captured
    // by a build script.
    err << "quor-publish: wrote the private key " << file
        << "; keep it secret. Its public key, for QUOR_UPDATE_PUBLIC_KEY:\n";
    out << key.publicKeyBase64 << "\n";
    return kExitDone;
}

int printPublicKey(const std::string& file, std::ostream& out, std::ostream& err) {
    auto pem = readWholeFile(file);
    if (!pem) return failed(err, "cannot read " + file);
    auto publicKey = publicKeyOf(*pem);
    if (!publicKey) return failed(err, file + " is not an Ed25519 private key in PEM form");
    out << *publicKey << "\n";
    return kExitDone;
}

int publish(const CommandLine& line, std::ostream& out, std::ostream& err) {
    if (line.operands.size() != 2) return usageError(err, "give SOURCE_DIR and OUT_DIR");
    PublishOptions options;
    options.source = line.operands[0];
    options.output = line.operands[1];

    // Only the form of the number is checked here. A whole number that publishBundle refuses ends
    // in status 1, not 2.
    auto build = option(line, "--build");
    if (!build) return usageError(err, "--build is required");
    auto number = parseDecimalInteger(*build);
    if (!number) return usageError(err, "--build takes a whole number, not '" + *build + "'");
    options.build = *number;
    if (auto shell = option(line, "--shell")) {
        number = parseDecimalInteger(*shell);
        if (!number) return usageError(err, "--shell takes a whole number, not '" + *shell + "'");
        options.shell = *number;
    }
    options.version = option(line, "--version").value_or("");
    options.url = option(line, "--url");
    if (auto manifest = option(line, "--manifest")) options.manifestPath = *manifest;
    if (auto days = option(line, "--valid-days")) {
        number = parseDecimalInteger(*days);
        // The range is checked before the multiplication, which therefore cannot overflow: the
        // largest result is 3650 * 86400 = 315360000 seconds.
        if (!number || *number < 1 || *number > 3650)
            return usageError(err, "--valid-days takes a number of days from 1 to 3650, not '" + *days + "'");
        options.validSeconds = *number * 86400;
    }
    // The key is read after the other options have passed, so a usage error is reported without
    // touching the key file. issuedAt stays unset, which dates a signed feed at the present time.
    if (auto keyFile = option(line, "--key")) {
        options.privateKeyPem = readWholeFile(*keyFile);
        if (!options.privateKeyPem) return failed(err, "cannot read the key " + *keyFile);
    }

    PublishResult result = publishBundle(options);
    if (!result.ok()) return failed(err, result.error);
    // The count includes the feed but not the manifest, which is why the manifest is named
    // separately: a bundle of index.html and app.js reports 3 files.
    out << "published build " << options.build << ": " << result.files.size() << " files and "
        << options.manifestPath << " in " << options.output.string() << "\n";
    if (result.signingPublicKey)
        out << "signed; public key " << *result.signingPublicKey << "\n";
    else
        out << "not signed\n";
    return kExitDone;
}

}  // namespace

int runCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CommandLine line;
    // A parse error wins over --help, because the options read before it cannot be relied on to be
    // complete.
    if (auto error = parse(arguments, line); !error.empty()) return usageError(err, error);
    if (line.help) {
        out << kHelp;
        return kExitDone;
    }
    for (const char* keyMode : {"--make-key", "--public-key"}) {
        auto file = option(line, keyMode);
        if (!file) continue;
        // The key mode itself is the one option allowed, so giving --make-key together with
        // --public-key is refused, as is a stray operand.
        if (line.options.size() != 1 || !line.operands.empty())
            return usageError(err, std::string(keyMode) + " takes no other arguments");
        return std::string_view(keyMode) == "--make-key" ? makeKey(*file, out, err)
                                                         : printPublicKey(*file, out, err);
    }
    if (arguments.empty()) return usageError(err, "nothing to do");
    return publish(line, out, err);
}

}  // namespace quor::publish
