// A run in three threads, each handing its lines to the next in batches:
// reading and classifying, preparing, finishing. Everything the threads
// share, and how they wait for each other, is here; the reader, the writer
// and the console know nothing of threads.
#pragma once

namespace tabulon {

struct run_context;

// Reads, classifies and formats every line of `run`'s input as the run in
// one thread does, with the same output and console bytes. Returns false,
// having read nothing, if the other threads cannot be started.
bool load_obj_in_stages(run_context& run);

}  // namespace tabulon
