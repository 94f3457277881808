#include "publish/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "bundle/update_signature.h"
#include "publish/update_signing.h"
#include "common/atomic_write.h"

namespace quor::publish {
NewKey makeKeyFile(const std::filesystem::path& path) {
    NewKey result;
    const std::string name = "\"" + path.string() + "\"";
    auto pair = makeUpdateKeyPair();
    if (!pair) {
        result.error = "cannot make a key";
        return result;
    }
    // O_EXCL makes "does not exist yet" and "create" one step, so a key made by another run in
    // between is refused too; O_NOFOLLOW keeps a planted link from redirecting the secret.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.error = errno == EEXIST ? name + " already exists; a key is never overwritten"
                                       : "cannot create " + name + ": " + std::strerror(errno);
        return result;
    }
    // The mode given to open is narrowed by the umask only, never widened; set it exactly.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, pair->privateKeyPem) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // A half-written key would block the next attempt and sign nothing.
        ::unlink(path.c_str());
        result.error = "cannot write " + name;
        return result;
    }
    flushFolderToDisk(path.parent_path());
    result.publicKeyBase64 = pair->publicKeyBase64;
    return result;
}

}  // namespace quor::publish
