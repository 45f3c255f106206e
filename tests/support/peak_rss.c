/* Runs a program and prints its exit status and peak resident size in KiB
 * to standard error: "<status> <KiB>\n". A child's peak counts the pages it
 * held before its exec, so a test process that has grown cannot measure a
 * program it forks itself; this small process forks it instead.
 *
 *   peak_rss [--one-cpu] PROGRAM ARGS...
 *
 * --one-cpu lets the program run on one CPU only, so that tabulon formats
 * in one thread. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--one-cpu") == 0) {
    cpu_set_t one;
    if (sched_getaffinity(0, sizeof one, &one) != 0) return 2;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &one)) ++cpu;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 2;
    first = 2;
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
