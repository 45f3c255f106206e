// A run in three threads, each handing its lines to the next in batches:
// reading and classifying, preparing, finishing. Everything the threads
// share, and how they wait for each other, is here; the reader, the writer
// and the console know nothing of threads.
#pragma once

#include <cstddef>

namespace tabulon {

struct run_context;

// A line at least this long is not copied into the batches and through
// every stage's buffer: the stages finish the lines before it, and the
// reading thread then formats it itself, in the one buffer it was read
// into, as the run in one thread does. Tests lower it, to send short lines
// that way; it is written only while no run is going on.
inline std::size_t formatted_by_reader_from = 1 << 20;

// Reads, classifies and formats every line of `run`'s input as the run in
// one thread does, with the same output and console bytes. Returns false,
// having read nothing, if the other threads cannot be started.
bool load_obj_in_stages(run_context& run);

}  // namespace tabulon
