/* The floor for a copy with read-back: copies a FAT12/FAT16 volume's system
 * area (boot sector, FATs, root directory) and its clusters in use onto a
 * volume of the same geometry, batch by batch as volclone does: the used
 * runs of a batch are read (one request for each run of adjacent sectors in
 * the batch), written, read back and compared; the destination is synced at
 * the end. Block devices are opened with direct I/O, image files go through
 * the page cache, as volclone has them; an image file is read back from the
 * medium, with direct I/O on a descriptor of its own, as volclone reads it
 * back.
 *   limit [-b BYTES] SOURCE DEST
 * -b gives the bytes of a batch (default 1 MB; a multiple of the cluster).
 * Exit status 0 when the copy compares equal, 1 otherwise.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* srcname;
static const char* dstname;

static void fail(const char* what, const char* name) {
  fprintf(stderr, "limit: %s %s: %s\n", what, name, errno ? strerror(errno) : "short transfer");
  exit(1);
}

static int openvol(const char* name, int flags) {
  struct stat st;
  if (stat(name, &st) != 0) fail("cannot stat", name);
  int fd = open(name, flags | (S_ISBLK(st.st_mode) ? O_DIRECT : 0));
  if (fd < 0) fail("cannot open", name);
  return fd;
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

static unsigned ld16(const uint8_t* p) { return p[0] | (unsigned)p[1] << 8; }
static uint32_t ld32(const uint8_t* p) { return ld16(p) | (uint32_t)ld16(p + 2) << 16; }

/* The runs of one batch: byte offset and length of each, in order. */
struct batch {
  uint64_t at[4096];
  size_t len[4096];
  int n;
  size_t bytes;
};

static int src, dst, dstback;
static uint8_t *buf, *back;

static void flushbatch(struct batch* b) {
  size_t off = 0;
  for (int i = 0; i < b->n; off += b->len[i], ++i) moveall(src, 0, buf + off, b->len[i], b->at[i], srcname);
  off = 0;
  for (int i = 0; i < b->n; off += b->len[i], ++i) moveall(dst, 1, buf + off, b->len[i], b->at[i], dstname);
  off = 0;
  for (int i = 0; i < b->n; off += b->len[i], ++i) moveall(dstback, 0, back + off, b->len[i], b->at[i], dstname);
  if (memcmp(buf, back, b->bytes) != 0) {
    fprintf(stderr, "limit: %s does not read back what was written\n", dstname);
    exit(1);
  }
  b->n = 0;
  b->bytes = 0;
}

/* Adds bytes [at, at + len) to the batch, in pieces that fill it to its size. */
static void add(struct batch* b, size_t size, uint64_t at, size_t len) {
  while (len > 0) {
    size_t piece = size - b->bytes < len ? size - b->bytes : len;
    if (b->n > 0 && b->at[b->n - 1] + b->len[b->n - 1] == at) {
      b->len[b->n - 1] += piece;
    } else {
      b->at[b->n] = at;
      b->len[b->n] = piece;
      ++b->n;
    }
    b->bytes += piece;
    at += piece;
    len -= piece;
    if (b->bytes == size || b->n == 4096) flushbatch(b);
  }
}

int main(int argc, char** argv) {
  size_t size = 1 << 20;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-b") == 0) {
    size = (size_t)strtoul(argv[2], NULL, 10);
    first = 3;
  }
  if (argc - first != 2 || size == 0) {
    fputs("usage: limit [-b BYTES] SOURCE DEST\n", stderr);
    return 2;
  }
  srcname = argv[first];
  dstname = argv[first + 1];
  src = openvol(srcname, O_RDONLY);
  dst = openvol(dstname, O_RDWR);
  dstback = openvol(dstname, O_RDONLY | O_DIRECT);
  if (posix_memalign((void**)&buf, 4096, size) || posix_memalign((void**)&back, 4096, size)) return 1;

  uint8_t* boot;
  if (posix_memalign((void**)&boot, 4096, 32768)) return 1;
  moveall(src, 0, boot, 4096, 0, srcname);
  const unsigned secsize = ld16(boot + 11), clusec = boot[13], ressec = ld16(boot + 14);
  const unsigned fatnum = boot[16], rootents = ld16(boot + 17), fatsec = ld16(boot + 22);
  const uint32_t totsec = ld16(boot + 19) ? ld16(boot + 19) : ld32(boot + 32);
  if (secsize < 512 || clusec == 0 || (size_t)secsize * clusec > size ||
      size % ((size_t)secsize * clusec) != 0) {
    fprintf(stderr, "limit: %s: no volume this program can copy in batches of %zu bytes\n",
            srcname, size);
    return 1;
  }
  const uint32_t firstdata = ressec + fatnum * fatsec + (rootents * 32 + secsize - 1) / secsize;
  const uint32_t clusters = (totsec - firstdata) / clusec;
  const int fat16 = clusters >= 4085;
  const size_t fatbytes = (size_t)fatsec * secsize;
  uint8_t* fat;
  if (posix_memalign((void**)&fat, 4096, fatbytes)) return 1;
  moveall(src, 0, fat, fatbytes, (uint64_t)ressec * secsize, srcname);

  static struct batch b;
  add(&b, size, 0, (size_t)firstdata * secsize);
  const size_t clubytes = (size_t)secsize * clusec;
  for (uint32_t n = 2; n < clusters + 2; ++n) {
    unsigned e;
    if (fat16) {
      e = 2 * (size_t)n + 2 <= fatbytes ? ld16(fat + 2 * n) : 1;
    } else {
      size_t at = (size_t)n * 3 / 2;
      e = at + 2 <= fatbytes ? ld16(fat + at) : 1;
      e = n & 1 ? e >> 4 : e & 0xFFF;
    }
    if (e == 0 || e == (fat16 ? 0xFFF7u : 0xFF7u)) continue;
    add(&b, size, ((uint64_t)firstdata + (uint64_t)(n - 2) * clusec) * secsize, clubytes);
  }
  if (b.n > 0) flushbatch(&b);
  if (fdatasync(dst) != 0) fail("cannot sync", dstname);
  return 0;
}
