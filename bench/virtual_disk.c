// A disk image served as one file, "disk", in a FUSE folder, for a loop device to sit on: the
// file systems the store is measured on then reach this machine's disk as a partition's writes
// and flushes do, with nothing else. A loop device on the image file itself adds a write: its
// flush is an fsync of the image, which writes the image's inode whenever the image's
// modification time moved (on this machine's disk, an ext4 without a journal, an fdatasync
// does too). On Linux 6.13 and later that time moves far more often once a program has looked
// at a file and then changed it, as the store does at every put: the fine-grained time that
// change is given raises the one clock floor all file systems share, and the image's next
// write is stamped anew. So every flush after a put paid for a second write that no
// partition makes. Here writes go to the image's blocks unbuffered, and a flush is the disk's
// cache flush alone: an fdatasync of a file that never changes, which writes nothing else.
//   virtual_disk IMAGE FOLDER   serves IMAGE as FOLDER/disk until FOLDER is unmounted
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kDiskPath[] = "/disk";
// Block-aligned requests go to the image unbuffered, as a disk's do; others (mkfs writing a
// superblock at byte 1024, say) through the page cache. A flush covers both.
static const size_t kBlock = 4096;
static int direct = -1;
static int buffered = -1;
static int flusher = -1;  // a file beside the image that is never written (openFlusher)
static off_t imageSize;

static int diskGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, kDiskPath) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = imageSize;
    return 0;
}

static int diskReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                       struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset, (void)fi, (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, kDiskPath + 1, NULL, 0, 0);
    return 0;
}

static int diskOpen(const char* path, struct fuse_file_info* fi) {
    if (strcmp(path, kDiskPath) != 0) return -ENOENT;
    fi->direct_io = 1;  // no page cache of FUSE's own between the loop device and the image
    return 0;
}

static int aligned(size_t size, off_t offset) { return size % kBlock == 0 && offset % (off_t)kBlock == 0; }

static int diskRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path, (void)fi;
    if (!aligned(size, offset)) {
        ssize_t n = pread(buffered, buf, size, offset);
        return n < 0 ? -errno : (int)n;
    }
    void* bounce = NULL;
    if (posix_memalign(&bounce, kBlock, size) != 0) return -ENOMEM;
    ssize_t n = pread(direct, bounce, size, offset);
    if (n > 0) memcpy(buf, bounce, (size_t)n);
    free(bounce);
    return n < 0 ? -errno : (int)n;
}

static int diskWrite(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path, (void)fi;
    if (!aligned(size, offset)) {
        ssize_t n = pwrite(buffered, buf, size, offset);
        return n < 0 ? -errno : (int)n;
    }
    void* bounce = NULL;
    if (posix_memalign(&bounce, kBlock, size) != 0) return -ENOMEM;
    memcpy(bounce, buf, size);
    ssize_t n = pwrite(direct, bounce, size, offset);
    free(bounce);
    return n < 0 ? -errno : (int)n;
}

static int diskFsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path, (void)datasync, (void)fi;
    // What went through the page cache is written first (data only, none of the image's own
    // metadata); then the disk's cache is flushed, through a file with nothing to write.
    const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(buffered, 0, 0, flags) != 0) return -errno;
    return fdatasync(flusher) == 0 ? 0 : -errno;
}

// The file whose fdatasync flushes the disk's cache. Its inode must not share a block of the
// inode table with the image's: an ext4 without a journal writes such a block, dirty with the
// image's new time, at the flush of either file. Files made one after another take neighbouring
// inodes (a removed one's comes back next), so candidates are made until one lies at least a
// block (up to 32 inodes) away, and only then are the others removed. The one kept goes with
// the image's folder.
static int openFlusher(const char* image, ino_t imageInode) {
    const ino_t kInodesPerBlock = 32;
    enum { kAttempts = 256 };
    char path[4096];
    int found = -1, made = 0;
    for (; made < kAttempts && found < 0; ++made) {
        snprintf(path, sizeof path, "%s.flush-%d", image, made);
        const int fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && (st.st_ino - 1) / kInodesPerBlock != (imageInode - 1) / kInodesPerBlock) {
            found = fd;
            break;
        }
        close(fd);
    }
    for (int i = 0; i < made; ++i) {
        snprintf(path, sizeof path, "%s.flush-%d", image, i);
        unlink(path);
    }
    // Durable now, so that no flush has anything of its own to write.
    if (found >= 0) fsync(found);
    return found;
}

static const struct fuse_operations kOperations = {
    .getattr = diskGetattr,
    .readdir = diskReaddir,
    .open = diskOpen,
    .read = diskRead,
    .write = diskWrite,
    .fsync = diskFsync,
};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IMAGE FOLDER\n", argv[0]);
        return 2;
    }
    direct = open(argv[1], O_RDWR | O_DIRECT | O_CLOEXEC);
    buffered = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat st;
    if (direct < 0 || buffered < 0 || fstat(buffered, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    flusher = openFlusher(argv[1], st.st_ino);
    if (flusher < 0) {
        fprintf(stderr, "%s: no file to flush the disk through\n", argv[0]);
        return 1;
    }
    imageSize = st.st_size;
    // Until FOLDER is unmounted (or a signal comes), answering the loop device's requests on
    // several threads, as a disk takes more than one at a time.
    struct fuse_args arguments = FUSE_ARGS_INIT(0, NULL);
    if (fuse_opt_add_arg(&arguments, argv[0]) != 0 || fuse_opt_add_arg(&arguments, "-odefault_permissions") != 0)
        return 1;
    struct fuse* fuse = fuse_new(&arguments, &kOperations, sizeof kOperations, NULL);
    if (!fuse || fuse_mount(fuse, argv[2]) != 0) return 1;
    fuse_set_signal_handlers(fuse_get_session(fuse));
    const int result = fuse_loop_mt(fuse, 0);  // 0: one device file for all threads
    fuse_remove_signal_handlers(fuse_get_session(fuse));
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    fuse_opt_free_args(&arguments);
    return result == 0 ? 0 : 1;
}
