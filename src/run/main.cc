/*
 * Picks the command line's form and returns that run's exit status.
 */
#include "run/driver.h"
#include "run/file_form.h"

int main(int argc, char** argv) {
  if (tabulon::wants_file_form(argc, argv)) return tabulon::run_file_form(argc, argv);
  return tabulon::run_tabulon(argc, argv);
}
