#!/usr/bin/python3
"""Lays an Ogg Vorbis file's pages out the ways other encoders do:

  ogg_pages.py split-setup IN.ogg OUT.ogg
      the setup header split over three pages, each continuing the last
  ogg_pages.py shared-page IN.ogg OUT.ogg
      the same, and the last of those pages also carrying the first audio
      page's packets (with that page's granule position), which the format
      forbids but some encoders write

Audio pages keep their packets and granule positions."""
import struct
import sys

CRC = []
for i in range(256):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
    CRC.append(r & 0xFFFFFFFF)


def crc(data):
    c = 0
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ CRC[((c >> 24) & 0xFF) ^ b]
    return c


def packets(data):
    """(packet, granule of its page when the packet ends that page's last, else -1)."""
    out, current, i = [], b"", 0
    while i < len(data):
        assert data[i:i + 4] == b"OggS"
        count = data[i + 26]
        lacing = data[i + 27:i + 27 + count]
        granule = struct.unpack("<q", data[i + 6:i + 14])[0]
        body, at = data[i + 27 + count:], 0
        ended = []
        for value in lacing:
            current += body[at:at + value]
            at += value
            if value < 255:
                ended.append(current)
                current = b""
        for k, p in enumerate(ended):
            out.append((p, granule if k == len(ended) - 1 else -1))
        i += 27 + count + sum(lacing)
    return out


def page(serial, sequence, granule, flags, pieces):
    """pieces: (bytes, ends_a_packet)."""
    lacing, body = b"", b""
    for piece, ends in pieces:
        n = len(piece)
        while n >= 255:
            lacing += b"\xff"
            n -= 255
        if ends:
            lacing += bytes([n])
        else:
            assert len(piece) % 255 == 0
        body += piece
    header = (b"OggS" + bytes([0, flags]) + struct.pack("<qII", granule, serial, sequence)
              + b"\0\0\0\0" + bytes([len(lacing)]) + lacing)
    checksum = crc(header + body)
    return header[:22] + struct.pack("<I", checksum) + header[26:] + body


def main():
    mode, source, target = sys.argv[1:4]
    data = open(source, "rb").read()
    serial = struct.unpack("<I", data[14:18])[0]
    found = packets(data)
    out, sequence = [], 0

    def emit(granule, flags, pieces):
        nonlocal sequence
        out.append(page(serial, sequence, granule, flags, pieces))
        sequence += 1

    emit(0, 2, [(found[0][0], True)])
    emit(0, 0, [(found[1][0], True)])
    setup = found[2][0]
    third = len(setup) // 3 // 255 * 255
    emit(-1, 0, [(setup[:third], False)])
    emit(-1, 1, [(setup[third:2 * third], False)])
    audio = found[3:]
    if mode == "shared-page":
        first, granule = [], -1
        while granule == -1:
            packet, granule = audio.pop(0)
            first.append((packet, True))
        emit(granule, 1, [(setup[2 * third:], True)] + first)
    else:
        emit(0, 1, [(setup[2 * third:], True)])
    group = []
    for k, (packet, granule) in enumerate(audio):
        group.append((packet, True))
        if granule != -1:
            emit(granule, 4 if k == len(audio) - 1 else 0, group)
            group = []
    open(target, "wb").write(b"".join(out))


main()
