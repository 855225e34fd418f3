/* Whether a copy's batch goes faster to the disk and back in pieces in
 * flight at once: writes NB batches of BATCH bytes into FILE and reads each
 * back from the medium before the next, the way volclone and its floor move
 * a batch, first as one request each way, then with the batch cut in PIECES
 * requests submitted together (io_uring). On an image file the batch is
 * written through the page cache, its writeback started (sync_file_range),
 * and read back with direct I/O, which waits for that writeback; with -e the
 * writeback of each piece is started as soon as the piece is written, GAP
 * microseconds of work apart (the program filling the batch), not once at
 * the end. With -d (a block device) both ways are direct. Prints the mean
 * milliseconds a batch of each form, interleaved over ROUNDS rounds, and the
 * median of the per-round ratios of the pieces to the one request.
 *
 *   cc -O2 -o inflight bench/inflight.c -luring     (liburing-dev)
 *   inflight [-d] [-e GAP] FILE BATCH PIECES NB ROUNDS
 *
 * FILE must hold NB * BATCH bytes; its contents are overwritten.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <liburing.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void spin(double us) {
  const double until = now() + us / 1000;
  while (now() < until) {
  }
}

static void die(const char* what) {
  perror(what);
  exit(1);
}

/* n bytes at at on fd in pieces requests in flight at once. */
static void inpieces(struct io_uring* ring, int fd, int write, char* buf, size_t n, int pieces,
                     off_t at) {
  const size_t p = n / pieces;
  for (int k = 0; k < pieces; k++) {
    struct io_uring_sqe* s = io_uring_get_sqe(ring);
    if (write)
      io_uring_prep_write(s, fd, buf + k * p, p, at + k * p);
    else
      io_uring_prep_read(s, fd, buf + k * p, p, at + k * p);
  }
  if (io_uring_submit_and_wait(ring, pieces) < 0) die("io_uring_submit_and_wait");
  for (int k = 0; k < pieces; k++) {
    struct io_uring_cqe* c;
    if (io_uring_wait_cqe(ring, &c) != 0) die("io_uring_wait_cqe");
    if (c->res != (int)p) {
      fprintf(stderr, "a piece moved %d bytes of %zu\n", c->res, p);
      exit(1);
    }
    io_uring_cqe_seen(ring, c);
  }
}

int main(int argc, char** argv) {
  int device = 0, early = 0;
  double gap = 0;
  int opt;
  while ((opt = getopt(argc, argv, "de:")) != -1) {
    if (opt == 'd') device = 1;
    if (opt == 'e') early = 1, gap = atof(optarg);
  }
  if (argc - optind != 5) {
    fprintf(stderr, "usage: inflight [-d] [-e GAP] FILE BATCH PIECES NB ROUNDS\n");
    return 2;
  }
  const char* path = argv[optind];
  const size_t batch = strtoul(argv[optind + 1], 0, 10);
  const int pieces = atoi(argv[optind + 2]);
  const int nb = atoi(argv[optind + 3]), rounds = atoi(argv[optind + 4]);
  const size_t piece = batch / pieces;
  if (pieces < 1 || pieces > 64 || piece % 4096 != 0) {
    fprintf(stderr, "a piece must be a multiple of 4096 bytes, at most 64 pieces\n");
    return 2;
  }
  const int fd = open(path, O_RDWR | (device ? O_DIRECT : 0));
  const int dfd = device ? fd : open(path, O_RDONLY | O_DIRECT);
  if (fd < 0 || dfd < 0) die(path);
  struct io_uring ring;
  if (io_uring_queue_init(64, &ring, 0) != 0) die("io_uring_queue_init");
  const size_t room = 4 << 20;
  if (batch > room) return 2;
  char* buf = aligned_alloc(2 << 20, room);
  char* back = aligned_alloc(2 << 20, room);
  if (!buf || !back) die("aligned_alloc");
  madvise(buf, room, MADV_HUGEPAGE);
  madvise(back, room, MADV_HUGEPAGE);
  memset(buf, 0x5a, room);
  memset(back, 0, room);

  double sum[2] = {0, 0};
  double* ratio = calloc(rounds, sizeof *ratio);
  for (int r = 0; r < rounds; r++) {
    double t[2];
    for (int form = 0; form < 2; form++) {
      const int way = (r + form) % 2; /* 0: one request, 1: pieces; the order turns */
      const int n = way ? pieces : 1;
      const double start = now();
      for (int b = 0; b < nb; b++) {
        const off_t at = (off_t)b * batch;
        buf[0] = (char)(r + b);
        if (device) {
          inpieces(&ring, fd, 1, buf, batch, n, at);
        } else if (early && way) {
          for (int k = 0; k < n; k++) {
            spin(gap / n);
            if (pwrite(fd, buf + k * piece, piece, at + k * piece) != (ssize_t)piece) die("pwrite");
            sync_file_range(fd, at + k * piece, piece, SYNC_FILE_RANGE_WRITE);
          }
        } else {
          if (early) spin(gap);
          if (pwrite(fd, buf, batch, at) != (ssize_t)batch) die("pwrite");
          sync_file_range(fd, at, batch, SYNC_FILE_RANGE_WRITE);
        }
        inpieces(&ring, dfd, 0, back, batch, early ? 1 : n, at);
        if (memcmp(back, buf, batch) != 0) {
          fprintf(stderr, "the read-back differs\n");
          return 1;
        }
      }
      t[way] = (now() - start) / nb;
    }
    if (fdatasync(fd) != 0) die("fdatasync");
    sum[0] += t[0];
    sum[1] += t[1];
    ratio[r] = t[1] / t[0];
  }
  for (int i = 1; i < rounds; i++)
    for (int j = i; j > 0 && ratio[j] < ratio[j - 1]; j--) {
      const double x = ratio[j];
      ratio[j] = ratio[j - 1];
      ratio[j - 1] = x;
    }
  printf("%s, batch %zu, %d pieces%s: one request %.3f ms a batch, pieces %.3f; "
         "pieces / one %.2f (%.2f-%.2f)\n",
         device ? "device" : "image", batch, pieces, early ? ", writeback started early" : "",
         sum[0] / rounds, sum[1] / rounds, ratio[rounds / 2], ratio[rounds / 4],
         ratio[3 * rounds / 4]);
  return 0;
}
