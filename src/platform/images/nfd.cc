#include "platform/images/nfd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/base/text.h"
#include "platform/images/sectormap.h"

namespace platform {

namespace nfd {

bool decode(const uint8_t* s, size_t n, header* h) {
  *h = header();
  const size_t sig = sizeof kSignature - 1;
  if (n < kFixed || std::memcmp(s, kSignature, sig) != 0) return false;
  if (s[kRevision] != '0' && s[kRevision] != '1') return false;
  h->revision = unsigned(s[kRevision] - '0');
  h->hsize = ld32(s + kHeaderSize);
  h->protect = s[kProtect];
  h->heads = s[kHeads];
  return true;
}

sectorid decodeid(const uint8_t* s, unsigned revision) {
  sectorid id;
  id.c = s[kC];
  id.h = s[kH];
  id.r = s[kR];
  id.n = s[kN];
  id.ddam = s[kDdam];
  id.status = s[kStatus];
  id.retry = revision == 1 ? s[kRetry] : 0;
  return id;
}

}  // namespace nfd

namespace {

constexpr unsigned kMaxIds = 255;  // sector IDs or special entries of a track, at most

// Reads n bytes at at, all of which must lie in [0, end).
bool readall(const medium& m, uint64_t at, uint64_t end, uint8_t* buf, size_t n,
             const std::string& what, std::string* why) {
  size_t got = 0;
  std::string err;
  if (at + n > end) {
    *why = what + " at byte " + num(at) + " runs past the end of the header (" + num(end) +
           " bytes)";
    return false;
  }
  if (!readupto(m, at, end, buf, n, &got, &err) || got < n) {
    *why = "cannot read " + what + ": " + (err.empty() ? "short read" : err);
    return false;
  }
  return true;
}

// Adds the record of id, its data at *data, to track t and moves *data on.
bool addsector(floppy* f, unsigned t, const nfd::sectorid& id, uint64_t* data,
               const std::string& context, std::string* why) {
  if (id.n > 7) {
    *why = context + "track " + num(t) + ": a sector ID with N = " + num(id.n) +
           " (at most 7, for 16384 bytes)";
    return false;
  }
  secrecord s;
  s.c = id.c;
  s.h = id.h;
  s.r = id.r;
  s.size = 128u << id.n;
  s.at = s.header = *data;
  s.deleted = id.ddam != 0;
  // A sector read unstable keeps several reads of its data: none is the one.
  s.status = id.status != 0 ? id.status : id.retry != 0 ? 0xFF : 0;
  f->tracks[t].push_back(s);
  *data += s.size;
  return true;
}

}  // namespace

found nfdvolume(const place& p, const medium& m, const uint8_t* head, size_t got,
                std::unique_ptr<volumemap>* map, geometry* g, std::string* why) {
  nfd::header h;
  const size_t sig = sizeof nfd::kSignature - 1;
  if (got < sig + 1 || std::memcmp(head, nfd::kSignature, sig) != 0 ||
      (head[sig] != '0' && head[sig] != '1'))
    return found::no;
  uint8_t fixed[nfd::kR1Fixed];
  const std::string name = std::string("NFD image (revision ") + char(head[sig]) + ")";
  if (!readall(m, 0, m.size, fixed, nfd::kFixed, "the header", why) ||
      !nfd::decode(fixed, nfd::kFixed, &h)) {
    *why = name + ": " + *why;
    return found::refused;
  }
  if (h.hsize < (h.revision == 0 ? nfd::kFixed : nfd::kR1Fixed) || h.hsize > m.size) {
    *why = name + ": its header size (" + num(h.hsize) + " bytes) is not inside the file (" +
           num(m.size) + " bytes)";
    return found::refused;
  }
  floppy f;
  f.format = "NFD";
  f.headers.push_back({0, h.hsize});
  if (h.protect != 0)
    f.protectwhy = "the NFD image is write-protected (the flag at byte 114h of its header is " +
                   hexbyte(h.protect) + ")";
  const std::string context = name + ": ";
  uint64_t data = h.hsize;
  if (h.revision == 0) {
    // The sector IDs stop where the header does, 163 tracks at most.
    const unsigned tracks = unsigned(std::min<uint64_t>(
        nfd::kR0Tracks, (h.hsize - nfd::kR0Ids) / (nfd::kEntry * nfd::kR0Sectors)));
    f.tracks.resize(tracks);
    std::vector<uint8_t> row(nfd::kEntry * nfd::kR0Sectors);
    for (unsigned t = 0; t < tracks; ++t) {
      if (!readall(m, nfd::kR0Ids + uint64_t(t) * row.size(), h.hsize, row.data(), row.size(),
                   "the sector IDs of track " + num(t), why)) {
        *why = context + *why;
        return found::refused;
      }
      for (unsigned i = 0; i < nfd::kR0Sectors; ++i) {
        const nfd::sectorid id = nfd::decodeid(row.data() + nfd::kEntry * i, 0);
        if (id.c == nfd::kNoSector) continue;
        if (!addsector(&f, t, id, &data, context, why)) return found::refused;
      }
    }
  } else {
    if (!readall(m, 0, h.hsize, fixed, nfd::kR1Fixed, "the track table", why)) {
      *why = context + *why;
      return found::refused;
    }
    unsigned last = 0;
    for (unsigned t = 0; t < nfd::kR1Tracks; ++t)
      if (ld32(fixed + nfd::kR1TrackTable + 4 * t) != 0) last = t + 1;
    f.tracks.resize(last);
    // The track tables lie in the header after its fixed part, none over another.
    std::vector<std::pair<uint64_t, uint64_t>> tables;
    for (unsigned t = 0; t < last; ++t) {
      const uint64_t at = ld32(fixed + nfd::kR1TrackTable + 4 * t);
      if (at == 0) continue;
      const std::string what = "the table of track " + num(t);
      uint8_t th[nfd::kEntry];
      if (at < nfd::kR1Fixed) {
        *why = context + what + " at byte " + num(at) + " is inside the header's fixed part";
        return found::refused;
      }
      if (!readall(m, at, h.hsize, th, sizeof th, what, why)) {
        *why = context + *why;
        return found::refused;
      }
      const unsigned ids = ld16(th + nfd::kTrackSectors), specials = ld16(th + nfd::kTrackSpecials);
      if (ids > kMaxIds || specials > kMaxIds) {
        *why = context + "track " + num(t) + " claims " + num(ids) + " sectors and " +
               num(specials) + " special reads (at most " + num(kMaxIds) + " each)";
        return found::refused;
      }
      std::vector<uint8_t> list(nfd::kEntry * (ids + specials));
      if (!readall(m, at + nfd::kEntry, h.hsize, list.data(), list.size(), what, why)) {
        *why = context + *why;
        return found::refused;
      }
      tables.push_back({at, at + nfd::kEntry + list.size()});
      for (unsigned i = 0; i < ids; ++i)
        if (!addsector(&f, t, nfd::decodeid(list.data() + nfd::kEntry * i, 1), &data, context, why))
          return found::refused;
      for (unsigned i = ids; i < ids + specials; ++i) {
        const uint8_t* e = list.data() + nfd::kEntry * i;
        data += uint64_t(e[nfd::kSpecialRetry] + 1) * ld32(e + nfd::kSpecialLength);
      }
    }
    std::sort(tables.begin(), tables.end());
    for (size_t i = 1; i < tables.size(); ++i)
      if (tables[i].first < tables[i - 1].second) {
        *why = context + "two track tables overlap at byte " + num(tables[i].first) +
               " (a track table that loops or points into another)";
        return found::refused;
      }
  }
  unsigned used = 0;
  for (const auto& t : f.tracks) used += !t.empty();
  f.what = name + ", " + num(used) + (used == 1 ? " track" : " tracks");
  if (data > m.size) {
    *why = f.what + ": the sectors' data runs to byte " + num(data) + ", past the end of the " +
           m.kind + " (" + num(m.size) + " bytes)";
    return found::refused;
  }
  return mapsectors(std::move(f), p, m, map, g, why) ? found::yes : found::refused;
}

bool nfdimage(const imagebytes& volume, const trackshape& t, imagebytes* out, std::string* why) {
  uint8_t n = 0;
  if (!recordcode(t, nfd::kR0Tracks, nfd::kR0Sectors, "an NFD image of revision 0 lists", &n, why))
    return false;
  const uint32_t tracks = t.cylinders * t.heads;
  std::vector<uint8_t> h(nfd::kR0Header, 0);
  std::memcpy(&h[0], nfd::kSignature, sizeof nfd::kSignature - 1);
  h[nfd::kRevision] = '0';
  st32(&h[nfd::kHeaderSize], uint32_t(nfd::kR0Header));
  h[nfd::kHeads] = uint8_t(t.heads);
  const uint8_t pda = !highdensity(t) ? 0x10 : t.sectors >= 18 ? 0x30 : 0x90;
  for (unsigned k = 0; k < nfd::kR0Tracks; ++k)
    for (unsigned r = 1; r <= nfd::kR0Sectors; ++r) {
      uint8_t* id = &h[nfd::kR0Ids + (k * nfd::kR0Sectors + r - 1) * nfd::kEntry];
      if (k >= tracks || r > t.sectors) {
        id[nfd::kC] = nfd::kNoSector;
        continue;
      }
      id[nfd::kC] = uint8_t(k / t.heads);
      id[nfd::kH] = uint8_t(k % t.heads);
      id[nfd::kR] = uint8_t(r);
      id[nfd::kN] = n;
      id[nfd::kMfm] = 1;
      id[nfd::kPda] = pda;
    }
  *out = imagebytes();
  out->put(0, std::move(h));
  out->put(nfd::kR0Header, volume);
  out->size = std::max(out->size, nfd::kR0Header + uint64_t(tracks) * t.sectors * t.secsize);
  return true;
}

}  // namespace platform
