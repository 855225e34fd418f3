/* The floor of volclone's passes: a plain C program doing the same work as
 * a pass, in the fastest simple form. It reads the source's BPB and first
 * FAT (FAT12 or FAT16) and moves what volclone moves: the FAT, written to
 * every FAT copy of the destination, the root directory, and the clusters
 * that the FAT marks as in use, in the runs the FAT gives: a run of
 * adjacent clusters is written with one request, and runs with at most
 * 64 KB between them are read with one (the bytes between them read and not
 * used). Clusters go in batches of at most -b bytes of used clusters
 * (default 1 MB; volclone's own batch is its data buffer, as its /I dump
 * gives it); the FATs and the root directory, adjacent on the destination,
 * go in pieces of the same size.
 *   limit [-N | -V] [-b BYTES] [-v] SOURCE DEST
 * The copy (no option): each batch is read from the source, written, read
 * back from the medium and compared; the destination is synced at the end.
 * -N: the copy without read-back, the floor of copy /N. -V: both volumes
 * read and compared, nothing written, the floor of verify /V.
 * Block devices are read and written with direct I/O, image files through
 * the page cache, as volclone has them; an image file written is read back
 * with direct I/O on a descriptor of its own (which first sends out what
 * the page cache holds of those bytes); the space of each run is asked of
 * the file system (fallocate) before the run is written, and its writeback
 * started (sync_file_range) as soon as it is written. The buffers lie
 * in 2 MB pages: hugetlb pages when the host has some reserved, else a
 * region aligned to 2 MB with madvise(MADV_HUGEPAGE).
 * -v tells on standard error the runs, the requests, and how much of the
 * buffers the host gave in 2 MB pages.
 * The two volumes must have the same geometry, the volume at the start of
 * each. Exit status 0 when the volumes compare equal, 1 on a difference or a
 * failure, 2 for a bad command line.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define LARGEPAGE ((size_t)2 << 20)

enum { COPY, NOCHECK, COMPARE };

struct vol {
  const char* name;
  int fd;     /* reads and writes */
  int back;   /* read-backs from the medium: fd itself on a block device */
  int block;
};

/* A request: bytes [at, at + len) of a volume at pos in a buffer. */
struct req {
  uint64_t at;
  size_t len, pos;
};

/* A batch: its runs of used clusters, each written with one request, and
 * its spans, each read with one request: runs with gaps of at most GAP
 * bytes between them, read together with their gaps. The buffer holds the
 * spans one after another. */
struct batch {
  struct req *run, *span;
  size_t runs, spans;
  size_t bytes; /* of the runs */
  size_t room;  /* of the buffer that the spans take */
};

/* Runs of a batch with at most this many bytes between them are read with
 * one request, the bytes between them read and not used. Measured against
 * none: the scattered floppy copies in 0.56 of the time between loop devices
 * and 0.65 on image files, the scattered 32 MB volumes in 0.73 to 1.00;
 * gaps of 128 KB and more cost more than they save between loop devices. */
#define GAP ((uint64_t)64 << 10)

static int mode = COPY;
static size_t piece = (size_t)1 << 20;
static struct vol src, dst;
static unsigned long requests[3]; /* reads, writes, read-backs or reads of DEST */

static void fail(const char* what, const char* name) {
  fprintf(stderr, "limit: %s %s: %s\n", what, name, errno ? strerror(errno) : "short transfer");
  exit(1);
}

static void openvol(struct vol* v, const char* name, int writable) {
  struct stat st;
  v->name = name;
  if (stat(name, &st) != 0) fail("cannot stat", name);
  v->block = S_ISBLK(st.st_mode);
  v->fd = open(name, (writable ? O_RDWR : O_RDONLY) | (v->block ? O_DIRECT : 0));
  if (v->fd < 0) fail("cannot open", name);
  v->back = v->fd;
  if (writable && !v->block && (v->back = open(name, O_RDONLY | O_DIRECT)) < 0)
    fail("cannot open for direct reads", name);
}

static void moveall(int fd, int write, uint8_t* buf, size_t n, uint64_t at, const char* name) {
  size_t done = 0;
  while (done < n) {
    errno = 0;
    ssize_t r = write ? pwrite(fd, buf + done, n - done, (off_t)(at + done))
                      : pread(fd, buf + done, n - done, (off_t)(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fail(write ? "cannot write" : "cannot read", name);
    done += (size_t)r;
  }
}

/* The n requests r between fd and buf; counted in requests[kind]. */
static void move(int fd, int write, uint8_t* buf, const struct req* r, size_t n, const char* name,
                 int kind) {
  for (size_t i = 0; i < n; ++i) moveall(fd, write, buf + r[i].pos, r[i].len, r[i].at, name);
  requests[kind] += n;
}

/* What the mode does on the destination with a batch whose source bytes
 * are in buf: written (and read back into back and compared), or read into
 * back and compared. */
static void todest(const struct batch* b, uint8_t* buf, uint8_t* back) {
  if (mode != COMPARE) {
    if (!dst.block)
      for (size_t i = 0; i < b->runs; ++i)
        if (fallocate(dst.fd, FALLOC_FL_KEEP_SIZE, (off_t)b->run[i].at, (off_t)b->run[i].len) != 0 &&
            errno != EOPNOTSUPP)
          fail("cannot reserve space on", dst.name);
    move(dst.fd, 1, buf, b->run, b->runs, dst.name, 1);
    /* The writeback starts now: the sync at the end (copy without read-back)
     * has less to wait for; a read-back would start it all the same. */
    if (!dst.block)
      for (size_t i = 0; i < b->runs; ++i)
        sync_file_range(dst.fd, (off_t)b->run[i].at, (off_t)b->run[i].len, SYNC_FILE_RANGE_WRITE);
    if (mode == NOCHECK) return;
  }
  move(dst.back, 0, back, b->span, b->spans, dst.name, 2);
  for (size_t i = 0; i < b->runs; ++i) {
    if (memcmp(buf + b->run[i].pos, back + b->run[i].pos, b->run[i].len) != 0) {
      fprintf(stderr, "limit: %s differs from %s in the run from byte %llu\n", dst.name, src.name,
              (unsigned long long)b->run[i].at);
      exit(1);
    }
  }
}

/* Adds [at, at + len) to the batch as the end of its last run or a run of
 * its own, and to its last span when the gap before it is small enough and
 * the buffer has room for both (room bytes), else to a span of its own.
 * False when the buffer has no room for it. */
static int add(struct batch* b, uint64_t at, size_t len, size_t room) {
  struct req* r = b->runs ? &b->run[b->runs - 1] : NULL;
  struct req* s = b->spans ? &b->span[b->spans - 1] : NULL;
  const uint64_t gap = s ? at - (s->at + s->len) : 0;
  if (s && gap <= GAP && b->room + gap + len <= room) {
    s->len += (size_t)gap + len;
    b->room += (size_t)gap + len;
  } else if (b->room + len <= room) {
    b->span[b->spans++] = (struct req){at, len, b->room};
    b->room += len;
    s = NULL;
  } else {
    return 0;
  }
  if (r && gap == 0 && s)
    r->len += len;
  else
    b->run[b->runs++] = (struct req){at, len, b->room - len};
  b->bytes += len;
  return 1;
}

/* Reads the batch from the source, does the mode's work on the destination
 * and empties it. */
static void flush(struct batch* b, uint8_t* buf, uint8_t* back) {
  move(src.fd, 0, buf, b->span, b->spans, src.name, 0);
  todest(b, buf, back);
  b->runs = b->spans = b->bytes = b->room = 0;
}

/* Room for n bytes in 2 MB pages, or null. *how says which kind. */
static uint8_t* largepages(size_t n, const char** how) {
  n = (n + LARGEPAGE - 1) / LARGEPAGE * LARGEPAGE;
  void* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
  if (p != MAP_FAILED) {
    *how = "hugetlb";
    return p;
  }
  uint8_t* q = mmap(NULL, n + LARGEPAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (q == MAP_FAILED) return NULL;
  uint8_t* a = (uint8_t*)(((uintptr_t)q + LARGEPAGE - 1) / LARGEPAGE * LARGEPAGE);
  if (a > q) munmap(q, (size_t)(a - q));
  munmap(a + n, (size_t)(q + LARGEPAGE - a));
  madvise(a, n, MADV_HUGEPAGE);
  *how = "transparent (madvise)";
  return a;
}

/* The kB of the mapping at p that lie in 2 MB pages, from /proc/self/smaps. */
static long inlargepages(const void* p) {
  FILE* f = fopen("/proc/self/smaps", "r");
  char line[256];
  int in = 0;
  long kb = -1, pagekb = 0, size = 0;
  while (f && fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2) {
      if (in) break;
      in = (uintptr_t)p >= lo && (uintptr_t)p < hi;
      continue;
    }
    if (!in) continue;
    sscanf(line, "Rss: %ld", &size);
    sscanf(line, "KernelPageSize: %ld", &pagekb);
    sscanf(line, "AnonHugePages: %ld", &kb);
  }
  if (f) fclose(f);
  return pagekb == 2048 ? size : kb;
}

static unsigned ld16(const uint8_t* p) { return p[0] | (unsigned)p[1] << 8; }
static uint32_t ld32(const uint8_t* p) { return ld16(p) | (uint32_t)ld16(p + 2) << 16; }

struct bpb {
  unsigned secsize, clusec, ressec, fatnum, rootents, fatsec;
  uint32_t totsec;
};

static void readbpb(const struct vol* v, uint8_t* sector, struct bpb* g) {
  moveall(v->fd, 0, sector, 4096, 0, v->name);
  g->secsize = ld16(sector + 11);
  g->clusec = sector[13];
  g->ressec = ld16(sector + 14);
  g->fatnum = sector[16];
  g->rootents = ld16(sector + 17);
  g->totsec = ld16(sector + 19) ? ld16(sector + 19) : ld32(sector + 32);
  g->fatsec = ld16(sector + 22);
}

int main(int argc, char** argv) {
  int verbose = 0, opt;
  while ((opt = getopt(argc, argv, "NVb:v")) != -1) {
    switch (opt) {
      case 'N': mode = NOCHECK; break;
      case 'V': mode = COMPARE; break;
      case 'b': piece = (size_t)strtoul(optarg, NULL, 10); break;
      case 'v': verbose = 1; break;
      default: goto usage;
    }
  }
  if (argc - optind != 2 || piece == 0) {
  usage:
    fputs("usage: limit [-N | -V] [-b BYTES] [-v] SOURCE DEST\n", stderr);
    return 2;
  }
  openvol(&src, argv[optind], 0);
  openvol(&dst, argv[optind + 1], mode != COMPARE);

  /* The boot sectors, read with direct I/O where that is how the volume is
   * opened: 4 KB in memory aligned to 4 KB. */
  uint8_t* boot;
  if (posix_memalign((void**)&boot, 4096, 2 * 4096) != 0) fail("no memory for", "the boot sectors");
  struct bpb g, d;
  readbpb(&src, boot, &g);
  readbpb(&dst, boot + 4096, &d);
  if (g.secsize < 512 || g.clusec == 0 || g.fatsec == 0 || g.fatnum == 0 ||
      memcmp(&g, &d, sizeof g) != 0) {
    fprintf(stderr, "limit: %s and %s are not FAT12 or FAT16 volumes of the same geometry\n",
            src.name, dst.name);
    return 1;
  }
  const size_t fatbytes = (size_t)g.fatsec * g.secsize;
  const size_t rootbytes = ((size_t)g.rootents * 32 + g.secsize - 1) / g.secsize * g.secsize;
  const size_t sysbytes = g.fatnum * fatbytes + rootbytes;
  const uint32_t firstdata = g.ressec + g.fatnum * g.fatsec + (uint32_t)(rootbytes / g.secsize);
  const uint32_t clusters = (g.totsec - firstdata) / g.clusec;
  const uint32_t maxclu = clusters + 1;
  const int fat16 = maxclu > 0xFF6; /* DOS's cut, as volclone takes it */
  const size_t clubytes = (size_t)g.secsize * g.clusec;
  const size_t batchclusters = piece / clubytes ? piece / clubytes : 1;
  const size_t batchbytes = batchclusters * clubytes;
  if (piece < clubytes) piece = clubytes;

  /* The system area's image (every FAT copy the source's first, then the
   * root directory) and the data of a batch, each with room for its read
   * back, in one region. */
  const size_t sysroom = (sysbytes + 4095) / 4096 * 4096;
  const size_t dataroom = (2 * batchbytes + 4095) / 4096 * 4096;
  const size_t room = 2 * sysroom + 2 * dataroom;
  const char* how = "";
  uint8_t* region = largepages(room, &how);
  if (!region) fail("no memory for", "the buffers");
  uint8_t* sys = region;
  uint8_t* sysback = sys + sysroom;
  uint8_t* data = sysback + sysroom;
  uint8_t* back = data + dataroom;

  const uint64_t fatat = (uint64_t)g.ressec * g.secsize;
  moveall(src.fd, 0, sys, fatbytes, fatat, src.name);
  moveall(src.fd, 0, sys + g.fatnum * fatbytes, rootbytes, fatat + g.fatnum * fatbytes, src.name);
  requests[0] += 2;
  for (unsigned k = 1; k < g.fatnum; ++k) memcpy(sys + k * fatbytes, sys, fatbytes);

  struct batch b = {0};
  b.run = malloc(batchclusters * sizeof *b.run);
  b.span = malloc(batchclusters * sizeof *b.span);
  if (!b.run || !b.span) fail("no memory for", "the runs");
  for (size_t off = 0; off < sysbytes; off += piece) {
    const size_t n = sysbytes - off < piece ? sysbytes - off : piece;
    add(&b, fatat + off, n, n);
    todest(&b, sys + off, sysback + off);
    b.runs = b.spans = b.bytes = b.room = 0;
  }

  const uint8_t* fat = sys;
  unsigned long used = 0, runs = 0;
  int inrun = 0;
  for (uint32_t n = 2; n <= maxclu; ++n) {
    unsigned e;
    if (fat16) {
      e = 2 * (size_t)n + 2 <= fatbytes ? ld16(fat + 2 * (size_t)n) : 0;
    } else {
      size_t at = (size_t)n * 3 / 2;
      e = at + 2 <= fatbytes ? ld16(fat + at) : 0;
      e = n & 1 ? e >> 4 : e & 0xFFF;
    }
    if (e == 0 || e == (fat16 ? 0xFFF7u : 0xFF7u)) {
      inrun = 0;
      continue;
    }
    ++used;
    runs += !inrun;
    inrun = 1;
    const uint64_t at = ((uint64_t)firstdata + (uint64_t)(n - 2) * g.clusec) * g.secsize;
    if (!add(&b, at, clubytes, dataroom)) {
      flush(&b, data, back);
      add(&b, at, clubytes, dataroom);
    }
    if (b.bytes == batchbytes) flush(&b, data, back);
  }
  if (b.runs > 0) flush(&b, data, back);
  if (mode != COMPARE && fdatasync(dst.fd) != 0) fail("cannot sync", dst.name);
  if (verbose) {
    static const char* const modes[] = {"copy", "copy without read-back", "compare"};
    fprintf(stderr,
            "limit: %s of FAT%d, %lu of %lu clusters of %zu bytes in use in %lu runs; batches of"
            " %zu bytes; %lu reads of %s, %lu writes and %lu %s of %s; buffers of %zu kB,"
            " %ld kB of them in 2 MB pages (%s)\n",
            modes[mode], fat16 ? 16 : 12, used, (unsigned long)clusters, clubytes, runs, batchbytes,
            requests[0], src.name, requests[1], requests[2],
            mode == COMPARE ? "reads" : "read-backs", dst.name, room / 1024,
            inlargepages(region), how);
  }
  return 0;
}
