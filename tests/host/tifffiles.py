"""Uncompressed TIFF files built and read byte by byte for the end-to-end
tests, independent of libtiff. Pictures are lists of rows of (r, g, b)."""

import struct

MIN_IS_WHITE, MIN_IS_BLACK, RGB, PALETTE, SEPARATED = 0, 1, 2, 3, 5
ASCII, SHORT, LONG, RATIONAL = 2, 3, 4, 5


def _pack_bits(values, bits):
    out, acc, used = bytearray(), 0, 0
    for v in values:
        acc = (acc << bits) | v
        used += bits
        while used >= 8:
            used -= 8
            out.append((acc >> used) & 255)
    if used:
        out.append((acc << (8 - used)) & 255)
    return bytes(out)


def page(width, height, samples, bits=8, photometric=RGB, spp=None, colormap=None, extra=None, sample_format=None,
         dpi=None):
    """One page: `samples` holds each row's samples, in order; 16-bit samples
    are written big-endian in an MM file."""
    spp = spp or (3 if photometric in (RGB,) else 4 if photometric == SEPARATED else 1)
    if bits == 16:
        data = b"".join(struct.pack(f">{len(row)}H", *row) for row in samples)
    else:
        data = b"".join(_pack_bits(row, bits) if bits < 8 else bytes(row) for row in samples)
    tags = {256: (LONG, [width]), 257: (LONG, [height]), 258: (SHORT, [bits] * spp), 259: (SHORT, [1]),
            262: (SHORT, [photometric]), 277: (SHORT, [spp]), 278: (LONG, [height]), 279: (LONG, [len(data)])}
    if colormap:
        tags[320] = (SHORT, [c[k] for k in range(3) for c in colormap])
    if extra:
        tags[338] = (SHORT, extra)
    if sample_format:
        tags[339] = (SHORT, [sample_format] * spp)
    if dpi:
        tags[282] = (RATIONAL, [(dpi[0], 1)])
        tags[283] = (RATIONAL, [(dpi[1], 1)])
        tags[296] = (SHORT, [2])
    return tags, data


def make_tiff(pages):
    """A big-endian TIFF file of the pages, each with its data in one strip."""
    out = bytearray(b"MM\0\x2a\0\0\0\0")
    previous_link = 4
    for tags, data in pages:
        data_at = len(out)
        out += data + (b"\0" if len(data) % 2 else b"")
        tags = dict(tags)
        tags[273] = (LONG, [data_at])
        entries, blobs = sorted(tags.items()), []
        ifd_at = len(out)
        blob_at = ifd_at + 2 + 12 * len(entries) + 4
        body = struct.pack(">H", len(entries))
        for tag, (kind, values) in entries:
            raw = (b"".join(struct.pack(">II", *v) for v in values) if kind == RATIONAL
                   else bytes(values) if kind == ASCII
                   else struct.pack(f">{len(values)}{'H' if kind == SHORT else 'I'}", *values))
            if len(raw) <= 4:
                body += struct.pack(">HHI", tag, kind, len(values)) + raw.ljust(4, b"\0")
            else:
                body += struct.pack(">HHII", tag, kind, len(values), blob_at + sum(len(b) for b in blobs))
                blobs.append(raw + (b"\0" if len(raw) % 2 else b""))
        struct.pack_into(">I", out, previous_link, ifd_at)
        previous_link = ifd_at + len(body)
        out += body + b"\0\0\0\0" + b"".join(blobs)
    return bytes(out)


def entry_of(data, tag):
    """Where the first page's directory entry of `tag` lies in a file that
    make_tiff wrote, and its count and value (or offset)."""
    ifd, = struct.unpack_from(">I", data, 4)
    count, = struct.unpack_from(">H", data, ifd)
    for at in range(ifd + 2, ifd + 2 + 12 * count, 12):
        found, _, n, value = struct.unpack_from(">HHII", data, at)
        if found == tag:
            return at, n, value
    raise KeyError(tag)


def patched(data, at, value):
    """`data` with the 32-bit big-endian number at `at` replaced."""
    out = bytearray(data)
    struct.pack_into(">I", out, at, value)
    return bytes(out)


def read_uncompressed_tiff(data):
    """Every page of an uncompressed TIFF file (as tiffcp -c none writes one):
    a list of (picture, tags)."""
    order = "<" if data[:2] == b"II" else ">"
    sizes = {1: 1, 3: 2, 4: 4, 5: 8}
    pages = []
    at, = struct.unpack_from(order + "I", data, 4)
    while at:
        count, = struct.unpack_from(order + "H", data, at)
        tags = {}
        for i in range(count):
            tag, kind, n, value = struct.unpack_from(order + "HHI4s", data, at + 2 + 12 * i)
            raw = value if sizes[kind] * n <= 4 else data[struct.unpack(order + "I", value)[0]:][:sizes[kind] * n]
            if kind == 5:
                tags[tag] = [a / b for a, b in struct.iter_unpack(order + "II", raw)]
            else:
                code = {1: "B", 3: "H", 4: "I"}[kind]
                tags[tag] = list(struct.unpack(order + code * n, raw[:sizes[kind] * n]))
        at, = struct.unpack_from(order + "I", data, at + 2 + 12 * count)
        assert tags.get(259, [1]) == [1] and tags.get(284, [1]) == [1], "compressed or planar"
        width, height = tags[256][0], tags[257][0]
        bits, spp, photometric = tags[258][0], tags.get(277, [1])[0], tags[262][0]
        strip = b"".join(data[o:o + n] for o, n in zip(tags[273], tags[279]))
        stride = (width * bits * spp + 7) // 8
        picture = []
        for y in range(height):
            line = strip[y * stride:(y + 1) * stride]
            samples = [(line[k * bits // 8] >> (8 - bits - k * bits % 8)) & ((1 << bits) - 1) if bits < 8
                       else line[k] for k in range(width * spp)]
            if photometric == RGB:
                row = [tuple(samples[x * spp:x * spp + 3]) for x in range(width)]
            elif photometric == PALETTE:
                entries = 1 << bits
                cmap = tags[320]
                row = [tuple(cmap[k * entries + v] >> 8 for k in range(3)) for v in samples]
            else:
                top = (1 << bits) - 1
                greys = [v * 255 // top for v in samples]
                row = [(g, g, g) if photometric == MIN_IS_BLACK else (255 - g,) * 3 for g in greys]
            picture.append(row)
        pages.append((picture, tags))
    return pages
