#include "platform/images/d88.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/sectormap.h"

namespace platform {

namespace d88 {

const char* medianame(uint8_t media) {
  switch (media) {
    case 0x00: return "2D";
    case 0x10: return "2DD";
    case 0x20: return "2HD";
    case 0x30: return "1D";
    case 0x40: return "1DD";
    default: return nullptr;
  }
}

bool decode(const uint8_t* s, size_t n, header* h) {
  *h = header();
  if (n < kShortHeader || !medianame(s[kMedia])) return false;
  h->name.assign(reinterpret_cast<const char*>(s + kName), strnlen(reinterpret_cast<const char*>(s + kName), kNameSize));
  h->protect = s[kProtect];
  h->media = s[kMedia];
  h->disksize = ld32(s + kDiskSize);
  uint32_t first = 0;
  for (unsigned t = 0; t < kShortTracks && first == 0; ++t) first = ld32(s + kTrackTable + 4 * t);
  if (first == 0) first = n >= kHeader ? uint32_t(kHeader) : uint32_t(kShortHeader);
  if (first != kHeader && first != kShortHeader) return false;
  if (first == kHeader && n < kHeader) return false;
  if (h->disksize < first) return false;
  h->tracks = first == kHeader ? kTracks : kShortTracks;
  for (unsigned t = 0; t < h->tracks; ++t) h->track[t] = ld32(s + kTrackTable + 4 * t);
  return true;
}

uint8_t mediafor(const trackshape& t) {
  if (highdensity(t)) return 0x20;
  return t.cylinders > 42 ? 0x10 : 0x00;
}

record decoderecord(const uint8_t* s) {
  record r;
  r.c = s[kC];
  r.h = s[kH];
  r.r = s[kR];
  r.n = s[kN];
  r.sectors = ld16(s + kSectors);
  r.density = s[kDensity];
  r.deleted = s[kDeleted];
  r.status = s[kStatus];
  r.datasize = ld16(s + kDataSize);
  return r;
}

}  // namespace d88

namespace {

constexpr unsigned kMaxRecords = 255;  // sectors a track, at most

// The bytes of a disk's header, by the tracks its table lists.
uint64_t headerbytes(const d88::header& h) {
  return h.tracks == d88::kTracks ? d88::kHeader : d88::kShortHeader;
}

// The disks of a D88 file, one after another: each one's offset and header.
struct disks {
  std::vector<uint64_t> at;
  std::vector<d88::header> headers;
};

// Reads the headers of the disks from the file's start while they chain
// up to the file's end. False when the first is no D88 header or gives a
// disk that runs past the end; the chain stops at a header that is none or
// a disk that runs past the end. One disk that leaves bytes of the file
// after it must list a track: the header of an HDI image (a cylinder count
// at 1Ch, zeros after it) would read as an empty D88 disk.
bool readdisks(const medium& m, disks* ds) {
  uint64_t at = 0;
  while (at + d88::kShortHeader <= m.size && ds->at.size() < 255) {
    uint8_t h[d88::kHeader];
    size_t got = 0;
    std::string ignored;
    if (!readupto(m, at, m.size, h, sizeof h, &got, &ignored)) break;
    d88::header hd;
    if (!d88::decode(h, got, &hd) || hd.disksize > m.size - at) break;
    ds->at.push_back(at);
    ds->headers.push_back(hd);
    at += hd.disksize;
  }
  if (ds->at.empty()) return false;
  const d88::header& first = ds->headers[0];
  return ds->at.size() > 1 || first.disksize == m.size ||
         std::any_of(first.track, first.track + first.tracks, [](uint32_t t) { return t != 0; });
}

// Reads the sector records of the tracks of the disk at base whose header
// is h into f (its tracks sized already). False with why set, after f's
// description, when a track or a record lies outside the disk.
bool readtracks(const medium& m, uint64_t base, const d88::header& h, floppy* f,
                std::string* why) {
  const uint64_t hsize = headerbytes(h);
  const std::string context = f->what + ": ";
  for (unsigned t = 0; t < f->tracks.size(); ++t) {
    const uint64_t off = h.track[t];
    if (off == 0) continue;
    if (off < hsize || off >= h.disksize) {
      *why = context + "track " + num(t) + "'s offset " + num(off) + " is " +
             (off < hsize ? "inside the header" : "past the end of the disk") + " (" +
             num(h.disksize) + " bytes)";
      return false;
    }
    uint64_t at = off;
    unsigned records = 1;
    for (unsigned i = 0; i < records; ++i) {
      uint8_t r[d88::kRecord];
      size_t rgot = 0;
      std::string err;
      if (at + d88::kRecord > h.disksize) {
        *why = context + "track " + num(t) + ": sector record " + num(i + 1) + " at byte " +
               num(at) + " runs past the end of the disk (" + num(h.disksize) + " bytes)";
        return false;
      }
      if (!readupto(m, base + at, base + h.disksize, r, sizeof r, &rgot, &err) ||
          rgot < sizeof r) {
        *why = context + "cannot read track " + num(t) + "'s sector record " + num(i + 1) +
               ": " + (err.empty() ? "short read" : err);
        return false;
      }
      const d88::record rec = d88::decoderecord(r);
      if (i == 0) {
        records = rec.sectors;
        if (records == 0 || records > kMaxRecords) {
          *why = context + "track " + num(t) + " claims " + num(records) +
                 " sectors (at most " + num(kMaxRecords) + ")";
          return false;
        }
      }
      if (at + d88::kRecord + rec.datasize > h.disksize) {
        *why = context + "track " + num(t) + ": the data of sector record " + num(i + 1) +
               " (" + num(rec.datasize) + " bytes from byte " + num(at + d88::kRecord) +
               ") runs past the end of the disk (" + num(h.disksize) + " bytes)";
        return false;
      }
      secrecord s;
      s.c = rec.c;
      s.h = rec.h;
      s.r = rec.r;
      s.size = rec.datasize;
      s.header = base + at;
      s.at = base + at + d88::kRecord;
      s.deleted = rec.deleted != 0;
      s.status = rec.status;
      f->tracks[t].push_back(s);
      at += d88::kRecord + rec.datasize;
    }
  }
  return true;
}

}  // namespace

found d88volume(const place& p, const medium& m, const uint8_t* head, size_t got,
                std::unique_ptr<volumemap>* map, geometry* g, std::string* why) {
  if (got < d88::kDiskSize + 4 || !d88::medianame(head[d88::kMedia])) return found::no;
  disks ds;
  if (!readdisks(m, &ds)) {
    // A header that reads as D88's but gives more bytes than the file holds:
    // an image cut short.
    d88::header h;
    uint8_t full[d88::kHeader];
    size_t fgot = 0;
    std::string err;
    if (readupto(m, 0, m.size, full, sizeof full, &fgot, &err) && d88::decode(full, fgot, &h) &&
        h.disksize > m.size) {
      *why = std::string("D88 image, ") + d88::medianame(h.media) + ": its header gives a disk of " +
             num(h.disksize) + " bytes, past the end of the " + m.kind + " (" + num(m.size) +
             " bytes): the image is cut short";
      return found::refused;
    }
    return found::no;
  }
  const unsigned count = unsigned(ds.at.size());
  // A single disk may leave bytes of the file after it: they are not the
  // volume's and are never read or written, but a refusal names both sizes.
  const std::string after =
      count == 1 && ds.headers[0].disksize < m.size
          ? "; its header gives a disk of " + num(ds.headers[0].disksize) + " bytes, and the " +
                m.kind + " holds " + num(m.size) + " bytes"
          : std::string();
  const unsigned n = p.how == place::kind::disk ? p.disk : 1;
  if (n > count) {
    *why = "disk " + num(n) + " asked for, but the D88 image holds " + num(count) +
           (count == 1 ? " disk" : " disks") + after;
    return found::refused;
  }
  const uint64_t base = ds.at[n - 1];
  const d88::header& h = ds.headers[n - 1];
  unsigned last = 0;
  for (unsigned t = 0; t < h.tracks; ++t)
    if (h.track[t] != 0) last = t + 1;

  floppy f;
  f.format = "D88";
  f.what = "D88 image" + (count > 1 ? ", disk " + num(n) + " of " + num(count) : std::string()) +
           ", " + d88::medianame(h.media) + ", " + num(last) + (last == 1 ? " track" : " tracks");
  if (h.protect != 0)
    f.protectwhy = "the D88 image is write-protected (the flag at byte " +
                   hexbyte(unsigned(d88::kProtect)) + " of its header is " + hexbyte(h.protect) + ")";
  f.tracks.resize(last);
  f.headers.push_back({base, headerbytes(h)});
  if (readtracks(m, base, h, &f, why) && mapsectors(std::move(f), p, m, map, g, why))
    return found::yes;
  *why += after;
  return found::refused;
}

bool d88image(const imagebytes& volume, const trackshape& t, imagebytes* out, std::string* why) {
  uint8_t n = 0;
  if (!recordcode(t, d88::kTracks, kMaxRecords, "a D88 disk holds", &n, why)) return false;
  const uint32_t tracks = t.cylinders * t.heads;
  const uint64_t record = d88::kRecord + t.secsize;
  const uint64_t track = record * t.sectors;
  *out = imagebytes();
  out->size = d88::kHeader + track * tracks;
  std::vector<uint8_t> h(d88::kHeader, 0);
  h[d88::kMedia] = d88::mediafor(t);
  st32(&h[d88::kDiskSize], uint32_t(d88::kHeader + track * tracks));
  for (uint32_t k = 0; k < tracks; ++k)
    st32(&h[d88::kTrackTable + 4 * k], uint32_t(d88::kHeader + track * k));
  out->put(0, std::move(h));
  auto data = [&](uint64_t sector) {
    return d88::kHeader + sector / t.sectors * track + sector % t.sectors * record + d88::kRecord;
  };
  for (uint32_t k = 0; k < tracks; ++k)
    for (unsigned r = 1; r <= t.sectors; ++r) {
      std::vector<uint8_t> rec(d88::kRecord, 0);
      rec[d88::kC] = uint8_t(k / t.heads);
      rec[d88::kH] = uint8_t(k % t.heads);
      rec[d88::kR] = uint8_t(r);
      rec[d88::kN] = n;
      st16(&rec[d88::kSectors], t.sectors);
      st16(&rec[d88::kDataSize], t.secsize);
      out->put(data(uint64_t(k) * t.sectors + r - 1) - d88::kRecord, std::move(rec));
    }
  // The volume's bytes, cut at its sectors, each part into its record.
  for (const imagebytes::piece& p : volume.pieces)
    for (uint64_t at = p.at; at < p.at + p.bytes.size();) {
      const uint64_t sector = at / t.secsize, within = at % t.secsize;
      const uint64_t len = std::min<uint64_t>(t.secsize - within, p.at + p.bytes.size() - at);
      if (sector < uint64_t(tracks) * t.sectors) {
        const auto from = p.bytes.begin() + ptrdiff_t(at - p.at);
        out->put(data(sector) + within, std::vector<uint8_t>(from, from + ptrdiff_t(len)));
      }
      at += len;
    }
  return true;
}

}  // namespace platform
