#include "run/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace tabulon {
namespace {

using file_id = std::pair<dev_t, ino_t>;

bool ends_with_ignoring_case(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  name.remove_prefix(name.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool is_source_name(std::string_view name) {
  return ends_with_ignoring_case(name, ".asm") || ends_with_ignoring_case(name, ".inc");
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

struct walker {
  const std::string& start;
  std::set<file_id> seen;
  std::vector<source_entry> list;

  void add_file(const std::string& name, const struct stat& st) {
    if (seen.insert({st.st_dev, st.st_ino}).second) list.push_back({name, false, {}});
  }

  void add_error(const std::string& name, const char* what, int err) {
    list.push_back({name, false, name + ": " + what + ": " + strerror(err)});
  }

  void walk_folder(const std::string& name, const struct stat& folder_st) {
    // A folder reached twice (a second PATH below the first) is walked once.
    if (!seen.insert({folder_st.st_dev, folder_st.st_ino}).second) return;
    const std::string path = absolute_name(start, name);
    DIR* dir = opendir(path.c_str());
    if (!dir) return add_error(name, "cannot read folder", errno);
    // A folder sorts as its name followed by "/": walking the entries in
    // that order gives the byte order of the whole paths ("a.asm" comes
    // before "a/b.asm").
    struct child {
      std::string key;
      std::string name;
      bool folder;
    };
    std::vector<child> children;
    int read_error = 0;
    for (;;) {
      // Only readdir's own failure counts: the calls below set errno too.
      errno = 0;
      dirent* e = readdir(dir);
      if (!e) {
        read_error = errno;
        break;
      }
      std::string entry = e->d_name;
      if (entry.empty() || entry[0] == '.') continue;
      const std::string child_path = joined(path, entry);
      struct stat st;
      if (lstat(child_path.c_str(), &st) != 0) continue;  // gone meanwhile
      if (S_ISLNK(st.st_mode)) {
        // A link to a file counts as the file; links to folders are not
        // followed, and a dangling link names no file.
        if (stat(child_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      }
      if (S_ISDIR(st.st_mode)) {
        children.push_back({entry + "/", entry, true});
      } else if (S_ISREG(st.st_mode) && is_source_name(entry)) {
        children.push_back({entry, entry, false});
      }
    }
    closedir(dir);
    if (read_error != 0) return add_error(name, "cannot read folder", read_error);
    std::sort(children.begin(), children.end(), [](const child& a, const child& b) { return a.key < b.key; });
    for (const child& c : children) {
      const std::string child_name = joined(name, c.name);
      struct stat st;
      if (stat(absolute_name(start, child_name).c_str(), &st) != 0) continue;
      if (c.folder) {
        walk_folder(child_name, st);
      } else {
        add_file(child_name, st);
      }
    }
  }

  void add_path(const std::string& name) {
    if (name == "-") {
      // Standard input read twice would give nothing the second time.
      for (const source_entry& e : list) {
        if (e.is_stdin) return;
      }
      list.push_back({name, true, {}});
      return;
    }
    struct stat st;
    if (stat(absolute_name(start, name).c_str(), &st) != 0) return add_error(name, "cannot open", errno);
    if (S_ISDIR(st.st_mode)) return walk_folder(name, st);
    add_file(name, st);
  }
};

}  // namespace

std::string absolute_name(const std::string& folder, const std::string& name) {
  if (folder.empty() || (!name.empty() && name[0] == '/')) return name;
  return joined(folder, name);
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

std::vector<source_entry> list_sources(const std::vector<std::string>& paths, const std::string& start_folder) {
  walker w{start_folder, {}, {}};
  for (const std::string& p : paths) w.add_path(p);
  return std::move(w.list);
}

}  // namespace tabulon
