/* Runs a program and prints its exit status and peak resident size in KiB
 * to standard error: "<status> <KiB>\n". A child's peak counts the pages it
 * held before its exec, so a test process that has grown cannot measure a
 * program it forks itself; this small process forks it instead.
 *
 *   peak_rss [--one-cpu | --cpus N] PROGRAM ARGS...
 *
 * --one-cpu lets the program run on one CPU only, so that tabulon formats
 * in one thread; --cpus N on the first N CPUs it may run on (status 2 if
 * it may run on fewer), so that it takes the threads of N CPUs. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int first = 1;
  int cpus = 0;
  if (argc > 1 && strcmp(argv[1], "--one-cpu") == 0) {
    cpus = 1;
    first = 2;
  } else if (argc > 2 && strcmp(argv[1], "--cpus") == 0) {
    cpus = atoi(argv[2]);
    if (cpus < 1) return 2;
    first = 3;
  }
  if (cpus > 0) {
    cpu_set_t all, kept;
    if (sched_getaffinity(0, sizeof all, &all) != 0) return 2;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
      if (!CPU_ISSET(cpu, &all)) continue;
      CPU_SET(cpu, &kept);
      ++taken;
    }
    if (taken < cpus || sched_setaffinity(0, sizeof kept, &kept) != 0) return 2;
  }
  if (argc <= first) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  fprintf(stderr, "%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss);
  return 0;
}
