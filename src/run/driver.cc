#include "run/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "classify/classifier.h"
#include "equates/equate_table.h"
#include "equates/include_scan.h"
#include "format/line_buffer.h"
#include "format/output.h"
#include "format/pipelines.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "io/line_reader.h"
#include "run/command_line.h"
#include "run/messages.h"
#include "run/settings.h"

namespace tabulon {
namespace {

std::unique_ptr<line_reader> input_file;
struct stat input_stat;

[[noreturn]] void not_found(const std::string& name) {
  console_write(name);
  console_write(file_not_found);
  fatal(exit_failure);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void refuse_same_file() {
  console_write(same_file_error);
  console_write('\n');
  console_write(help_msg);
  fatal(exit_failure);
}

}  // namespace

void openfils() {
  int in = ::open(file_in[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) not_found(file_in[0]);
  input_file = std::make_unique<line_reader>(in);
  if (fstat(in, &input_stat) != 0 || S_ISDIR(input_stat.st_mode)) not_found(file_in[0]);

  // Compared before the output is opened, so that the input is never
  // truncated; compared again on the opened file in case the name changed
  // hands in between.
  struct stat out_stat;
  if (stat(file_in[1].c_str(), &out_stat) == 0 && same_file(out_stat, input_stat)) refuse_same_file();
  int out = ::open(file_in[1].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) not_found(file_in[1]);
  if (fstat(out, &out_stat) != 0) {
    ::close(out);
    not_found(file_in[1]);
  }
  if (same_file(out_stat, input_stat)) {
    ::close(out);
    refuse_same_file();
  }
  if (S_ISREG(out_stat.st_mode) && ftruncate(out, 0) != 0) {
    ::close(out);
    not_found(file_in[1]);
  }
  output_attach(out);
  include_chain_push(input_stat.st_dev, input_stat.st_ino);
}

void load_obj() {
  for (;;) {
    read_result got = input_file->read_line(line_buff);
    if (got == read_result::end_of_file) break;
    if (got == read_result::error) {
      console_write(file_in[0]);
      console_write(file_read_error);
      fatal(exit_failure);
    }
    int line_type_returned = classify_line(line_buff);
    if (debug) {
      console_write(line_type_messages[line_type_returned]);
      console_write(":\n    ");
      console_write(line_buff);
    }
    process_line(line_type_returned);
    console_progress_dot();
  }
  console_printf("\n%d Equates processed\n", end_equ_syms);
}

int run_tabulon(int argc, const char* const* argv) {
  reset_settings();
  reset_equates();
  include_chain_reset();
  continued_line_flag = 0;
  file_in[0].clear();
  file_in[1].clear();
  console_begin_run();

  int status = exit_ok;
  try {
    parse_in(argc, argv);
    openfils();
    load_obj();
  } catch (const fatal_exit& e) {
    status = e.status;
  }
  // The output written so far stays, also after a fatal error; a failure to
  // write it out is never taken for success.
  if (!output_finish()) status = exit_failure;
  input_file.reset();
  console_flush();
  return status;
}

int run_tabulon(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return run_tabulon(static_cast<int>(args.size()), argv.data());
}

}  // namespace tabulon
