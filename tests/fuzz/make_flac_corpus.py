#!/usr/bin/env python3
"""Writes the seed corpus of the FLAC fuzz target into corpus/flac beside
this script: native FLAC files with comments, pictures, kept blocks and
padding, one behind an ID3v2 tag, and Ogg FLAC files.

Every file is a sound stream that `flac -t` accepts: one frame of 192
samples of digital silence (CONSTANT subframes), with the STREAMINFO MD5 of
those samples. The output depends on nothing but this script and zlib's
level 9 output, so running it again gives the same bytes.
"""

import hashlib
import os
import struct

from make_corpus import png_1x1, syncsafe, u16be, u24be, u32be, u32le, u64be

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "flac")

SAMPLE_RATE = 44100
CHANNELS = 2
BITS = 16
BLOCK = 192


# --- one FLAC frame of silence

def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def silent_frame():
    # Sync and fixed block size; 192 samples, 44.1 kHz; two independent
    # channels of 16 bits; frame number 0.
    header = bytes([0xFF, 0xF8, 0x19, 0x18, 0x00])
    header += bytes([crc8(header)])
    # Per channel a CONSTANT subframe of the value 0.
    frame = header + (b"\x00" + u16be(0)) * CHANNELS
    return frame + u16be(crc16(frame))


def streaminfo():
    md5 = hashlib.md5(b"\x00" * (BLOCK * CHANNELS * BITS // 8)).digest()
    packed = (SAMPLE_RATE << 44) | ((CHANNELS - 1) << 41) | ((BITS - 1) << 36) | BLOCK
    return u16be(BLOCK) + u16be(BLOCK) + u24be(0) + u24be(0) + u64be(packed) + md5


# --- metadata blocks

def block(kind, data, last=False):
    return bytes([kind | (0x80 if last else 0)]) + u24be(len(data)) + data


def comments(vendor, fields):
    out = u32le(len(vendor)) + vendor + u32le(len(fields))
    for f in fields:
        out += u32le(len(f)) + f
    return out


def picture(kind, mime, description, data, width=1, height=1):
    return (u32be(kind) + u32be(len(mime)) + mime + u32be(len(description)) + description +
            u32be(width) + u32be(height) + u32be(24) + u32be(0) + u32be(len(data)) + data)


def seektable():
    return u64be(0) + u64be(0) + u16be(BLOCK)


VENDOR = b"reference libFLAC 1.4.2 20221022"
FIELDS = [
    "TITLE=Ünïcødé ✓ 日本".encode(),
    b"ARTIST=Alpha",
    b"ARTIST=Beta",
    b"TRACKNUMBER=3",
    b"TOTALTRACKS=12",
    b"TIPL=producer\r\nP. Roducer\r\n",
    b"COMMENT=control\x01byte",
]


def native(blocks):
    """fLaC, STREAMINFO, the (kind, data) blocks and the frame."""
    out = b"fLaC" + block(0, streaminfo(), last=not blocks)
    for i, (kind, data) in enumerate(blocks):
        out += block(kind, data, last=i + 1 == len(blocks))
    return out + silent_frame()


def id3v23(title):
    frame = b"TIT2" + u32be(len(title) + 1) + b"\x00\x00" + b"\x00" + title
    body = frame + b"\x00" * 64
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body


# --- Ogg FLAC

def ogg_crc(data):
    crc = 0
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


SERIAL = 0x1234ABCD


def ogg_page(flags, granule, number, lacing, payload):
    header = (b"OggS" + bytes([0, flags]) + struct.pack("<qII", granule, SERIAL, number) +
              b"\x00\x00\x00\x00" + bytes([len(lacing)]) + bytes(lacing))
    page = bytearray(header + payload)
    page[22:26] = u32le(ogg_crc(page))
    return bytes(page)


def lacing_for(size):
    return [255] * (size // 255) + [size % 255]


def ogg_flac(blocks):
    """The first packet on its own page, then each metadata block as a
    packet starting its own pages (at most 17 segments of 255 while more
    remains), then the frame on a last page."""
    first = (b"\x7fFLAC\x01\x00" + u16be(len(blocks)) + b"fLaC" +
             block(0, streaminfo(), last=not blocks))
    pages = [ogg_page(0x02, 0, 0, [len(first)], first)]
    for i, (kind, data) in enumerate(blocks):
        packet = block(kind, data, last=i + 1 == len(blocks))
        continued = False
        while len(packet) > 17 * 255:
            pages.append(ogg_page(0x01 if continued else 0, -1, len(pages), [255] * 17,
                                  packet[:17 * 255]))
            packet = packet[17 * 255:]
            continued = True
        pages.append(ogg_page(0x01 if continued else 0, 0, len(pages), lacing_for(len(packet)),
                              packet))
    frame = silent_frame()
    pages.append(ogg_page(0x04, BLOCK, len(pages), lacing_for(len(frame)), frame))
    return b"".join(pages)


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "native_tagged.flac": native([
            (3, seektable()),
            (4, comments(VENDOR, FIELDS)),
            (6, picture(3, b"image/png", "Front ✓".encode(), png_1x1())),
            (2, b"abcd" + b"application data"),
            (1, b"\x00" * 64),
        ]),
        "id3v2_prefixed.flac": id3v23(b"In front") + native([
            (4, comments(VENDOR, FIELDS[:3])),
            (1, b"\x00" * 32),
        ]),
        "streaminfo_only.flac": native([]),
        "fragments_and_unknown.flac": native([
            (1, b"\x00" * 16),
            (4, comments(b"", [b"TITLE=t", b"NOEQUALS", b""])),
            (100, b"a block of a type we do not know"),
            (1, b"\x00" * 8),
            (6, picture(4, b"image/jpeg", b"", b"\xff\xd8\xff")[:20]),  # does not decode
        ]),
        "ogg_tagged.oga": ogg_flac([
            (4, comments(VENDOR, FIELDS)),
            (6, picture(3, b"image/png", b"Front", png_1x1())),
            (1, b"\x00" * 100),
        ]),
        # A comment packet of more than one page, and one of a whole number
        # of 255-byte segments.
        "ogg_long_comment.oga": ogg_flac([
            (4, comments(VENDOR, [b"LYRICS=" + b"la " * 2000])),
            (2, b"abcd" + b"x" * (3 * 255 - 8)),
            (1, b"\x00" * 20),
        ]),
    }
    for name, data in files.items():
        assert len(data) < 20 * 1024, name
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
