/*
 * Turns a command line of options and paths into formatted text, a list of names, diffs or
 * rewritten files, and returns the exit status. run_file_form parses and checks the arguments,
 * completes the settings, expands the paths into sources and passes each one to
 * form_run::format_one through run_in_order. Those calls may run on several threads at once, so
 * they only read the shared form_run and return their text and flags in a source_outcome. The
 * calling thread alone writes the outcomes, in list order. Rewriting is the exception: format_one
 * replaces the file itself.
 */
#include "run/file_form.h"

#include "io/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/run_settings.h"
#include "run/engine.h"
#include "run/in_place_write.h"
#include "run/ordered_jobs.h"
#include "run/slash_options.h"
#include "run/tree_walk.h"
#include "run/unified_diff.h"

#ifndef TABULON_VERSION
#error "TABULON_VERSION comes from the build"
#endif

namespace tabulon {
namespace {

// The status numbers in the last lines must agree with exit_would_change and exit_error.
constexpr std::string_view usage_text =
    "Usage: tabulon [--check | --diff | --write] [--jobs=N] [--stdin-name=NAME]\n"
    "               [/options] [--] [PATH ...]\n"
    "       tabulon --help | --version\n"
    "       tabulon <input_file> <output_file> [/<options> ...]   (classic form)\n"
    "\n"
    "Formats 8086 macro-assembler source. With no mode, the one PATH (or\n"
    "standard input, for no PATH or the PATH -) is formatted to standard output.\n"
    "A folder stands for every .asm and .inc file below it (any letter case),\n"
    "skipping names that begin with a dot and links to folders.\n"
    "\n"
    "Modes:\n"
    "  -c, --check            list the files that would change; status 1 if any\n"
    "  -d, --diff             write a unified diff of each file that would change\n"
    "                         (apply it with patch -p0); status 1 if any\n"
    "  -w, --write            rewrite the files that would change, safely\n"
    "\n"
    "Options:\n"
    "  -j N, --jobs=N         format on N threads (default: one per core)\n"
    "  --stdin-name=NAME      name standard input in messages and diffs; its\n"
    "                         include files are looked up from NAME's folder\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "  --                     every argument after it is a PATH\n"
    "  /tn                    tab width n\n"
    "  /s                     pad with spaces, not tabs\n"
    "  /cn                    comments start at column n\n"
    "  /i1n ... /i4n          the four alignment columns\n"
    "  /p<folder>             folder also searched for include files (a relative\n"
    "                         one is taken from the folder tabulon starts in)\n"
    "  /k                     keep every letter's case (case-sensitive names)\n"
    "\n"
    "Quoted text, comments and blank lines are always kept, and every file is\n"
    "checked to mean what it meant before; a file that fails is left unchanged.\n"
    "Messages go to standard error. Status: 0 done, 1 --check or --diff found\n"
    "changes, 2 an error.\n";

constexpr std::string_view help_hint = "tabulon: see 'tabulon --help'\n";

enum class form_mode { filter, check, diff, write };

struct form_options {
  form_mode mode = form_mode::filter;
  // Tells a given mode from the default, so that set_mode accepts --check twice but refuses
  // --check with --diff.
  bool mode_given = false;
  // 0 means not given: run_file_form then picks the number itself.
  unsigned jobs = 0;
  std::optional<std::string> stdin_name;
  run_settings settings;
  std::vector<std::string> paths;
};

// Thrown while the command line is checked and caught in run_file_form, which adds the "tabulon: "
// prefix, the newline and the hint.
struct usage_error {
  std::string text;
};

// What one source gives: the bytes for each stream, in order.
struct source_outcome {
  std::string out, err;
  // An error outranks a change in the exit status. Both can be set, as when a changed file cannot
  // be replaced.
  bool error = false;
  bool changed = false;
};

// getcwd fails with ERANGE while the buffer is too small, so the size doubles: a path of 300 bytes
// fails at 256 and fits at 512. Any other failure gives an empty string.
std::string start_folder() {
  std::string folder(256, '\0');
  while (!getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE) return {};
    folder.resize(folder.size() * 2);
  }
  // Cuts the string at the terminator, or the unused zero bytes of the buffer would stay part of
  // the path.
  folder.resize(strlen(folder.c_str()));
  return folder;
}

std::optional<unsigned> read_jobs(std::string_view value) {
  // Six digits at most keep n below 1,000,000, so the sum below cannot overflow.
  if (value.empty() || value.size() > 6) return std::nullopt;
  unsigned n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // 0 is refused because form_options uses it for "not given".
  if (n < 1) return std::nullopt;
  // More threads than this only cost memory.
  return std::min(n, 256u);
}

void set_mode(form_options& o, form_mode m) {
  if (o.mode_given && o.mode != m) throw usage_error{"give only one of --check, --diff and --write"};
  o.mode = m;
  o.mode_given = true;
}

// Returns nothing when the run is over (help or version printed).
std::optional<form_options> parse_arguments(int argc, const char* const* argv, const form_streams& streams) {
  form_options o;
  bool only_paths = false;
  for (int n = 1; n < argc; ++n) {
    const std::string_view arg = argv[n];
    // Moves n on, so the loop does not read the value again as an argument. The value is taken
    // whatever it looks like: in "-j --check", read_jobs gets "--check" and refuses it.
    auto value_of = [&](std::string_view option) -> std::string_view {
      if (n + 1 >= argc) throw usage_error{std::string(option) + " needs a value"};
      return argv[++n];
    };
    // Empty arguments must be taken here, since the tests further down read arg[0].
    if (only_paths || arg == "-" || arg.empty()) {
      o.paths.emplace_back(arg);
    } else if (arg == "--") {
      only_paths = true;
    } else if (arg == "--check" || arg == "-c") {
      set_mode(o, form_mode::check);
    } else if (arg == "--diff" || arg == "-d") {
      set_mode(o, form_mode::diff);
    } else if (arg == "--write" || arg == "-w") {
      set_mode(o, form_mode::write);
    } else if (arg == "--help" || arg == "-h") {
      // Help ends the parse at once: a mistake before it is still reported, but arguments after it
      // are not looked at.
      write_all(streams.out, usage_text);
      return std::nullopt;
    } else if (arg == "--version" || arg == "-V") {
      write_all(streams.out, "tabulon " TABULON_VERSION "\n");
      return std::nullopt;
    } else if (arg == "--jobs" || arg == "-j" || arg.starts_with("--jobs=") ||
               (arg.starts_with("-j") && !arg.starts_with("--"))) {
      // "-j 4" takes the next argument, "--jobs=4" drops its first 7 characters and "-j4" its
      // first 2.
      std::string_view v = arg == "--jobs" || arg == "-j" ? value_of(arg)
                           : arg.starts_with("--jobs=")   ? arg.substr(7)
                                                          : arg.substr(2);
      std::optional<unsigned> jobs = read_jobs(v);
      if (!jobs) throw usage_error{"--jobs needs a whole number of at least 1, not '" + std::string(v) + "'"};
      o.jobs = *jobs;
    } else if (arg == "--stdin-name" || arg.starts_with("--stdin-name=")) {
      std::string_view v = arg == "--stdin-name" ? value_of(arg) : arg.substr(13);
      if (v.empty()) throw usage_error{"--stdin-name needs a name"};
      o.stdin_name.emplace(v);
    } else if (arg[0] == '-') {
      throw usage_error{"unknown option " + std::string(arg)};
    } else if (is_slash_option(arg) &&
               // "/project/a.asm" is read as /p only when no such file or
               // folder exists: a tree named on the command line must never
               // become an include folder while standard input is read.
               !(arg.find('/', 1) != std::string_view::npos && access(std::string(arg).c_str(), F_OK) == 0)) {
      if (arg[1] == 'd') throw usage_error{"/d (the trace) works only in the classic form"};
      if (std::optional<std::string_view> bad = apply_slash_option(arg, o.settings)) {
        // Trailing newlines go, because the argument is added behind the text on the same line.
        std::string text(*bad);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        throw usage_error{text + " in " + std::string(arg)};
      }
    } else {
      o.paths.emplace_back(arg);
    }
  }
  return o;
}

// Appends until read returns 0, as a short read is not yet the end. On false, errno holds the
// reason and bytes may hold a part of the input.
bool read_fd(int fd, std::string& bytes) {
  char buf[128 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Filled in before run_in_order starts and left alone while it runs, so the threads can read it
// without a lock.
struct form_run {
  form_options options;
  std::string start;

  // Failures come back as text and a flag in the outcome, so one bad file does not stop the
  // others.
  source_outcome format_one(const source_entry& entry) const {
    source_outcome r;
    const std::string name = entry.is_stdin ? options.stdin_name.value_or("<stdin>") : entry.name;
    // Appends to err, so that diagnostics gathered earlier stay in front of the failure.
    auto fail = [&](const std::string& text) {
      r.err += name + ": " + text + "\n";
      r.error = true;
      return r;
    };
    if (!entry.error.empty()) {
      r.err = entry.error + "\n";
      r.error = true;
      return r;
    }
    std::string bytes;
    struct stat read_stat {};
    std::string path;
    if (entry.is_stdin) {
      if (!read_fd(STDIN_FILENO, bytes)) return fail(std::string("cannot read: ") + strerror(errno));
      // Standard input named after a file stands for that file: an include
      // that leads back to it is a cycle, as it is when the file is named.
      struct stat named {};
      if (options.stdin_name && stat(absolute_name(start, *options.stdin_name).c_str(), &named) == 0 &&
          S_ISREG(named.st_mode)) {
        // Only the identity is taken, not the size or times: the bytes came from standard input,
        // not from this file.
        read_stat.st_dev = named.st_dev;
        read_stat.st_ino = named.st_ino;
      }
    } else {
      path = absolute_name(start, entry.name);
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return fail(std::string("cannot open: ") + strerror(errno));
      // Asks the open descriptor, not the path, so the state belongs to the file whose bytes are
      // read. It is taken before the reading, so replace_file can notice a later change of size or
      // modification time. A folder opens for reading without an error, hence the second test.
      if (fstat(fd, &read_stat) != 0 || S_ISDIR(read_stat.st_mode)) {
        ::close(fd);
        return fail("cannot read: not a file");
      }
      const bool ok = read_fd(fd, bytes);
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      if (!ok) return fail(std::string("cannot read: ") + strerror(err));
    }

    // A copy for each source, because the include folder differs between sources while other
    // threads read the shared options.
    run_settings settings = options.settings;
    // Includes are looked up as a run in the file's own folder would.
    const std::string named_folder =
        entry.is_stdin ? (options.stdin_name ? folder_of(*options.stdin_name) : std::string()) : folder_of(entry.name);
    // With no folder named, as for unnamed standard input, this is the start folder.
    settings.include_folder = named_folder.empty() ? start : absolute_name(start, named_folder);
    source_result formatted = format_source(settings, source_job{bytes, name, read_stat.st_dev, read_stat.st_ino});
    r.err += formatted.diagnostics;
    if (!formatted.diagnostics.empty() && formatted.diagnostics.back() != '\n') r.err.push_back('\n');
    const bool usable = !formatted.failed && formatted.meaning_changed_line == 0;
    if (formatted.meaning_changed_line != 0) {
      r.err += name + ":" + std::to_string(formatted.meaning_changed_line) +
               ": internal error: formatting would change the meaning of this line; file left unchanged\n";
    }
    if (!usable) {
      r.error = true;
      // A filter that fails hands its input back, so that an editor that
      // replaces its buffer with the output loses nothing.
      if (options.mode == form_mode::filter) r.out = std::move(bytes);
      return r;
    }
    r.changed = formatted.output != bytes;
    switch (options.mode) {
      case form_mode::filter: r.out = std::move(formatted.output); break;
      case form_mode::check:
        if (r.changed) r.out = name + "\n";
        break;
      case form_mode::diff:
        if (r.changed) r.out = unified_diff(bytes, formatted.output, name);
        break;
      case form_mode::write:
        if (r.changed) {
          // Runs on the worker's thread, so files may be replaced out of list order; only their
          // messages are ordered. Passing read_stat lets replace_file refuse a file that has
          // changed since it was read.
          if (std::optional<std::string> bad = replace_file(path, formatted.output, read_stat)) return fail(*bad);
        }
        break;
    }
    return r;
  }
};

long monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 5 s and 250,000,000 ns give 5250.
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The progress line on a terminal: rewritten in place, cleared before any
// other text and at the end.
struct progress_line {
  int fd = STDERR_FILENO;
  bool on = false;
  bool shares_terminal_with_output = false;  // standard output is the terminal too
  bool shown = false;
  long last_ms = 0;

  void clear() {
    // Goes back to the first column and erases to the end of the line.
    if (shown) write_all(fd, "\r\033[K");
    shown = false;
  }
  void update(std::size_t done, std::size_t total) {
    if (!on) return;
    const long now = monotonic_ms();
    // At most one redraw in 100 ms; counts that arrive sooner are dropped, so the last one may not
    // be shown.
    if (now - last_ms < 100) return;
    last_ms = now;
    // Without a newline the cursor stays on this line, where the next update or clear overwrites
    // it.
    const std::string text = "\rtabulon: " + std::to_string(done) + "/" + std::to_string(total) + " files\033[K";
    write_all(fd, text);
    shown = true;
  }
};

}  // namespace

// A lone "-" counts too, while "in.asm out.asm /s" does not choose this form. An empty argument is
// harmless: its first character is the terminator.
bool wants_file_form(int argc, const char* const* argv) {
  for (int n = 1; n < argc; ++n) {
    if (argv[n][0] == '-') return true;
  }
  return false;
}

int run_file_form(int argc, const char* const* argv, const form_streams& streams) {
  form_run run;
  try {
    std::optional<form_options> parsed = parse_arguments(argc, argv, streams);
    if (!parsed) return 0;
    run.options = std::move(*parsed);
    // Needed before the folder test below, which resolves a relative path against it.
    run.start = start_folder();
    form_options& o = run.options;
    // From here on there is at least one path, which the use of paths[0] relies on.
    if (o.paths.empty()) o.paths.push_back("-");
    if (o.mode == form_mode::write) {
      for (const std::string& p : o.paths) {
        // format_one has no path for standard input, so replace_file would have nothing to
        // replace.
        if (p == "-") throw usage_error{"--write cannot rewrite standard input"};
      }
    }
    if (o.mode == form_mode::filter) {
      struct stat st;
      const bool folder =
          o.paths[0] != "-" && stat(absolute_name(run.start, o.paths[0]).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      // A filter writes one text. A path that does not exist passes this test, as stat fails, and
      // is reported later as a source.
      if (o.paths.size() > 1 || folder) throw usage_error{"give --check, --diff or --write"};
    }
  } catch (const usage_error& e) {
    write_all(streams.err, "tabulon: " + e.text + "\n");
    write_all(streams.err, help_hint);
    return exit_error;
  }

  form_options& o = run.options;
  // The file form always keeps kept text and checks the meaning.
  o.settings.safe_layout = true;
  o.settings.check_meaning = true;
  o.settings.lenient_includes = true;
  o.settings.debug = 0;
  // A relative include folder is the one below the folder tabulon started in,
  // whatever folder a source's includes are looked up from.
  std::string& alt = o.settings.alt_include_path;
  // Started in /work, "inc" becomes "/work/inc"; a name that begins with either slash stays as it
  // is.
  if (!alt.empty() && alt[0] != '/' && alt[0] != '\\') alt = run.start + "/" + alt;

  // Listed in full before any work, which gives the progress line its total. The jobs refer to
  // these entries, so the list must outlive run_in_order.
  const std::vector<source_entry> sources = list_sources(o.paths, run.start);
  unsigned jobs = o.jobs;
  // hardware_concurrency may return 0 when the number is unknown.
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());

  progress_line progress;
  progress.fd = streams.err;
  progress.on = sources.size() > 1 && isatty(streams.err);
  progress.shares_terminal_with_output = isatty(streams.out);
  bool any_error = false, any_change = false, out_ok = true;
  int out_errno = 0;
  // The first function runs on the workers, the second on this thread in list order, so the flags
  // and the progress line need no lock.
  run_in_order(
      sources.size(), jobs, [&](std::size_t i) { return run.format_one(sources[i]); },
      [&](std::size_t i, source_outcome&& r) {
        any_error |= r.error;
        any_change |= r.changed;
        if (!r.err.empty() || (!r.out.empty() && progress.shares_terminal_with_output)) progress.clear();
        // After one failed write no more output is tried, but the remaining sources are still
        // worked through and their messages written. errno is kept at once, before later calls can
        // change it.
        if (!r.out.empty() && out_ok && !write_all(streams.out, r.out)) {
          out_ok = false;
          out_errno = errno;
        }
        if (!r.err.empty()) write_all(streams.err, r.err);
        progress.update(i + 1, sources.size());
      });
  progress.clear();
  if (!out_ok) {
    write_all(streams.err, std::string("tabulon: cannot write standard output: ") + strerror(out_errno) + "\n");
    return exit_error;
  }
  // Errors are tested first: --check with one unreadable file and one that would change returns 2,
  // not 1. A successful --write returns 0 even when it changed files.
  if (any_error) return exit_error;
  if (any_change && (o.mode == form_mode::check || o.mode == form_mode::diff)) return exit_would_change;
  return 0;
}

}  // namespace tabulon
