/* Runs a command with its standard output on a pseudo-terminal of 100
 * columns and 40 lines that this program reads, as a terminal emulator
 * would, and prints the wall-clock seconds, the peak resident memory in
 * kilobytes and the bytes that reached the terminal: "SECONDS KB BYTES".
 * Standard input comes from /dev/null and standard error goes to the file
 * named by -e (/dev/null by default). The status is the command's, or 127
 * when it could not start.
 *   ptyrun [-e ERRFILE] COMMAND [ARG...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* errfile = "/dev/null";
  int first = 1;
  if (first + 1 < argc && strcmp(argv[first], "-e") == 0) {
    errfile = argv[first + 1];
    first += 2;
  }
  if (first >= argc) {
    fputs("usage: ptyrun [-e ERRFILE] COMMAND [ARG...]\n", stderr);
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("ptyrun: posix_openpt");
    return 127;
  }
  const char* slave = ptsname(master);
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    perror("ptyrun: fork");
    return 127;
  }
  if (pid == 0) {
    setsid();
    int tty = open(slave, O_RDWR);
    int in = open("/dev/null", O_RDONLY);
    int err = open(errfile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (tty < 0 || in < 0 || err < 0) _exit(127);
    struct winsize ws = {40, 100, 0, 0};
    ioctl(tty, TIOCSWINSZ, &ws);
    dup2(in, 0);
    dup2(tty, 1);
    dup2(err, 2);
    close(master);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  /* The terminal is read until its last writer has gone. */
  long long bytes = 0;
  char buf[65536];
  for (;;) {
    ssize_t r = read(master, buf, sizeof buf);
    if (r > 0) {
      bytes += r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("ptyrun: wait4");
    return 127;
  }
  double end = now();
  printf("%.6f %ld %lld\n", end - start, ru.ru_maxrss, bytes);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
