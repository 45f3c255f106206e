// Finding an include file on disk.
#pragma once

#include <string>

namespace tabulon {

// Opens the include file `name` for reading and returns its descriptor, or
// -1 if it is not found. Tried in order: the name as written; `alt_path`
// followed by the name (when `alt_path` is set); then, only if both failed,
// the name with each backslash read as "/", and that name with each path
// component matched to a directory entry ignoring ASCII case (an exact
// entry wins, else the first in byte order); then the same two for
// `alt_path` followed by the name. A directory counts as not found.
// Relative names are seen from `folder` when it is set.
int open_include_file(const std::string& name, const std::string& alt_path, const std::string& folder = "");

// The case-insensitive resolution used above: `path` with each component
// replaced by the matching entry of its directory; empty if a component has
// no match.
std::string match_path_case(const std::string& path);

}  // namespace tabulon
