/*
 * Turns an include name into an open read-only descriptor, trying the spellings that need no
 * directory reading before those that do. Each candidate goes through the same opener, so a
 * directory or a name with a NUL byte fails like a missing file and the search moves on. Nothing
 * is kept between calls, and the descriptor returned is left open for the caller.
 */
#include "equates/include_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "classify/char_class.h"

namespace tabulon {
namespace {

int open_regular(const std::string& path) {
  // A file name cannot hold a NUL byte, so such a name names nothing.
  if (path.empty() || path.find('\0') != std::string::npos) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // A directory opens for reading without error, so it is caught only here. Asking the descriptor,
  // not the path, checks the very file that was opened.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_upper(a[i]) != to_upper(b[i])) return false;
  }
  return true;
}

std::string backslashes_as_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// `path` as seen from `folder` (empty: the current folder).
std::string from_folder(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty() || path[0] == '/') return path;
  return folder + "/" + path;
}

// With `folder` "src", the name "INC\A.ASM" is tried as "src/INC/A.ASM" and then, say, as
// "src/inc/a.asm". The folder's own components are matched ignoring case too.
int open_posix_forms(const std::string& name, const std::string& folder) {
  std::string slashed = from_folder(folder, backslashes_as_slashes(name));
  int fd = open_regular(slashed);
  if (fd >= 0) return fd;
  std::string matched = match_path_case(slashed);
  return matched.empty() ? -1 : open_regular(matched);
}

}  // namespace

std::string match_path_case(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  std::string result;
  std::size_t i = 0;
  if (path[0] == '/') {
    result = "/";
    i = 1;
  }
  // A path that ends in "/" comes round once more with `i` at its size: the component is then
  // empty and the loop ends.
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    bool last = slash == std::string::npos;
    std::string comp = path.substr(i, last ? std::string::npos : slash - i);
    if (!comp.empty() && comp != "." && comp != "..") {
      std::string exact = result + comp;
      struct stat st;
      if (lstat(exact.c_str(), &st) == 0) {
        result = exact;
      } else {
        DIR* dir = opendir(result.empty() ? "." : result.c_str());
        if (!dir) return {};
        std::string best;
        bool found = false;
        while (dirent* entry = readdir(dir)) {
          std::string_view entry_name = entry->d_name;
          if (!same_ignoring_case(entry_name, comp)) continue;
          // Directory order is arbitrary, so the lowest name in byte order is kept: "DEFS.INC"
          // wins over "Defs.inc" on each run.
          if (!found || entry_name < best) {
            best = entry_name;
            found = true;
          }
        }
        closedir(dir);
        if (!found) return {};
        result += best;
      }
    } else {
      result += comp;
    }
    if (last) break;
    result += '/';
    i = slash + 1;
  }
  return result;
}

int open_include_file(const std::string& name, const std::string& alt_path, const std::string& folder) {
  // An empty name names nothing, also when seen from a folder.
  if (name.empty() && alt_path.empty()) return -1;
  int fd = name.empty() ? -1 : open_regular(from_folder(folder, name));
  if (fd >= 0) return fd;
  if (!alt_path.empty()) {
    // The two are joined with no separator: "lib/" and "a.inc" give "lib/a.inc", but "lib" gives
    // "liba.inc".
    fd = open_regular(from_folder(folder, alt_path + name));
    if (fd >= 0) return fd;
  }
  // Names written for systems whose paths use backslashes and ignore case.
  fd = name.empty() ? -1 : open_posix_forms(name, folder);
  if (fd >= 0) return fd;
  if (!alt_path.empty()) fd = open_posix_forms(alt_path + name, folder);
  return fd;
}

}  // namespace tabulon
