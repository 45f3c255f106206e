#include "run/in_place_write.h"

#include "io/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tabulon {
namespace {

bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string failure(const char* what, int err) { return std::string(what) + ": " + strerror(err); }

// A name no other run is using: pid, a counter and the clock, tried until
// an exclusive create succeeds.
int create_new_file(const std::string& folder, const std::string& base, std::string& made) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long tag =
        (static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20)) + counter.fetch_add(1);
    made = folder + "." + base + ".tabulon-" + std::to_string(tag);
    int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<std::string> replace_file(const std::string& path, std::string_view bytes, const struct stat& read_stat) {
  // A link's target is what gets the new bytes; the link stays a link.
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return failure("cannot write", errno);
  const std::string target = resolved;
  struct stat now;
  if (stat(target.c_str(), &now) != 0) return failure("cannot write", errno);
  if (!S_ISREG(now.st_mode)) return std::string("cannot write: not a regular file");
  if (!same_state(now, read_stat)) return std::string("changed while it was formatted; left unchanged");
  // Renaming over a file needs only the folder's permission: a file its
  // owner made read-only is refused as a write to it would be.
  if (access(target.c_str(), W_OK) != 0) return failure("cannot write", errno);

  const std::size_t slash = target.rfind('/');
  const std::string folder = target.substr(0, slash + 1);
  const std::string base = target.substr(slash + 1);
  std::string temp;
  int fd = create_new_file(folder, base, temp);
  if (fd < 0) return failure("cannot write", errno);

  auto give_up = [&](const char* what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failure(what, err);
  };
  if (!write_all(fd, bytes)) return give_up("cannot write", errno);
  // Owner first: a change of owner may clear the set-id bits that the
  // permission bits then put back. Not being allowed to give the file away
  // is no failure: the new file then belongs to the one who runs tabulon.
  if ((now.st_uid != geteuid() || now.st_gid != getegid()) && fchown(fd, now.st_uid, now.st_gid) != 0 &&
      errno != EPERM) {
    return give_up("cannot write", errno);
  }
  if (fchmod(fd, now.st_mode & 07777) != 0) return give_up("cannot write", errno);
  // Bytes, owner and permission bits on the disk before the name points
  // at them.
  if (fsync(fd) != 0) return give_up("cannot write", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up("cannot write", errno);

  // The last look before the rename: a change made while the new bytes were
  // being written still wins.
  struct stat last;
  if (stat(target.c_str(), &last) != 0) return give_up("cannot write", errno);
  if (!same_state(last, read_stat)) {
    ::unlink(temp.c_str());
    return std::string("changed while it was formatted; left unchanged");
  }
  if (rename(temp.c_str(), target.c_str()) != 0) return give_up("cannot write", errno);
  // The rename itself reaches the disk with the folder.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    ::close(dir_fd);
  }
  return std::nullopt;
}

}  // namespace tabulon
