/*
 * Turns the track lists of a floppy container into a table of slots indexed by logical sector, and
 * works out from it which bytes of the medium a transfer touches. mapsectors rejects overlapping
 * records, finds and parses the boot sector, then uses the BPB's sectors per track and heads to
 * look up a record for each sector. The finished slots move into a sectormap, whose spans consults
 * them on each request. A sector without a usable record keeps the reason in its slot, so it fails
 * the transfers that touch it and not the mapping.
 */
#include "platform/images/sectormap.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/images/bpb.h"

namespace platform {

namespace {

// What a logical sector is in its container.
struct slot {
  // A default slot is none, so a sector nobody filled in is refused. The readmarked option opens
  // deleted and error for reading; none, dupe and size are refused either way.
  enum class state : uint8_t { good, none, dupe, size, deleted, error };
  state how = state::none;
  uint8_t status = 0;
  uint32_t size = 0;  // of a record whose size is not the volume's
  uint64_t at = 0;
};

class sectormap : public volumemap {
 public:
  sectormap(floppy f, std::vector<slot> slots, uint32_t totsec, uint16_t secsize, uint16_t spt,
            uint16_t heads, bool readmarked)
      : held_(heldof(f)),
        f_(std::move(f)),
        slots_(std::move(slots)),
        totsec_(totsec),
        secsize_(secsize),
        spt_(spt),
        heads_(heads),
        readmarked_(readmarked) {}

  // Succeeds for the whole request or not at all: one refused sector fails it, and out may then
  // hold the spans of the sectors before it. A count of 0 within the volume gives true and no
  // spans.
  bool spans(uint32_t sector, uint32_t count, uint16_t secsize, bool write, const medium& m,
             std::vector<span>* out, std::string* why) const override {
    out->clear();
    if (secsize != secsize_) {
      *why = fmt("sectors of %llu bytes asked for on a volume of %llu-byte sectors", secsize,
                 secsize_);
      return false;
    }
    // Widened to 64 bits so that a large sector plus count cannot wrap past the test. Once it
    // holds, the 32-bit sum in the loop below cannot overflow either.
    if (uint64_t(sector) + count > totsec_) {
      *why = "past the end of the volume (" + num(totsec_) + " sectors of " + num(secsize_) +
             " bytes in the " + f_.format + " image)";
      return false;
    }
    if (write && !f_.protectwhy.empty()) {
      *why = f_.protectwhy + "; not written";
      return false;
    }
    for (uint32_t n = sector; n < sector + count; ++n) {
      const slot& s = n < slots_.size() ? slots_[n] : none_;
      bool ok = s.how == slot::state::good;
      if (!write && readmarked_ && (s.how == slot::state::deleted || s.how == slot::state::error))
        ok = true;
      if (!ok) {
        *why = refusal(n, s, write);
        return false;
      }
      // Tested per sector against the medium as it is now, so an image cut short can still be
      // mapped and read up to the cut.
      if (s.at + secsize_ > m.size) {
        *why = where(n) + ": its data at byte " + num(s.at) + " is past the end of the " +
               m.kind + " (" + num(m.size) + " bytes)";
        return false;
      }
      // Data that continues the last span extends it. With 1024-byte sectors, data at 1000 and
      // 2024 makes one span of 2048 bytes; data at 1000 and 2040, with a header between, makes
      // two.
      if (!out->empty() && out->back().at + out->back().length == s.at)
        out->back().length += secsize_;
      else
        out->push_back({s.at, secsize_});
    }
    return true;
  }

  // Reports no single extent and leaves e alone, even where the records happen to lie end to end.
  bool linear(extent* e) const override {
    (void)e;
    return false;
  }

  std::vector<extent> held() const override { return held_; }

  std::string what() const override { return f_.what; }

 private:
  // "logical sector 15 (track 1: cylinder 0, head 1, sector 7)"
  std::string where(uint32_t n) const {
    // The same arithmetic as in mapsectors, and the two must agree. With 8 sectors and 2 heads,
    // sector 1000 is cylinder 62, head 1, sector 1, in track 125. mapsectors has refused zero
    // divisors.
    const uint32_t c = n / (spt_ * heads_), h = n / spt_ % heads_, r = n % spt_ + 1;
    return "logical sector " + num(n) + " (track " + num(c * heads_ + h) + ": cylinder " + num(c) +
           ", head " + num(h) + ", sector " + num(r) + ")";
  }

  std::string refusal(uint32_t n, const slot& s, bool write) const {
    const std::string in = std::string(" in the ") + f_.format + " image";
    const std::string marked =
        write ? "; a marked record is never written"
              : "; it is read only under --read-marked";
    switch (s.how) {
      case slot::state::none: return where(n) + " has no record" + in;
      case slot::state::dupe: return where(n) + " has more than one record in its track" + in;
      case slot::state::size:
        return where(n) + " has a record of " + num(s.size) + " bytes" + in + ", not " +
               num(secsize_) + " as the volume's sectors";
      case slot::state::deleted: return where(n) + " is marked deleted" + in + marked;
      case slot::state::error:
        return where(n) + " has the error status " + hexbyte(s.status) + in + marked;
      default: return where(n);
    }
  }

  // The container's headers and every record of its tracks, each with its
  // data: the bytes of a file of several disks that are this disk's.
  static std::vector<extent> heldof(const floppy& f) {
    std::vector<extent> all = f.headers;
    for (const auto& track : f.tracks)
      for (const secrecord& rec : track) {
        // Starts at the header or the data, whichever comes first: a header at 688 with 1024 bytes
        // of data at 704 gives 1040 bytes from 688.
        const uint64_t from = std::min(rec.header, rec.at);
        all.push_back({from, rec.at + rec.size - from});
      }
    return joined(std::move(all));
  }

  // Must stay declared before f_: members are initialised in this order, and heldof has to read f
  // before f_ is moved from it.
  std::vector<extent> held_;
  floppy f_;
  std::vector<slot> slots_;  // the sectors that lie in the container's tracks
  uint32_t totsec_;          // the volume's sectors: those after the slots have no record
  // Stands in for the sectors from the end of slots_ up to totsec_.
  slot none_;
  uint16_t secsize_, spt_, heads_;
  bool readmarked_;
};

// The record of c, h, r in track t: the slot it makes for a volume of
// secsize-byte sectors, or of sectors of any size when secsize is 0.
slot find(const floppy& f, unsigned t, unsigned c, unsigned h, unsigned r, uint32_t secsize) {
  slot s;
  if (t >= f.tracks.size()) return s;
  const secrecord* hit = nullptr;
  // The scan goes on after a hit, since a second record with the same C, H and R leaves no way to
  // tell which one is meant.
  for (const secrecord& rec : f.tracks[t]) {
    if (rec.c != c || rec.h != h || rec.r != r) continue;
    if (hit) {
      s.how = slot::state::dupe;
      return s;
    }
    hit = &rec;
  }
  if (!hit) return s;
  s.at = hit->at;
  s.status = hit->status;
  s.size = hit->size;
  // Size is tested first, so a deleted record of the wrong size is size and stays unreadable even
  // with readmarked. A deleted record with an error status counts as deleted.
  if (secsize != 0 && hit->size != secsize)
    s.how = slot::state::size;
  else if (hit->deleted)
    s.how = slot::state::deleted;
  else if (hit->status != 0)
    s.how = slot::state::error;
  else
    s.how = slot::state::good;
  return s;
}

// Two records whose bytes overlap: "" when none do.
std::string overlap(const floppy& f) {
  struct run {
    uint64_t from, to;
    unsigned track;
  };
  std::vector<run> runs;
  for (unsigned t = 0; t < f.tracks.size(); ++t)
    for (const secrecord& rec : f.tracks[t])
      runs.push_back({std::min(rec.header, rec.at), rec.at + rec.size, t});
  // Sorted by start, neighbours are enough: if a run overlaps any later one, the next run starts
  // no later than that one and so overlaps it too. Runs that merely touch pass.
  std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) { return a.from < b.from; });
  for (size_t i = 1; i < runs.size(); ++i)
    if (runs[i].from < runs[i - 1].to)
      return "tracks " + num(std::min(runs[i - 1].track, runs[i].track)) + " and " +
             num(std::max(runs[i - 1].track, runs[i].track)) + " overlap at byte " +
             num(runs[i].from) + " (a track table that loops or points into another track)";
  return "";
}

}  // namespace

bool mapsectors(floppy f, const place& p, const medium& m, std::unique_ptr<volumemap>* map,
                geometry* g, std::string* why) {
  const std::string context = f.what + ": ";
  // Checked before anything else because writes go to the records in place: with shared bytes,
  // writing one sector would change another's data or header.
  if (std::string o = overlap(f); !o.empty()) {
    *why = context + o;
    return false;
  }
  // The boot sector, before the BPB gives the layout: track 0's sector 1. A
  // marked record is no BPB unless marked records may be read.
  slot boot = find(f, 0, 0, 0, 1, 0);
  // Looked up with a secsize of 0, as the volume's sector size is not known yet, so the state size
  // cannot occur here.
  if (boot.how == slot::state::none || boot.how == slot::state::dupe) {
    *why = context + (boot.how == slot::state::none
                          ? "track 0 has no record of cylinder 0, head 0, sector 1: no boot sector"
                          : "track 0 has more than one record of cylinder 0, head 0, sector 1");
    return false;
  }
  if (!p.readmarked && (boot.how == slot::state::deleted || boot.how == slot::state::error)) {
    *why = context + "the boot sector's record (track 0: cylinder 0, head 0, sector 1) " +
           (boot.how == slot::state::deleted ? "is marked deleted"
                                             : "has the error status " + hexbyte(boot.status)) +
           "; it is read as the BPB only under --read-marked";
    return false;
  }
  uint8_t bs[bpb::kSector] = {};
  size_t got = 0;
  std::string err;
  if (!readupto(m, boot.at, boot.at + std::min<uint64_t>(boot.size, bpb::kSector), bs,
                sizeof bs, &got, &err)) {
    *why = context + "cannot read the boot sector: " + err;
    return false;
  }
  if (got < bpb::kSector) {
    *why = context + "the boot sector's record holds " + num(boot.size) +
           " bytes, too few for a BPB";
    return false;
  }
  if (!parsebpb(bs, got, g, &err)) {
    *why = context + err;
    return false;
  }
  const bpb::tracks tr = bpb::decodetracks(bs);
  // Zero would divide by zero below. H and R are single bytes in a record, so a number above 255
  // could not match one.
  if (tr.sectors == 0 || tr.heads == 0 || tr.sectors > 255 || tr.heads > 255) {
    *why = context + "the BPB gives " + num(tr.sectors) + " sectors a track and " +
           num(tr.heads) + " heads, which lay out no floppy";
    return false;
  }
  // Logical sector n lies in track n / sectors: none after the last track
  // has a record, however many sectors the BPB claims.
  std::vector<slot> slots(std::min<uint64_t>(g->totsec, uint64_t(f.tracks.size()) * tr.sectors));
  // With 154 tracks of 8 sectors and a BPB claiming 2000, there are 1232 slots, and spans refuses
  // sectors 1232 to 1999 as having no record.
  for (uint32_t n = 0; n < slots.size(); ++n) {
    const uint32_t c = n / (uint32_t(tr.sectors) * tr.heads);
    const uint32_t h = n / tr.sectors % tr.heads, r = n % tr.sectors + 1;
    // C is a byte too, so no record can match a cylinder above 255. The boot sector is looked up
    // again here, now with its size compared to the volume's.
    slots[n] = c > 255 ? slot() : find(f, c * tr.heads + h, c, h, r, g->secsize);
  }
  *map = std::make_unique<sectormap>(std::move(f), std::move(slots), g->totsec, g->secsize,
                                     tr.sectors, tr.heads, p.readmarked);
  return true;
}

}  // namespace platform
