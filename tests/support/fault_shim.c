/* Faults on demand, for tests: an LD_PRELOAD library that makes one call fail
 * for one file.
 *
 *   TABULON_FAULT_CALL  open, read, write or close
 *   TABULON_FAULT_FILE  the file: a path as the program passes it to open, or
 *                       a name that the path ends in after a "/"
 *   TABULON_FAULT_COUNT how many such calls fail, the first ones (default:
 *                       every one); the later calls go through
 *
 * open of that file fails with EACCES (as for a file or folder without
 * permission, which root would not see); read and write on a descriptor
 * opened for it fail with EIO; close of such a descriptor really closes it
 * and then reports EIO, as a failing final write-out on a network or full
 * file system does. Without the variables nothing changes.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { max_fds = 4096 };
static unsigned char marked[max_fds];

static const char* fault_call(void) {
  const char* c = getenv("TABULON_FAULT_CALL");
  return c ? c : "";
}

static int names_fault_file(const char* path) {
  const char* want = getenv("TABULON_FAULT_FILE");
  if (!want || !*want || !path) return 0;
  size_t p = strlen(path), w = strlen(want);
  if (p == w) return strcmp(path, want) == 0;
  return p > w && path[p - w - 1] == '/' && strcmp(path + p - w, want) == 0;
}

/* Counts a call that would fail; false once the failures asked for are spent. */
static int take_fault(void) {
  static long spent;
  const char* count = getenv("TABULON_FAULT_COUNT");
  if (!count || !*count) return 1;
  /* The run's threads may both get here. */
  return __atomic_fetch_add(&spent, 1, __ATOMIC_RELAXED) < atol(count);
}

static int is_marked(int fd) { return fd >= 0 && fd < max_fds && marked[fd]; }

static int after_open(int fd, const char* path) {
  if (fd >= 0 && fd < max_fds) marked[fd] = (unsigned char)names_fault_file(path);
  return fd;
}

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
    errno = EIO;
    return -1;
  }
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, buffer, size);
}

int close(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int fail = strcmp(fault_call(), "close") == 0 && is_marked(fd) && take_fault();
  if (fd >= 0 && fd < max_fds) marked[fd] = 0;
  int result = real(fd);
  if (fail && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}
