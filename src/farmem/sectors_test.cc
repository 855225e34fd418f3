// Runs of sectors moved in pieces of at most 32768 bytes.
#include "farmem/sectors.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "farmem/farmem.h"
#include "support/testmachine.h"

using testing_support::geom;
using testing_support::testmachine;

namespace {

using pieces = std::vector<std::pair<uint32_t, uint32_t>>;  // (first sector, count)

// The transfers of one kind in a drive's log.
pieces transfers(const testing_support::memdrive* d, char kind) {
  pieces p;
  for (const auto& op : d->log())
    if (op.kind == kind) p.push_back({op.sector, op.count});
  return p;
}

// A volume of 600 sectors of secsize bytes, each byte of sector n holding
// n * 7 + (its offset) mod 251, so that every sector's place can be told.
testing_support::memdrive* mapvolume(testmachine& t, uint16_t secsize) {
  uint16_t fatsec = uint16_t(2 * 600 / secsize + 1);
  auto* d = t.map(0, geom(secsize, 1, 1, 1, 16, fatsec, 600));
  auto& img = d->image();
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i / secsize * 7 + i % secsize) % 251);
  return d;
}

struct splitcase {
  uint16_t secsize, count, first;
  pieces want;
};

const splitcase kSplits[] = {
    {512, 7, 10, {{10, 7}}},
    {512, 64, 3, {{3, 64}}},
    {512, 65, 3, {{3, 64}, {67, 1}}},
    {512, 256, 5, {{5, 64}, {69, 64}, {133, 64}, {197, 64}}},
    {128, 300, 2, {{2, 256}, {258, 44}}},
    {1024, 100, 1, {{1, 32}, {33, 32}, {65, 32}, {97, 4}}},
    {2048, 16, 0, {{0, 16}}},
    {3000, 25, 4, {{4, 10}, {14, 10}, {24, 5}}},  // 10 x 3000 bytes a piece
    {4096, 17, 9, {{9, 8}, {17, 8}, {25, 1}}},
    {512, 0, 9, {}},
};

}  // namespace

TEST(Sectors, ReadSplitsIntoPiecesAtTheirPlaces) {
  for (const auto& c : kSplits) {
    testmachine t;
    auto* d = mapvolume(t, c.secsize);
    const uint32_t bytes = uint32_t(c.count) * c.secsize;
    // An offset near the top of a paragraph, so that every piece's address
    // has to be normalised afresh.
    farptr buf = hugeadd(allocfar(bytes + 16), 13);
    hugefill(buf, 0xEE, bytes + 3);
    d->clearlog();
    ASSERT_EQ(readsectors(0, c.count, c.first, buf, c.secsize), 0) << c.secsize << "/" << c.count;
    EXPECT_EQ(transfers(d, 'r'), c.want) << c.secsize << "/" << c.count;
    uint32_t wrong = 0;
    const uint8_t* img = d->image().data() + size_t(c.first) * c.secsize;
    for (uint32_t i = 0; i < bytes; ++i)
      if (peekb(hugeadd(buf, int32_t(i))) != img[i]) ++wrong;
    EXPECT_EQ(wrong, 0u) << c.secsize << "/" << c.count;
    EXPECT_EQ(peekb(hugeadd(buf, int32_t(bytes))), 0xEE) << "nothing past the run";
    EXPECT_TRUE(t.con.diag_text().empty()) << t.con.diag_text();
  }
}

TEST(Sectors, WriteSplitsIntoPiecesAtTheirPlaces) {
  for (const auto& c : kSplits) {
    testmachine t;
    auto* d = mapvolume(t, c.secsize);
    const std::vector<uint8_t> before = d->image();
    const uint32_t bytes = uint32_t(c.count) * c.secsize;
    farptr buf = hugeadd(allocfar(bytes + 16), 13);
    for (uint32_t i = 0; i < bytes; ++i) pokeb(hugeadd(buf, int32_t(i)), uint8_t(i % 253 + 1));
    d->clearlog();
    ASSERT_EQ(writesectors(0, c.count, c.first, buf, c.secsize), 0)
        << c.secsize << "/" << c.count;
    EXPECT_EQ(transfers(d, 'w'), c.want) << c.secsize << "/" << c.count;
    const auto& img = d->image();
    const size_t from = size_t(c.first) * c.secsize;
    uint32_t wrong = 0;
    for (size_t i = 0; i < img.size(); ++i) {
      uint8_t want = i >= from && i < from + bytes ? uint8_t((i - from) % 253 + 1) : before[i];
      if (img[i] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << c.secsize << "/" << c.count;
  }
}

TEST(Sectors, FirstFailedPieceEndsTheRun) {
  struct {
    bool write;
    uint16_t count;
    uint32_t failing;  // a sector of the piece that fails
    pieces want;
  } cases[] = {
      // The second of four pieces fails: the third and fourth are not tried.
      {false, 256, 64 + 5, {{0, 64}, {64, 64}}},
      {true, 256, 64 + 5, {{0, 64}, {64, 64}}},
      // Every whole piece succeeds and the rest fails.
      {false, 65, 64, {{0, 64}, {64, 1}}},
      {true, 65, 64, {{0, 64}, {64, 1}}},
  };
  for (const auto& c : cases) {
    testmachine t;
    auto* d = mapvolume(t, 512);
    const std::vector<uint8_t> before = d->image();
    farptr buf = allocfar(uint32_t(c.count) * 512);
    hugefill(buf, 0x5A, uint32_t(c.count) * 512);
    if (c.write)
      d->failwrite(c.failing);
    else
      d->failread(c.failing);
    d->clearlog();
    int16_t r = c.write ? writesectors(0, c.count, 0, buf, 512) : readsectors(0, c.count, 0, buf, 512);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(transfers(d, c.write ? 'w' : 'r'), c.want);
    // The first piece stays transferred; nothing of the failing one moved.
    if (c.write) {
      EXPECT_EQ(d->image()[0], 0x5A);
      EXPECT_EQ(d->image()[64 * 512 - 1], 0x5A);
      EXPECT_EQ(d->image()[64 * 512], before[64 * 512]);
    } else {
      EXPECT_EQ(peekb(buf), before[0]);
      EXPECT_EQ(peekb(hugeadd(buf, 64 * 512 - 1)), before[64 * 512 - 1]);
      EXPECT_EQ(peekb(hugeadd(buf, 64 * 512)), 0x5A);
    }
  }
}

TEST(Sectors, RefusesSectorSizesWithoutAWholeSectorPerPiece) {
  testmachine t;
  auto* d = mapvolume(t, 512);
  farptr buf = allocfar(1024);
  d->clearlog();
  for (uint16_t size : {uint16_t(0), uint16_t(32769), uint16_t(65535)}) {
    EXPECT_EQ(readsectors(0, 1, 0, buf, size), -1) << size;
    EXPECT_EQ(writesectors(0, 1, 0, buf, size), -1) << size;
  }
  EXPECT_TRUE(d->log().empty());
}

// With a packet set, every transfer takes the extended form: CX = FFFFh and
// the packet filled with the 32-bit first sector, the count and the buffer.
// Runs cross sector 65535 without wrapping; without the packet the short
// form passes only a sector's low 16 bits.
TEST(Sectors, ExtendedFormTakes32BitSectors) {
  testmachine t;
  auto* d = t.map(0, geom(128, 2, 1, 1, 16, 548, 70000, 0xF8));
  auto& img = d->image();
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i / 128 * 5 + i % 128);
  const farptr buf = hugeadd(allocfar(300 * 128 + 16), 9);

  ASSERT_EQ(absread(0, 1, 65536 + 5, buf), 0);
  EXPECT_EQ(transfers(d, 'r'), (pieces{{5, 1}})) << "the short form";

  packetbuf = allocfar(kPacketSize);
  d->clearlog();
  ASSERT_EQ(readsectors(0, 300, 65400, buf, 128), 0);
  EXPECT_EQ(transfers(d, 'r'), (pieces{{65400, 256}, {65656, 44}}));
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < 300 * 128; ++i)
    if (peekb(hugeadd(buf, int32_t(i))) != img[size_t(65400) * 128 + i]) ++wrong;
  EXPECT_EQ(wrong, 0u);
  // The packet of the last call.
  EXPECT_EQ(peekw(packetbuf) | uint32_t(peekw(hugeadd(packetbuf, 2))) << 16, 65656u);
  EXPECT_EQ(peekw(hugeadd(packetbuf, 4)), 44);
  const farptr last = hugeadd(buf, 256 * 128);
  EXPECT_EQ(peekw(hugeadd(packetbuf, 6)), last.off);
  EXPECT_EQ(peekw(hugeadd(packetbuf, 8)), last.seg);

  hugefill(buf, 0x3C, 2 * 128);
  d->clearlog();
  ASSERT_EQ(abswrite(0, 2, 69998, buf), 0);
  EXPECT_EQ(img[size_t(69999) * 128 + 127], 0x3C);
  EXPECT_EQ(abswrite(0, 2, 69999, buf), -1) << "past the end of the volume";
  EXPECT_EQ(readsectors(0, 2, 69999, buf, 128), -1);
  EXPECT_EQ(transfers(d, 'w'), (pieces{{69998, 2}, {69999, 2}}));
}
