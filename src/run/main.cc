#include "run/driver.h"

int main(int argc, char** argv) { return tabulon::run_tabulon(argc, argv); }
