#!/usr/bin/env python3
"""The tests' own writer and reader of the Japanese containers: D88, NFD
revisions 0 and 1, and PC-98 hard disks (raw, HDI, NHD) with a partition
table. It packs raw volumes made by mkfs.fat and mtools, unpacks them again
and masks the bytes that a volume owns, so that a test can compare all the
others. It shares nothing with volclone's reader.

  containers.py pack FORMAT OUT RAW[,RAW...] --geometry SECSIZE/SPT/HEADS
                [--interleave K] [--protect] [--fault KIND:TRACK:R[:VALUE]]...
                [--trail BYTES]
      FORMAT d88, nfd0 or nfd1; several RAWs make a D88 file of several disks;
      --trail adds bytes that no header describes after the image.
  containers.py unpack FORMAT IN OUT --geometry G [--disk N]
  containers.py mask FORMAT IN OUT --geometry G [--disk N]
  containers.py hd FORMAT OUT --chs CYLS/HEADS/SPT RAW:SID[:NAME]...
      FORMAT raw, hdi or nhd; partitions from cylinder 1 on, one after another.
  containers.py part IN OUT N        (partition N of a hard disk, as a raw volume)
  containers.py hdmask IN OUT N      (the hard disk with partition N zeroed)

Faults (for the malformed cases): drop (no record), deleted, status:XX,
size:BYTES (D88) or n:N (NFD), dup (a second record of the same sector),
trackoff:OFFSET (D88: track TRACK's table entry), loop (D88: track TRACK
at track 0's offset; NFD r1: track TRACK's table at track 0's).
"""
import argparse
import struct
import sys

D88_HEADER = 0x2B0
NFD0_HEADER = 0x120 + 163 * 26 * 16 + 0x10
NFD1_FIXED = 0x3C0
PATTERN_SEED = 0xA5


def pattern(n, seed):
    """n bytes that no volume holds: a block of 4099 bytes repeated, so that
    no two sectors near each other look alike."""
    block = bytes((seed ^ (i % 251) ^ (i // 251 * 7)) & 0xFF for i in range(4099))
    return (block * (n // len(block) + 1))[:n]


def geometry(text):
    secsize, spt, heads = (int(x) for x in text.split("/"))
    return secsize, spt, heads


def physical_order(spt, interleave):
    """Sector numbers 1..spt in the order a track with this interleave holds them."""
    slots = [0] * spt
    pos = 0
    for r in range(1, spt + 1):
        while slots[pos]:
            pos = (pos + 1) % spt
        slots[pos] = r
        pos = (pos + interleave) % spt
    return slots


def faults_of(entries):
    out = {}
    for entry in entries or []:
        kind, track, r, *rest = entry.split(":")
        out.setdefault((int(track), int(r)), []).append((kind, rest[0] if rest else None))
    return out


def tracks_of(raw, g, interleave):
    """[(c, h, [(r, data)] in physical order)] of one volume."""
    secsize, spt, heads = g
    count = len(raw) // (secsize * spt * heads)
    out = []
    for c in range(count):
        for h in range(heads):
            recs = []
            for r in physical_order(spt, interleave):
                n = (c * heads + h) * spt + r - 1
                recs.append((r, raw[n * secsize:(n + 1) * secsize]))
            out.append((c, h, recs))
    return out


def log2n(size):
    n = 0
    while 128 << n < size:
        n += 1
    return n


def d88_disk(raw, g, interleave, protect, faults):
    secsize = g[0]
    media = {1024: 0x20, 512: 0x10}.get(secsize, 0x00)
    if len(raw) == 1474560:
        media = 0x20
    body = bytearray()
    offsets = []
    for t, (c, h, recs) in enumerate(tracks_of(raw, g, interleave)):
        records = []
        for r, data in recs:
            f = dict(faults.get((t, r), []))
            if "drop" in f:
                continue
            deleted = 0x10 if "deleted" in f else 0
            status = int(f["status"], 16) if "status" in f else 0
            if "size" in f:
                data = (data * 2)[: int(f["size"])]
            rec = struct.pack("<4BHBBB5xH", c, h, r, log2n(secsize), 0, 0, deleted, status,
                              len(data)) + data
            records.append(rec)
            if "dup" in f:
                records.append(rec)
        # Every record tells how many sectors its track holds.
        records = [rec[:4] + struct.pack("<H", len(records)) + rec[6:] for rec in records]
        offsets.append(D88_HEADER + len(body))
        body += b"".join(records)
    for (t, _), fs in faults.items():
        for kind, value in fs:
            if kind == "trackoff":
                offsets[t] = int(value)
            if kind == "loop":
                offsets[t] = offsets[0]
    header = bytearray(D88_HEADER)
    header[0:9] = b"VOLCLONE\0"
    header[0x1A] = 0x10 if protect else 0
    header[0x1B] = media
    struct.pack_into("<I", header, 0x1C, D88_HEADER + len(body))
    for t, off in enumerate(offsets):
        struct.pack_into("<I", header, 0x20 + 4 * t, off)
    return bytes(header) + bytes(body)


def nfd_id(c, h, r, n, f, revision):
    ddam = 1 if "deleted" in f else 0
    status = int(f["status"], 16) if "status" in f else 0
    if revision == 0:
        return struct.pack("<11B5x", c, h, r, n, 1, ddam, status, 0, 0, 0, 0x90)
    return struct.pack("<12B4x", c, h, r, n, 1, ddam, status, 0, 0, 0, 0, 0x90)


def nfd_sectors(raw, g, interleave, faults, revision):
    """[(ids, data)] per track, each id with its data."""
    out = []
    for t, (c, h, recs) in enumerate(tracks_of(raw, g, interleave)):
        ids, datas = [], []
        for r, data in recs:
            f = dict(faults.get((t, r), []))
            if "drop" in f:
                continue
            n = int(f["n"]) if "n" in f else log2n(len(data))
            data = (data * 16)[: 128 << n]
            ids.append(nfd_id(c, h, r, n, f, revision))
            datas.append(data)
            if "dup" in f:
                ids.append(ids[-1])
                datas.append(data)
        out.append((ids, datas))
    return out


def nfd_image(raw, g, interleave, protect, faults, revision):
    tracks = nfd_sectors(raw, g, interleave, faults, revision)
    fixed = bytearray(0x120)
    fixed[0:15] = b"T98FDDIMAGE.R%d\0" % revision
    fixed[0x10:0x20] = b"volclone tests\0\0"
    fixed[0x114] = 1 if protect else 0
    fixed[0x115] = g[2]
    if revision == 0:
        ids = bytearray()
        for t in range(163):
            row = tracks[t][0] if t < len(tracks) else []
            for i in range(26):
                ids += row[i] if i < len(row) else b"\xff" + bytes(15)
        header = fixed + ids + bytes(0x10)
    else:
        tables = bytearray()
        offsets = []
        for ids, _ in tracks:
            offsets.append(NFD1_FIXED + len(tables))
            tables += struct.pack("<HH12x", len(ids), 0) + b"".join(ids)
        for (t, _), fs in faults.items():
            for kind, _ in fs:
                if kind == "loop":
                    offsets[t] = offsets[0]
        table = bytearray(NFD1_FIXED - 0x120)
        for t, off in enumerate(offsets):
            struct.pack_into("<I", table, 4 * t, off)
        header = fixed + table + tables
    struct.pack_into("<I", header, 0x110, len(header))
    return bytes(header) + b"".join(b"".join(d) for _, d in tracks)


# Reading back what pack wrote: the bytes of every logical sector.

def d88_disks(img):
    """[(byte, size)] of the disks, as far as their headers chain; bytes after
    the last one that hold no disk end the chain."""
    at, disks = 0, []
    while at + D88_HEADER <= len(img):
        size = struct.unpack_from("<I", img, at + 0x1C)[0]
        if size < D88_HEADER or at + size > len(img):
            break
        disks.append((at, size))
        at += size
    return disks


def d88_locations(img, g, disk):
    """{logical sector: (byte of its data, bytes)} of disk (1-based)."""
    base, size = d88_disks(img)[disk - 1]
    secsize, spt, heads = g
    out = {}
    for t in range(164):
        off = struct.unpack_from("<I", img, base + 0x20 + 4 * t)[0]
        if off == 0:
            continue
        at = base + off
        count = struct.unpack_from("<H", img, at + 4)[0]
        for _ in range(count):
            c, h, r = img[at], img[at + 1], img[at + 2]
            length = struct.unpack_from("<H", img, at + 0x0E)[0]
            out[(c * heads + h) * spt + r - 1] = (at + 16, length)
            at += 16 + length
    return out


def nfd_locations(img, g):
    secsize, spt, heads = g
    revision = img[13] - ord("0")
    data = struct.unpack_from("<I", img, 0x110)[0]
    out = {}

    def add(ident):
        nonlocal data
        c, h, r, n = ident[0:4]
        out[(c * heads + h) * spt + r - 1] = (data, 128 << n)
        data += 128 << n

    if revision == 0:
        for i in range(163 * 26):
            ident = img[0x120 + 16 * i:0x130 + 16 * i]
            if ident[0] != 0xFF:
                add(ident)
    else:
        for t in range(164):
            off = struct.unpack_from("<I", img, 0x120 + 4 * t)[0]
            if off == 0:
                continue
            count, specials = struct.unpack_from("<HH", img, off)
            for i in range(count):
                add(img[off + 16 + 16 * i:off + 32 + 16 * i])
            for i in range(specials):
                e = img[off + 16 + 16 * (count + i):off + 32 + 16 * (count + i)]
                data += (e[9] + 1) * struct.unpack_from("<I", e, 10)[0]
    return out


def locations(fmt, img, g, disk):
    return d88_locations(img, g, disk) if fmt == "d88" else nfd_locations(img, g)


# PC-98 hard disks.

def hd_image(fmt, chs, parts):
    cyls, heads, spt = chs
    cyl = heads * spt * 512
    disk = bytearray(pattern(cyls * cyl, PATTERN_SEED))
    ipl = bytearray(pattern(512, 0x3C))
    ipl[0:8] = b"\xeb\x0a\x90\x90IPL1"
    ipl[510:512] = b"\x55\xaa"
    disk[0:512] = ipl
    table = bytearray(512)
    start = 1
    for i, (raw, sid, name) in enumerate(parts):
        count = (len(raw) + cyl - 1) // cyl
        struct.pack_into("<BBxxBBHBBHBBH16s", table, 32 * i, 0xA0, sid, 0, 0, start, 0, 0,
                         start, 0, 0, start + count - 1, name.encode("ascii").ljust(16))
        disk[start * cyl:start * cyl + len(raw)] = raw
        start += count
    disk[512:1024] = table
    if fmt == "hdi":
        header = bytearray(4096)
        struct.pack_into("<8I", header, 0, 0, 0, 4096, len(disk), 512, spt, heads, cyls)
    elif fmt == "nhd":
        header = bytearray(512)
        header[0:15] = b"T98HDDIMAGE.R0\0"
        header[0x10:0x20] = b"volclone tests\0\0"
        struct.pack_into("<IIHHH", header, 0x110, 512, cyls, heads, spt, 512)
    else:
        header = b""
    return bytes(header) + bytes(disk)


def hd_partition(img, n):
    """(byte offset, bytes) of partition n, from the image's own header."""
    if img[0:14] == b"T98HDDIMAGE.R0":
        base = struct.unpack_from("<I", img, 0x110)[0]
        heads, spt = struct.unpack_from("<HH", img, 0x118)
    elif struct.unpack_from("<I", img, 0)[0] == 0:
        base, _, _, spt, heads, _ = struct.unpack_from("<6I", img, 8)
    else:
        raise SystemExit("part: a raw disk needs its geometry")
    entry = img[base + 512 + 32 * (n - 1):base + 512 + 32 * n]
    scyl, ecyl = struct.unpack_from("<H", entry, 10)[0], struct.unpack_from("<H", entry, 14)[0]
    cyl = heads * spt * 512
    return base + scyl * cyl, (ecyl + 1 - scyl) * cyl


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command")
    ap.add_argument("args", nargs="*")
    ap.add_argument("--geometry")
    ap.add_argument("--interleave", type=int, default=1)
    ap.add_argument("--protect", action="store_true")
    ap.add_argument("--fault", action="append")
    ap.add_argument("--disk", type=int, default=1)
    ap.add_argument("--chs")
    ap.add_argument("--trail", type=int, default=0)
    a = ap.parse_intermixed_args()
    if a.command == "pack":
        fmt, out, raws = a.args
        g = geometry(a.geometry)
        faults = faults_of(a.fault)
        vols = [open(r, "rb").read() for r in raws.split(",")]
        if fmt == "d88":
            img = b"".join(d88_disk(v, g, a.interleave, a.protect, faults if i == 0 else {})
                           for i, v in enumerate(vols))
        else:
            img = nfd_image(vols[0], g, a.interleave, a.protect, faults, int(fmt[3]))
        open(out, "wb").write(img + pattern(a.trail, 0x5C))
    elif a.command in ("unpack", "mask"):
        fmt, src, out = a.args
        g = geometry(a.geometry)
        img = bytearray(open(src, "rb").read())
        locs = locations(fmt, img, g, a.disk)
        if a.command == "unpack":
            vol = bytearray()
            for n in range(len(locs)):
                at, length = locs[n]
                vol += img[at:at + length]
            open(out, "wb").write(vol)
        else:
            for at, length in locs.values():
                img[at:at + length] = bytes(length)
            open(out, "wb").write(img)
    elif a.command == "hd":
        fmt, out, *parts_given = a.args
        parts = []
        for part in parts_given:
            raw, sid, *name = part.split(":")
            parts.append((open(raw, "rb").read(), int(sid, 16), name[0] if name else "MS-DOS"))
        chs = tuple(int(x) for x in a.chs.split("/"))
        open(out, "wb").write(hd_image(fmt, chs, parts))
    elif a.command in ("part", "hdmask"):
        src, out, n = a.args
        img = bytearray(open(src, "rb").read())
        at, length = hd_partition(img, int(n))
        if a.command == "part":
            open(out, "wb").write(img[at:at + length])
        else:
            img[at:at + length] = bytes(length)
            open(out, "wb").write(img)
    else:
        sys.exit("containers.py: unknown command " + a.command)


if __name__ == "__main__":
    main()
