"""Small, independent writers and readers for the end-to-end tests: PCX and
DCX pages built byte by byte, and PNG and PNM files. Pictures are lists of
rows of (r, g, b) tuples."""

import struct
import zlib

DCX_MAGIC = 0x3ADE68B1


# --- PCX and DCX -----------------------------------------------------------

def rle_encode(line):
    out = bytearray()
    i = 0
    while i < len(line):
        run = 1
        while i + run < len(line) and line[i + run] == line[i] and run < 63:
            run += 1
        if run > 1 or line[i] >= 0xC0:
            out += bytes([0xC0 | run, line[i]])
        else:
            out.append(line[i])
        i += run
    return bytes(out)


def pcx_header(width, height, planes, bits, bytes_per_line, colour_map=b"", version=5,
               encoding=1, dpi=(72, 72)):
    header = struct.pack("<BBBBhhhhhh", 10, version, encoding, bits, 0, 0, width - 1, height - 1,
                         dpi[0], dpi[1])
    header += colour_map.ljust(48, b"\0")[:48]
    header += struct.pack("<BBhh", 0, planes, bytes_per_line, 1)
    return header.ljust(128, b"\0")


def pack_indices(indices, bits):
    """Indices of 1, 2, 4 or 8 bits, packed MSB first into an even number of bytes."""
    out = bytearray()
    per_byte = 8 // bits
    for start in range(0, len(indices), per_byte):
        byte = 0
        chunk = indices[start:start + per_byte]
        for k, value in enumerate(chunk):
            byte |= value << (8 - bits * (k + 1))
        out.append(byte)
    if len(out) % 2:
        out.append(0)
    return bytes(out)


def make_pcx(picture, depth, palette=None, encoding=1, dpi=(72, 72)):
    """A PCX page of `picture` at depth 1, 4, 8 (one plane, palette indices)
    or 24 (three planes). For palette depths `palette` lists the colours and
    the picture holds indices."""
    height, width = len(picture), len(picture[0])
    code = rle_encode if encoding else bytes
    if depth == 24:
        per_line = width + (width & 1)
        data = b"".join(code(bytes(px[c] for px in row).ljust(per_line, b"\0"))
                        for row in picture for c in range(3))
        return pcx_header(width, height, 3, 8, per_line, encoding=encoding, dpi=dpi) + data
    lines = [pack_indices(list(row), depth) for row in picture]
    data = b"".join(code(line) for line in lines)
    colour_map = b"".join(bytes(c) for c in palette[:16]) if depth < 8 else b""
    page = pcx_header(width, height, 1, depth, len(lines[0]), colour_map, encoding=encoding, dpi=dpi) + data
    if depth == 8:
        page += b"\x0c" + b"".join(bytes(c) for c in palette).ljust(768, b"\0")
    return page


def make_planar_pcx(picture, planes, palette):
    """A 16-colour page of `planes` planes of 1 bit; the picture holds indices."""
    height, width = len(picture), len(picture[0])
    data = b""
    for row in picture:
        for p in range(planes):
            data_line = pack_indices([(i >> p) & 1 for i in row], 1)
            data += rle_encode(data_line)
    per_line = len(pack_indices([0] * width, 1))
    colour_map = b"".join(bytes(c) for c in palette[:16])
    return pcx_header(width, height, planes, 1, per_line, colour_map) + data


def make_dcx(pages):
    offsets, body, at = [], b"", 4100
    for page in pages:
        offsets.append(at)
        body += page
        at += len(page)
    directory = struct.pack("<I", DCX_MAGIC) + b"".join(struct.pack("<I", o) for o in offsets)
    return directory.ljust(4100, b"\0") + body


def dcx_offsets(data):
    magic, = struct.unpack_from("<I", data, 0)
    assert magic == DCX_MAGIC
    offsets = []
    for k in range(1023):
        offset, = struct.unpack_from("<I", data, 4 + 4 * k)
        if offset == 0:
            break
        offsets.append(offset)
    return offsets


# --- PNG --------------------------------------------------------------------

def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


# Adam7's passes: first column and row, and the steps between.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def make_png(picture, colour_type=2, palette=None, bit_depth=8, alpha=None, transparency=None, interlace=False):
    """Colour type 2 (RGB), 0 (grey: picture holds grey values), 3 (palette:
    picture holds indices) or 6 (RGBA with `alpha`, a number or a function of
    x and y). `transparency` is the body of a tRNS chunk; `interlace` stores
    the rows in Adam7's passes."""
    height, width = len(picture), len(picture[0])

    def encode(xs, y):
        row = picture[y]
        if colour_type == 2:
            return b"".join(bytes(row[x]) if bit_depth == 8 else b"".join(struct.pack(">H", v * 257) for v in row[x])
                            for x in xs)
        if colour_type == 6:
            return b"".join(bytes(row[x]) + bytes([alpha(x, y) if callable(alpha) else alpha]) for x in xs)
        values = [row[x] for x in xs]
        return bytes(values) if bit_depth == 8 else pack_indices(values, bit_depth)[:(len(values) * bit_depth + 7) // 8]

    raw = bytearray()
    for x0, y0, dx, dy in ADAM7 if interlace else [(0, 0, 1, 1)]:
        xs = range(x0, width, dx)
        for y in range(y0, height, dy) if xs else []:
            raw += b"\0" + encode(xs, y)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 1 if interlace else 0)
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
    if colour_type == 3:
        data += _chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if transparency is not None:
        data += _chunk(b"tRNS", transparency)
    return data + _chunk(b"IDAT", zlib.compress(bytes(raw))) + _chunk(b"IEND", b"")


def with_chunk(png, kind, body, bad_crc=False, before=b"IDAT"):
    """The PNG with a chunk put in before its first chunk of kind `before`;
    `bad_crc` spoils the chunk's CRC."""
    at = png.index(before) - 4
    chunk = _chunk(kind, body)
    if bad_crc:
        chunk = chunk[:-1] + bytes([chunk[-1] ^ 1])
    return png[:at] + chunk + png[at:]


def with_image_data(png, data):
    """The PNG of one IDAT chunk with `data` in place of that chunk's; also
    the data it held."""
    at = png.index(b"IDAT") - 4
    length, = struct.unpack_from(">I", png, at)
    return png[:at] + _chunk(b"IDAT", data) + png[at + 12 + length:], png[at + 8:at + 8 + length]


def read_png(data):
    """Decodes a non-interlaced PNG to (picture, info); the picture is RGB."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, palette, info = 8, b"", None, {}
    while at < len(data):
        length, = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, bit_depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0
            info.update(width=width, height=height, bit_depth=bit_depth, colour_type=colour_type)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"pHYs":
            info["pHYs"] = struct.unpack(">IIB", body)
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[info["colour_type"]]
    bits = info["bit_depth"] * channels
    stride, step = (info["width"] * bits + 7) // 8, max(1, bits // 8)
    previous, picture, pos = bytearray(stride), [], 0
    for _ in range(info["height"]):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        row = []
        for x in range(info["width"]):
            if info["bit_depth"] < 8:
                b = info["bit_depth"]
                v = (line[x * b // 8] >> (8 - b - (x * b) % 8)) & ((1 << b) - 1)
            else:
                v = line[x * channels: x * channels + channels]
            if info["colour_type"] == 3:
                row.append(palette[v if isinstance(v, int) else v[0]])
            elif info["colour_type"] == 0:
                g = v * 255 // ((1 << info["bit_depth"]) - 1) if isinstance(v, int) else v[0]
                row.append((g, g, g))
            else:
                row.append(tuple(v[:3]))
        picture.append(row)
    info["palette"] = palette
    return picture, info


# --- PNM --------------------------------------------------------------------

def make_pnm(picture, kind):
    """P1..P6 or P7 (RGB) of an RGB picture; bilevel and grey take the red channel."""
    height, width = len(picture), len(picture[0])
    if kind in ("P1", "P4"):
        bits = [[0 if px[0] >= 128 else 1 for px in row] for row in picture]
        if kind == "P1":
            return f"P1\n# plain\n{width} {height}\n".encode() + b"\n".join(
                "".join(str(b) for b in row).encode() for row in bits) + b"\n"
        return f"P4\n{width} {height}\n".encode() + b"".join(
            bytes(pack_indices(row, 1)[:(width + 7) // 8]) for row in bits)
    if kind == "P2":
        return f"P2\n{width} {height}\n255\n".encode() + " ".join(
            str(px[0]) for row in picture for px in row).encode() + b"\n"
    if kind == "P3":
        return f"P3\n{width} {height}\n255\n".encode() + " ".join(
            str(c) for row in picture for px in row for c in px).encode() + b"\n"
    if kind == "P5":
        return f"P5\n{width} {height}\n255\n".encode() + bytes(px[0] for row in picture for px in row)
    if kind == "P6":
        return f"P6\n{width} {height}\n255\n".encode() + bytes(c for row in picture for px in row for c in px)
    if kind == "P6-16":
        return f"P6\n{width} {height}\n65535\n".encode() + b"".join(
            struct.pack(">H", c * 257) for row in picture for px in row for c in px)
    if kind == "P7":
        return (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n".encode()
                + bytes(c for row in picture for px in row for c in px))
    raise ValueError(kind)


def _tokens(data, count, at):
    values = []
    while len(values) < count:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        values.append(int(data[start:at]))
    return values, at + 1


def read_pnm(data):
    """Decodes raw P4, P5, P6 or a P7 to an RGB picture and its magic."""
    magic = data[:2].decode()
    if magic == "P7":
        head, body = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(None, 1) for line in head.decode().splitlines()[1:] if line.strip())
        width, height, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
        scale = 255 // int(fields["MAXVAL"])
        picture = []
        for y in range(height):
            row = []
            for x in range(width):
                px = body[(y * width + x) * depth:(y * width + x + 1) * depth]
                row.append(tuple(px) if depth == 3 else (px[0] * scale,) * 3)
            picture.append(row)
        return picture, fields["TUPLTYPE"].strip()
    if magic == "P4":
        (width, height), at = _tokens(data, 2, 2)
        stride = (width + 7) // 8
        return [[(0, 0, 0) if data[at + y * stride + x // 8] >> (7 - x % 8) & 1 else (255, 255, 255)
                 for x in range(width)] for y in range(height)], magic
    (width, height, _), at = _tokens(data, 3, 2)
    channels = 3 if magic == "P6" else 1
    body = data[at:]
    return [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3]) if channels == 3 else (body[y * width + x],) * 3
             for x in range(width)] for y in range(height)], magic


def read_image(path):
    with open(path, "rb") as f:
        data = f.read()
    return read_png(data)[0] if data[:4] == b"\x89PNG" else read_pnm(data)[0]
