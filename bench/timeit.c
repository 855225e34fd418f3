/* Runs a command and prints its wall-clock seconds and peak resident memory
 * in kilobytes: "SECONDS KB". Standard input comes from /dev/null, output
 * goes to the file named by -o and standard error to the file named by -e
 * (each /dev/null by default). The status is the command's, or 127 when it
 * could not start.
 *   timeit [-e ERRFILE] [-o OUTFILE] COMMAND [ARG...]
 * With -t, standard output is a pseudo-terminal of 100 columns and 40 lines
 * that timeit reads as a terminal emulator would, and a third figure counts
 * the bytes that reached it: "SECONDS KB BYTES".
 *   timeit -t [-e ERRFILE] COMMAND [ARG...]
 * With -p, standard output is a pipe that timeit reads to its end, counting
 * the bytes as with -t. The reader is there before the clock starts (a
 * reader started beside timeit, such as cat on a named pipe, put its own
 * start into the time: the command's open waits for it).
 *   timeit -p [-e ERRFILE] COMMAND [ARG...]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* errfile = "/dev/null";
  const char* outfile = "/dev/null";
  int first = 1;
  int pty = -1;
  int pipeout = -1; /* the write end of -p's pipe, for the command */
  if (first < argc && strcmp(argv[first], "-p") == 0) {
    int p[2];
    if (pipe(p) != 0) {
      perror("timeit: pipe");
      return 127;
    }
    pty = p[0]; /* read as the terminal is */
    pipeout = p[1];
    first += 1;
  } else if (first < argc && strcmp(argv[first], "-t") == 0) {
    pty = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty < 0 || grantpt(pty) != 0 || unlockpt(pty) != 0) {
      perror("timeit: posix_openpt");
      return 127;
    }
    outfile = ptsname(pty);
    first += 1;
  }
  while (first + 1 < argc && (strcmp(argv[first], "-e") == 0 || strcmp(argv[first], "-o") == 0)) {
    if (argv[first][1] == 'e')
      errfile = argv[first + 1];
    else
      outfile = argv[first + 1];
    first += 2;
  }
  if (first >= argc) {
    fputs("usage: timeit [-e ERRFILE] [-o OUTFILE] COMMAND [ARG...]\n", stderr);
    return 2;
  }
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    perror("timeit: fork");
    return 127;
  }
  if (pid == 0) {
    if (pty >= 0 && pipeout < 0) setsid(); /* the terminal becomes the command's own */
    int in = open("/dev/null", O_RDONLY);
    int out = pipeout >= 0 ? pipeout : open(outfile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errfile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    if (pipeout >= 0) {
      close(pty);
    } else if (pty >= 0) {
      struct winsize ws = {40, 100, 0, 0};
      ioctl(out, TIOCSWINSZ, &ws);
      close(pty);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  if (pipeout >= 0) close(pipeout);
  /* The terminal or pipe is read until its last writer has gone. */
  long long bytes = 0;
  while (pty >= 0) {
    char buf[65536];
    ssize_t r = read(pty, buf, sizeof buf);
    if (r > 0)
      bytes += r;
    else if (r == 0 || errno != EINTR)
      break;
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("timeit: wait4");
    return 127;
  }
  double end = now();
  if (pty >= 0)
    printf("%.6f %ld %lld\n", end - start, ru.ru_maxrss, bytes);
  else
    printf("%.6f %ld\n", end - start, ru.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
