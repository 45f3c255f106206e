// Replacing a file's bytes so that no failure can destroy it.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace tabulon {

// Replaces the bytes of the file at `path` (a link: of its target) with
// `bytes`: they go to a new file in the same folder, which is synced, given
// the original's permission bits (and owner and group when the process
// may) and renamed over it. `read_stat` is the file's state when it was
// read: if its size or modification time has changed since, nothing is
// written. On any failure the original is as it was, no new file is left,
// and the text of the failure is returned.
std::optional<std::string> replace_file(const std::string& path, std::string_view bytes, const struct stat& read_stat);

}  // namespace tabulon
