/* Faults on demand, for tests: an LD_PRELOAD library that makes one call fail
 * for one file.
 *
 *   TABULON_FAULT_CALL  open, read, write, close, fsync, fchmod, rename,
 *                       access or change
 *   TABULON_FAULT_FILE  the file: a path as the program passes it to open, or
 *                       a name that the path ends in after a "/"; a name
 *                       holding "*" is a pattern for the last part of the
 *                       path (".a.asm.tabulon-*" for a new file made beside
 *                       a.asm)
 *   TABULON_FAULT_COUNT how many such calls fail, the first ones (default:
 *                       every one); the later calls go through
 *   TABULON_FAULT_SKIP  how many such calls go through before the first
 *                       that fails (default: none)
 *   TABULON_FAULT_ERRNO the error number that write, fsync, fchmod and
 *                       rename fail with (default EIO; 28 is a full disk)
 *
 * open of that file fails with EACCES (as for a file or folder without
 * permission, which root would not see); read and write on a descriptor
 * opened for it fail with EIO; close of such a descriptor really closes it
 * and then reports EIO, as a failing final write-out on a network or full
 * file system does. fsync and fchmod of such a descriptor fail; rename fails
 * when either name is the file; access of the file is refused with EACCES.
 * "change" makes nothing fail: closing a descriptor that was opened for
 * reading the file appends a line to the file, as an editor saving it while
 * the program works would. Without the variables nothing changes.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { max_fds = 4096 };
static unsigned char marked[max_fds];
static unsigned char opened_for_reading[max_fds];
static char* marked_path[max_fds];

static const char* fault_call(void) {
  const char* c = getenv("TABULON_FAULT_CALL");
  return c ? c : "";
}

static int names_fault_file(const char* path) {
  const char* want = getenv("TABULON_FAULT_FILE");
  if (!want || !*want || !path) return 0;
  if (strchr(want, '*')) {
    const char* last = strrchr(path, '/');
    return fnmatch(want, last ? last + 1 : path, 0) == 0;
  }
  size_t p = strlen(path), w = strlen(want);
  if (p == w) return strcmp(path, want) == 0;
  return p > w && path[p - w - 1] == '/' && strcmp(path + p - w, want) == 0;
}

/* Counts a call that would fail; false once the failures asked for are spent. */
static int take_fault(void) {
  static long spent, skipped;
  const char* skip = getenv("TABULON_FAULT_SKIP");
  /* The run's threads may both get here. */
  if (skip && *skip && __atomic_fetch_add(&skipped, 1, __ATOMIC_RELAXED) < atol(skip)) return 0;
  const char* count = getenv("TABULON_FAULT_COUNT");
  if (!count || !*count) return 1;
  return __atomic_fetch_add(&spent, 1, __ATOMIC_RELAXED) < atol(count);
}

static int is_marked(int fd) { return fd >= 0 && fd < max_fds && marked[fd]; }

static int fault_errno(void) {
  const char* e = getenv("TABULON_FAULT_ERRNO");
  return e && *e ? atoi(e) : EIO;
}

static int after_open_flags(int fd, const char* path, int flags) {
  if (fd >= 0 && fd < max_fds) {
    marked[fd] = (unsigned char)names_fault_file(path);
    opened_for_reading[fd] = (unsigned char)((flags & O_ACCMODE) == O_RDONLY);
    free(marked_path[fd]);
    marked_path[fd] = marked[fd] ? strdup(path) : NULL;
  }
  return fd;
}

#define after_open(fd, path) after_open_flags(fd, path, flags)

static mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

#define REFUSE_OPEN(path)                                                 \
  if (strcmp(fault_call(), "open") == 0 && names_fault_file(path) &&      \
      take_fault()) {                                                     \
    errno = EACCES;                                                       \
    return -1;                                                            \
  }

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REFUSE_OPEN(path);
  if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  return after_open(real(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REFUSE_OPEN(path);
  if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  return after_open(real(path, flags, mode), path);
}

int openat(int dir, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REFUSE_OPEN(path);
  if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  return after_open(real(dir, path, flags, mode), path);
}

int openat64(int dir, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REFUSE_OPEN(path);
  if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat64");
  return after_open(real(dir, path, flags, mode), path);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (strcmp(fault_call(), "read") == 0 && is_marked(fd) && take_fault()) {
    errno = EIO;
    return -1;
  }
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (strcmp(fault_call(), "write") == 0 && is_marked(fd) && take_fault()) {
    errno = fault_errno();
    return -1;
  }
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, buffer, size);
}

int close(int fd) {
  static int (*real)(int);
  static int (*real_open)(const char*, int, ...);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (!real_open) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  int fail = strcmp(fault_call(), "close") == 0 && is_marked(fd) && take_fault();
  char* change_path = NULL;
  if (fd >= 0 && fd < max_fds) {
    if (strcmp(fault_call(), "change") == 0 && marked[fd] && opened_for_reading[fd]) change_path = marked_path[fd];
    else free(marked_path[fd]);
    marked_path[fd] = NULL;
    marked[fd] = 0;
  }
  int result = real(fd);
  if (change_path) {
    int w = real_open(change_path, O_WRONLY | O_APPEND);
    if (w >= 0) {
      static ssize_t (*real_write)(int, const void*, size_t);
      if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
      real_write(w, "; edited meanwhile\n", 19);
      real(w);
    }
    free(change_path);
  }
  if (fail && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

int fsync(int fd) {
  static int (*real)(int);
  if (strcmp(fault_call(), "fsync") == 0 && is_marked(fd)) {
    errno = fault_errno();
    return -1;
  }
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  static int (*real)(int, mode_t);
  if (strcmp(fault_call(), "fchmod") == 0 && is_marked(fd)) {
    errno = fault_errno();
    return -1;
  }
  if (!real) real = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  return real(fd, mode);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (strcmp(fault_call(), "rename") == 0 && (names_fault_file(from) || names_fault_file(to))) {
    errno = fault_errno();
    return -1;
  }
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int access(const char* path, int how) {
  static int (*real)(const char*, int);
  if (strcmp(fault_call(), "access") == 0 && names_fault_file(path)) {
    errno = EACCES;
    return -1;
  }
  if (!real) real = (int (*)(const char*, int))dlsym(RTLD_NEXT, "access");
  return real(path, how);
}
