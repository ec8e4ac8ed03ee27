#!/usr/bin/env python3
"""Writes the tiny seed archives of the zip fuzzer into seeds/ beside this script."""
import bz2, lzma, os, struct, subprocess, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds")
DATA = b"hello hello hello hello\n"


def lzma_zip(data):
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 4096}]
    props = lzma._encode_filter_properties(filters[0])
    return struct.pack("<BBH", 9, 4, len(props)) + props + lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def zstd(data):
    try:
        return subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def archive(entries, zip64=False, comment=b""):
    local, central = b"", b""
    for name, method, payload, flags, attrs in entries:
        crc = zlib.crc32(DATA)
        local_off = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc,
                             len(payload), len(DATA), len(name), 0) + name + payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, flags, method, 0, 0x21, crc,
                               len(payload), len(DATA), len(name), 0, 0, 0, 0, attrs, local_off) + name
    n, cd_off, cd_size = len(entries), len(local), len(central)
    tail = b""
    if zip64:
        rec_off = cd_off + cd_size
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, cd_size, cd_off)
        tail += struct.pack("<IIQI", 0x07064B50, 0, rec_off, 1)
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, len(comment))
    else:
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, cd_size, cd_off, len(comment))
    return local + central + tail + comment


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "empty.zip": archive([]),
        "stored.zip": archive([(b"modinfo.json", 0, DATA, 0x800, 0)], comment=b"c"),
        "deflate.zip": archive([(b"a/modicon.png", 8, deflate(DATA), 0, 0o100644 << 16)]),
        "bzip2.zip": archive([(b"b", 12, bz2.compress(DATA), 0, 0)]),
        "lzma.zip": archive([(b"l", 14, lzma_zip(DATA), 2, 0)]),
        "xz.zip": archive([(b"x", 95, lzma.compress(DATA, format=lzma.FORMAT_XZ), 0, 0)]),
        "zip64.zip": archive([(b"link", 0, DATA, 0, 0o120777 << 16)], zip64=True),
    }
    z = zstd(DATA)
    if z:
        seeds["zstd.zip"] = archive([(b"z", 93, z, 0, 0)])
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
