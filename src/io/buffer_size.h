// The size of the buffers through which files are read and written and the
// console is held.
#pragma once

#include <cstddef>

// Fuzzing builds set this small (a few KiB): lines then cross a buffer's end
// in most runs, which is where reading and writing go wrong, and a run of a
// small input allocates little, which multiplies the runs a second.
#ifndef TABULON_IO_BUFFER_BYTES
#define TABULON_IO_BUFFER_BYTES (128 * 1024)
#endif

namespace tabulon {

inline constexpr std::size_t io_buffer_bytes = TABULON_IO_BUFFER_BYTES;
static_assert(io_buffer_bytes >= 64, "the buffers must hold at least a few bytes");

}  // namespace tabulon
