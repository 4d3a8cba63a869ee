// A preloaded library for the fault sweep: it records every call of a process that changes a
// regular file or a directory (the opens that may write, the writes, the flushes, the renames,
// links, removals, truncations and new directories), with the bytes written, and fails one chosen
// call with a chosen error.
//
//   FAULTFS_TRACE    trace file: one line per call (see traceCall); the written bytes go to
//                    FAULTFS_TRACE.data, at the offset the line names
//   FAULTFS_CONTROL  control file, read again at every call: "WINDOW N ERROR MODE"
//                    WINDOW  0 while nothing is counted, else a number the test changes to open a
//                            new window (the count starts again at 1)
//                    N       the ordinal, within the window, of the call to fail (0: none)
//                    ERROR   EIO, ENOSPC, EDQUOT, EINTR or SHORT (half the bytes, write-like calls)
//                    MODE    once (the Nth call alone) or from (the Nth and every later one)
//
// Sockets, pipes, eventfds and devices are never counted or failed: a call on one goes straight
// through. A socket write that begins an HTTP reply is recorded (not counted) as "reply", so that a
// trace tells where a save was answered.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long currentWindow;
static long ordinal;
static long sequence;
static int traceFd = -1;
static int dataFd = -1;
static off_t dataEnd;

// Raw system calls for the library's own files, so that it never meets itself.
static int rawOpen(const char* path, int flags, mode_t mode) {
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode);
}
static ssize_t rawWrite(int fd, const void* p, size_t n) {
    return syscall(SYS_write, fd, p, n);
}
static void rawWriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = rawWrite(fd, p, n);
        if (w <= 0) {
            return;
        }
        p += w;
        n -= (size_t)w;
    }
}

struct Control {
    long window;
    long failAt;
    int err;  // 0 for SHORT
    int from;
};

static int controlOf(struct Control* c) {
    memset(c, 0, sizeof *c);
    const char* path = getenv("FAULTFS_CONTROL");
    if (path == NULL) {
        return 0;
    }
    const int fd = rawOpen(path, O_RDONLY, 0);
    if (fd < 0) {
        return 0;
    }
    char text[128];
    const ssize_t n = syscall(SYS_read, fd, text, sizeof text - 1);
    syscall(SYS_close, fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    char err[16] = "";
    char mode[16] = "";
    if (sscanf(text, "%ld %ld %15s %15s", &c->window, &c->failAt, err, mode) < 2) {
        return 0;
    }
    c->err = strcmp(err, "ENOSPC") == 0   ? ENOSPC
             : strcmp(err, "EDQUOT") == 0 ? EDQUOT
             : strcmp(err, "EINTR") == 0  ? EINTR
             : strcmp(err, "SHORT") == 0  ? 0
                                          : EIO;
    c->from = strcmp(mode, "from") == 0;
    return 1;
}

static void openTrace(void) {
    if (traceFd >= 0) {
        return;
    }
    const char* path = getenv("FAULTFS_TRACE");
    if (path == NULL) {
        return;
    }
    traceFd = rawOpen(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    char data[PATH_MAX];
    snprintf(data, sizeof data, "%s.data", path);
    dataFd = rawOpen(data, O_WRONLY | O_CREAT | O_APPEND, 0644);
    struct stat st;
    dataEnd = dataFd >= 0 && fstat(dataFd, &st) == 0 ? st.st_size : 0;
}

// What the current call is to do, decided with the lock held: 0 to run it, or the errno to fail
// it with (-1 for a short write). Counts it within the window.
struct Decision {
    long window;
    long ord;
    int inject;  // 0 none, else errno, or -1 for SHORT
};

static struct Decision decide(int writeLike) {
    struct Control c;
    struct Decision d = {0, 0, 0};
    if (!controlOf(&c) || c.window == 0) {
        currentWindow = 0;
        return d;
    }
    if (c.window != currentWindow) {
        currentWindow = c.window;
        ordinal = 0;
    }
    d.window = c.window;
    d.ord = ++ordinal;
    if (c.failAt > 0 && (d.ord == c.failAt || (c.from && d.ord > c.failAt))) {
        if (c.err == 0) {
            d.inject = writeLike ? -1 : 0;  // a short write only where bytes are written
        } else {
            d.inject = c.err;
        }
    }
    return d;
}

static void pathOfFd(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

static void pathAt(int dirfd, const char* path, char* out, size_t size) {
    if (path == NULL) {
        out[0] = '\0';
    } else if (path[0] == '/' || dirfd == AT_FDCWD) {
        if (path[0] != '/' && getcwd(out, size) != NULL) {
            const size_t len = strlen(out);
            snprintf(out + len, size - len, "/%s", path);
        } else {
            snprintf(out, size, "%s", path);
        }
    } else {
        pathOfFd(dirfd, out, size);
        const size_t len = strlen(out);
        if (len + 1 < size) {
            out[len] = '/';
            snprintf(out + len + 1, size - len - 1, "%s", path);
        }
    }
}

// A regular file or a directory behind `fd`, with its inode number.
static int countedFd(int fd, unsigned long* ino) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        return 0;
    }
    *ino = (unsigned long)st.st_ino;
    return 1;
}

// Nothing there, a regular file, a directory or a symlink: a path call that counts.
static int countedPath(int dirfd, const char* path) {
    struct stat st;
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return 1;
    }
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
}

// One line: seq window ord tid call fd ino off len dataOffset flags ret errno injected path
// [TAB path2]. Paths are last, each after a tab; they hold no tab or newline here.
static void traceCall(const struct Decision* d, const char* call, int fd, unsigned long ino,
                      long long off, const struct iovec* iov, int iovcnt, long flags, long ret,
                      int err, const char* path, const char* path2) {
    openTrace();
    if (traceFd < 0) {
        return;
    }
    size_t len = 0;
    const off_t at = dataEnd;
    for (int i = 0; i < iovcnt; ++i) {
        len += iov[i].iov_len;
    }
    // The bytes that reached the file: all of them, or as many as the call wrote.
    size_t keep = ret >= 0 && (size_t)ret < len ? (size_t)ret : (ret < 0 ? 0 : len);
    if (dataFd >= 0 && keep > 0) {
        size_t left = keep;
        for (int i = 0; i < iovcnt && left > 0; ++i) {
            const size_t n = iov[i].iov_len < left ? iov[i].iov_len : left;
            rawWriteAll(dataFd, iov[i].iov_base, n);
            left -= n;
        }
        dataEnd += (off_t)keep;
    }
    char line[3 * PATH_MAX + 256];
    const int n = snprintf(
        line, sizeof line, "%ld %ld %ld %ld %s %d %lu %lld %zu %lld %ld %ld %d %d\t%s\t%s\n",
        ++sequence, d->window, d->ord, (long)syscall(SYS_gettid), call, fd, ino, off, keep,
        (long long)at, flags, ret, err, d->inject, path ? path : "", path2 ? path2 : "");
    if (n > 0) {
        rawWriteAll(traceFd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    }
}

#define REAL(name, type)                             \
    static type real_##name;                         \
    if (real_##name == NULL) {                       \
        real_##name = (type)dlsym(RTLD_NEXT, #name); \
    }

static int writesFile(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 ||
           (flags & O_TMPFILE) == O_TMPFILE;
}

typedef int (*openat_t)(int, const char*, int, ...);

static int doOpen(openat_t real, int dirfd, const char* path, int flags, mode_t mode) {
    if (!writesFile(flags) || !countedPath(dirfd, path)) {
        return real(dirfd, path, flags, mode);
    }
    char full[PATH_MAX];
    pathAt(dirfd, path, full, sizeof full);
    pthread_mutex_lock(&lock);
    const struct Decision d = decide(0);
    struct stat before;
    const int existed = fstatat(dirfd, path, &before, 0) == 0;
    int ret;
    int err = 0;
    if (d.inject > 0) {
        ret = -1;
        err = d.inject;
    } else {
        ret = real(dirfd, path, flags, mode);
        err = ret < 0 ? errno : 0;
    }
    unsigned long ino = 0;
    if (ret >= 0) {
        countedFd(ret, &ino);
    }
    // The flags as traced: the open's own, and 1<<30 when it made the file.
    traceCall(&d, "open", ret, ino, 0, NULL, 0, (long)flags | (existed ? 0 : (1L << 30)), ret, err,
              full, NULL);
    pthread_mutex_unlock(&lock);
    errno = err;
    return ret;
}

static int openMode(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

static int openatVia(const char* sym, int dirfd, const char* path, int flags, mode_t mode) {
    static openat_t real;
    if (real == NULL) {
        real = (openat_t)dlsym(RTLD_NEXT, "openat");
    }
    (void)sym;
    return doOpen(real, dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = openMode(flags, ap);
    va_end(ap);
    return openatVia("open", AT_FDCWD, path, flags, (mode_t)mode);
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = openMode(flags, ap);
    va_end(ap);
    return openatVia("open64", AT_FDCWD, path, flags, (mode_t)mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = openMode(flags, ap);
    va_end(ap);
    return openatVia("openat", dirfd, path, flags, (mode_t)mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = openMode(flags, ap);
    va_end(ap);
    return openatVia("openat64", dirfd, path, flags, (mode_t)mode);
}

// A socket write that begins an HTTP reply: recorded, never counted.
static void noteReply(int fd, const struct iovec* iov, int iovcnt) {
    struct stat st;
    if (iovcnt < 1 || iov[0].iov_len < 12 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        memcmp(iov[0].iov_base, "HTTP/1.1 ", 9) != 0) {
        return;
    }
    char status[4];
    memcpy(status, (const char*)iov[0].iov_base + 9, 3);
    status[3] = '\0';
    pthread_mutex_lock(&lock);
    const struct Decision d = {currentWindow, 0, 0};
    traceCall(&d, "reply", fd, 0, 0, NULL, 0, 0, atol(status), 0, status, NULL);
    pthread_mutex_unlock(&lock);
}

// The write-like calls: `real` does the write of the given bytes (possibly fewer of them).
typedef ssize_t (*writer_t)(int fd, const struct iovec* iov, int iovcnt, off_t off, void* real);

static ssize_t doWrite(const char* call, int fd, const struct iovec* iov, int iovcnt, off_t off,
                       writer_t run, void* real) {
    unsigned long ino = 0;
    if (!countedFd(fd, &ino)) {
        noteReply(fd, iov, iovcnt);
        return run(fd, iov, iovcnt, off, real);
    }
    pthread_mutex_lock(&lock);
    const struct Decision d = decide(1);
    // Where the bytes go: the offset given, or the file's own.
    const long long at = off >= 0 ? (long long)off : (long long)lseek(fd, 0, SEEK_CUR);
    ssize_t ret;
    int err = 0;
    size_t len = 0;
    for (int i = 0; i < iovcnt; ++i) {
        len += iov[i].iov_len;
    }
    if (d.inject > 0) {
        ret = -1;
        err = d.inject;
    } else if (d.inject < 0 && len > 1) {
        // Half of the bytes, from the front.
        struct iovec part[64];
        int n = 0;
        size_t left = len / 2;
        for (int i = 0; i < iovcnt && left > 0 && n < 64; ++i, ++n) {
            part[n] = iov[i];
            if (part[n].iov_len > left) {
                part[n].iov_len = left;
            }
            left -= part[n].iov_len;
        }
        ret = run(fd, part, n, off, real);
        err = ret < 0 ? errno : 0;
    } else {
        ret = run(fd, iov, iovcnt, off, real);
        err = ret < 0 ? errno : 0;
    }
    char path[PATH_MAX];
    pathOfFd(fd, path, sizeof path);
    traceCall(&d, call, fd, ino, at, iov, iovcnt, 0, (long)ret, err, path, NULL);
    pthread_mutex_unlock(&lock);
    errno = err;
    return ret;
}

typedef ssize_t (*write_t)(int, const void*, size_t);
typedef ssize_t (*pwrite_t)(int, const void*, size_t, off_t);
typedef ssize_t (*writev_t)(int, const struct iovec*, int);
typedef ssize_t (*pwritev_t)(int, const struct iovec*, int, off_t);

static ssize_t runWrite(int fd, const struct iovec* iov, int iovcnt, off_t off, void* real) {
    (void)off;
    return iovcnt == 0 ? 0 : ((write_t)real)(fd, iov[0].iov_base, iov[0].iov_len);
}
static ssize_t runPwrite(int fd, const struct iovec* iov, int iovcnt, off_t off, void* real) {
    return iovcnt == 0 ? 0 : ((pwrite_t)real)(fd, iov[0].iov_base, iov[0].iov_len, off);
}
static ssize_t runWritev(int fd, const struct iovec* iov, int iovcnt, off_t off, void* real) {
    (void)off;
    return ((writev_t)real)(fd, iov, iovcnt);
}

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(write, write_t);
    const struct iovec one = {(void*)buf, count};
    return doWrite("write", fd, &one, 1, -1, runWrite, (void*)real_write);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t off) {
    REAL(pwrite, pwrite_t);
    const struct iovec one = {(void*)buf, count};
    return doWrite("pwrite", fd, &one, 1, off, runPwrite, (void*)real_pwrite);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t off) {
    REAL(pwrite64, pwrite_t);
    const struct iovec one = {(void*)buf, count};
    return doWrite("pwrite", fd, &one, 1, off, runPwrite, (void*)real_pwrite64);
}
ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    REAL(writev, writev_t);
    return doWrite("writev", fd, iov, iovcnt, -1, runWritev, (void*)real_writev);
}

typedef ssize_t (*sendmsg_t)(int, const struct msghdr*, int);
ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
    REAL(sendmsg, sendmsg_t);
    if (msg != NULL) {
        noteReply(fd, msg->msg_iov, (int)msg->msg_iovlen);
    }
    return real_sendmsg(fd, msg, flags);
}

// fsync, fdatasync, ftruncate: calls on a descriptor without bytes.
typedef int (*fdcall_t)(int);
typedef int (*ftruncate_t)(int, off_t);

static int doFdCall(const char* call, int fd, long long arg, int (*run)(int, long long, void*),
                    void* real) {
    unsigned long ino = 0;
    if (!countedFd(fd, &ino)) {
        return run(fd, arg, real);
    }
    pthread_mutex_lock(&lock);
    const struct Decision d = decide(0);
    int ret;
    int err = 0;
    if (d.inject > 0) {
        ret = -1;
        err = d.inject;
    } else {
        ret = run(fd, arg, real);
        err = ret < 0 ? errno : 0;
    }
    char path[PATH_MAX];
    pathOfFd(fd, path, sizeof path);
    traceCall(&d, call, fd, ino, arg, NULL, 0, 0, ret, err, path, NULL);
    pthread_mutex_unlock(&lock);
    errno = err;
    return ret;
}

static int runSync(int fd, long long arg, void* real) {
    (void)arg;
    return ((fdcall_t)real)(fd);
}
static int runTruncate(int fd, long long arg, void* real) {
    return ((ftruncate_t)real)(fd, (off_t)arg);
}

int fsync(int fd) {
    REAL(fsync, fdcall_t);
    return doFdCall("fsync", fd, 0, runSync, (void*)real_fsync);
}
int fdatasync(int fd) {
    REAL(fdatasync, fdcall_t);
    return doFdCall("fdatasync", fd, 0, runSync, (void*)real_fdatasync);
}
int ftruncate(int fd, off_t length) {
    REAL(ftruncate, ftruncate_t);
    return doFdCall("ftruncate", fd, (long long)length, runTruncate, (void*)real_ftruncate);
}
int ftruncate64(int fd, off_t length) {
    REAL(ftruncate64, ftruncate_t);
    return doFdCall("ftruncate", fd, (long long)length, runTruncate, (void*)real_ftruncate64);
}

// The calls on names: rename, link, unlink, mkdir, each through its *at form.
typedef int (*renameat2_t)(int, const char*, int, const char*, unsigned);
typedef int (*linkat_t)(int, const char*, int, const char*, int);
typedef int (*unlinkat_t)(int, const char*, int);
typedef int (*mkdirat_t)(int, const char*, mode_t);

enum NameCall { RENAME, LINK, UNLINK, MKDIR };

static int runName(enum NameCall kind, int dfd, const char* path, int dfd2, const char* path2,
                   long flags) {
    switch (kind) {
        case RENAME: {
            REAL(renameat2, renameat2_t);
            if (flags == 0) {
                // Not every file system has renameat2; plain renameat always works.
                static int (*plain)(int, const char*, int, const char*);
                if (plain == NULL) {
                    plain =
                        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
                }
                return plain(dfd, path, dfd2, path2);
            }
            return real_renameat2(dfd, path, dfd2, path2, (unsigned)flags);
        }
        case LINK: {
            REAL(linkat, linkat_t);
            return real_linkat(dfd, path, dfd2, path2, (int)flags);
        }
        case UNLINK: {
            REAL(unlinkat, unlinkat_t);
            return real_unlinkat(dfd, path, (int)flags);
        }
        case MKDIR: {
            REAL(mkdirat, mkdirat_t);
            return real_mkdirat(dfd, path, (mode_t)flags);
        }
    }
    return -1;
}

static const char* const nameCalls[] = {"rename", "link", "unlink", "mkdir"};

static int doName(enum NameCall kind, int dfd, const char* path, int dfd2, const char* path2,
                  long flags) {
    if (!countedPath(dfd, path)) {
        return runName(kind, dfd, path, dfd2, path2, flags);
    }
    char full[PATH_MAX];
    char full2[PATH_MAX];
    pathAt(dfd, path, full, sizeof full);
    pathAt(dfd2, path2, full2, sizeof full2);
    pthread_mutex_lock(&lock);
    const struct Decision d = decide(0);
    // The inode the call names, for the model of the file system that replays the trace.
    struct stat st;
    const unsigned long ino =
        fstatat(dfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (unsigned long)st.st_ino : 0;
    int ret;
    int err = 0;
    if (d.inject > 0) {
        ret = -1;
        err = d.inject;
    } else {
        ret = runName(kind, dfd, path, dfd2, path2, flags);
        err = ret < 0 ? errno : 0;
    }
    unsigned long made = ino;
    if (kind == MKDIR && ret == 0 && fstatat(dfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        made = (unsigned long)st.st_ino;
    }
    traceCall(&d, nameCalls[kind], -1, made, 0, NULL, 0, flags, ret, err, full,
              path2 ? full2 : NULL);
    pthread_mutex_unlock(&lock);
    errno = err;
    return ret;
}

int rename(const char* from, const char* to) {
    return doName(RENAME, AT_FDCWD, from, AT_FDCWD, to, 0);
}
int renameat(int dfd, const char* from, int dfd2, const char* to) {
    return doName(RENAME, dfd, from, dfd2, to, 0);
}
int renameat2(int dfd, const char* from, int dfd2, const char* to, unsigned flags) {
    return doName(RENAME, dfd, from, dfd2, to, (long)flags);
}
int link(const char* from, const char* to) {
    return doName(LINK, AT_FDCWD, from, AT_FDCWD, to, 0);
}
int linkat(int dfd, const char* from, int dfd2, const char* to, int flags) {
    return doName(LINK, dfd, from, dfd2, to, flags);
}
int unlink(const char* path) {
    return doName(UNLINK, AT_FDCWD, path, AT_FDCWD, NULL, 0);
}
int unlinkat(int dfd, const char* path, int flags) {
    return doName(UNLINK, dfd, path, AT_FDCWD, NULL, flags);
}
int mkdir(const char* path, mode_t mode) {
    return doName(MKDIR, AT_FDCWD, path, AT_FDCWD, NULL, (long)mode);
}
int mkdirat(int dfd, const char* path, mode_t mode) {
    return doName(MKDIR, dfd, path, AT_FDCWD, NULL, (long)mode);
}
