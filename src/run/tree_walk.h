// The list of sources that the file form's PATH arguments stand for.
#pragma once

#include <string>
#include <vector>

namespace tabulon {

struct source_entry {
  std::string name;  // as messages give it: the PATH, or PATH/sub/file
  bool is_stdin = false;
  // Set when the PATH or a folder below it cannot be read: "NAME: text",
  // without the line end. Such an entry stands in the list where the
  // failure arose, so that its message comes in order.
  std::string error;
};

// Expands `paths` in order: "-" is standard input; a folder stands for
// every regular file below it whose name ends in ".asm" or ".inc" in any
// letter case, in byte order of the paths, skipping names that begin with
// "." and symbolic links to folders; any other PATH is taken whatever its
// name. A file reached twice (by a second name, a link or an overlapping
// folder) is listed once, where first reached. Relative names are opened
// from `start_folder` (absolute, or empty for the working folder).
std::vector<source_entry> list_sources(const std::vector<std::string>& paths, const std::string& start_folder);

// `name` joined to `folder` unless it is absolute; the name itself when
// `folder` is empty.
std::string absolute_name(const std::string& folder, const std::string& name);

// The folder part of `name` ("" when it has none), as `cd FOLDER` takes it.
std::string folder_of(const std::string& name);

}  // namespace tabulon
