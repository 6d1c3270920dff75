#!/usr/bin/env python3
"""Writes the seed corpus of the tag fuzz targets into corpus/ beside this
script: corpus/id3v1 (ID3v1 tags, with and without a Lyrics3 v2 block),
corpus/id3v2 (ID3v2.2, 2.3 and 2.4 tags), corpus/apev2 (APE tags of
versions 1.0 and 2.0, alone and before ID3v1 and Lyrics3) and corpus/content (the first bytes
of every kind of file the content probe tells apart).

The output depends on nothing but this script and zlib's level 9 output, so
running it again gives the same bytes. Run it after changing it and keep
its output beside it.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


# --- common pieces

def u16be(v):
    return struct.pack(">H", v)


def u24be(v):
    return struct.pack(">I", v)[1:]


def u32be(v):
    return struct.pack(">I", v)


def u16le(v):
    return struct.pack("<H", v)


def u32le(v):
    return struct.pack("<I", v)


def u64le(v):
    return struct.pack("<Q", v)


def u64be(v):
    return struct.pack(">Q", v)


def syncsafe(v):
    assert v < 1 << 28
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])


def noise(n, seed):
    """`n` bytes of a fixed pseudo-random sequence (a 32-bit LCG)."""
    out = bytearray()
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


def png_1x1():
    """A complete 1x1 grey PNG."""

    def chunk(kind, data):
        return u32be(len(data)) + kind + data + u32be(zlib.crc32(kind + data))

    ihdr = u32be(1) + u32be(1) + bytes([8, 0, 0, 0, 0])
    idat = zlib.compress(b"\x00\x80", 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


# The start of a JPEG: 0xFF followed by bytes that unsynchronisation escapes.
FAKE_JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\xff\x00\xff"

# An MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz) and some of its frame.
MPEG_FRAME = b"\xff\xfb\x90\x64" + bytes(range(0, 252, 3)) + b"\x00" * 32


def mpeg_frame(payload=b""):
    """One whole MPEG-1 Layer III frame, 64 kbit/s at 32 kHz, stereo: 288 bytes."""
    frame = b"\xff\xfb\x58\x00" + payload
    assert len(frame) <= 288
    return frame + noise(288 - len(frame), len(payload))


def xing_frame(frames):
    """The information frame LAME writes first: Xing fields and the LAME tag
    with its encoder delay and padding."""
    fields = b"Xing" + u32be(0x0F) + u32be(frames) + u32be(288 * (frames + 1))
    fields += bytes(range(0, 200, 2)) + u32be(57)  # seek table, quality
    lame = b"LAME3.100" + b"\x24" + b"\x32" + b"\x00" * 8 + b"\x00" + b"\x40"
    lame += bytes([0x24, 0x00, 0x6C])  # delay 576, padding 108
    return mpeg_frame(b"\x00" * 32 + fields + lame + b"\x00" * 12)


# --- ID3v1 and Lyrics3 v2

def id3v1(title, artist, album, year, comment, genre, track=None):
    def field(text, size):
        assert len(text) <= size
        return text + b"\x00" * (size - len(text))

    if track is None:
        tail = field(comment, 30)
    else:
        tail = field(comment, 28) + b"\x00" + bytes([track])
    tag = b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
    tag += tail + bytes([genre])
    assert len(tag) == 128
    return tag


def lyrics3v2(fields):
    block = b"LYRICSBEGIN"
    for name, value in fields:
        assert len(name) == 3 and len(value) <= 99999
        block += name + b"%05d" % len(value) + value
    return block + b"%06d" % len(block) + b"LYRICS200"


LYRICS = (b"[00:00]First line of the song\r\n[00:05]Second line\r\n"
          b"[00:09]Third line, a little longer than the others\r\n")


def id3v1_seeds():
    audio = MPEG_FRAME * 2
    v10 = id3v1(b"A Title Of Exactly Thirty Char", b"Artist", b"Album", b"1999",
                b"A comment that fills all 30 b.", 17)
    v11 = id3v1(b"Title", b"Artist", b"Album", b"2004", b"Comment", 8, track=7)
    return {
        "tag_only_v10": v10,
        "tag_only_v11": v11,
        "audio_v10": audio + id3v1(b"Song", b"Band", b"Record", b"1987",
                                   b"short", 255),
        "audio_v11_track255": audio + id3v1(b"Song", b"Band", b"Record", b"2020",
                                            b"last track", 147, track=255),
        "cp1252_text": audio + id3v1(b"Caf\xe9 \x80 \x93quoted\x94", b"Bj\xf6rk",
                                     b"\x81\x8d\x8f\x90\x9d undefined", b"19\xb2\xb3",
                                     b"   padded with spaces   ", 12, track=3),
        "lyrics_v11": audio + lyrics3v2([
            (b"IND", b"110"), (b"LYR", LYRICS), (b"INF", b"Some information"),
            (b"AUT", b"Author"), (b"EAL", b"An extended album name longer than thirty"),
            (b"EAR", b"An extended artist name longer than thirty"),
            (b"ETT", b"An extended title name longer than thirty chars"),
        ]) + v11,
        "lyrics_no_indications": audio + lyrics3v2([(b"LYR", b"Just one line")]) + v10,
        "lyrics_timestamps_image": audio + lyrics3v2([
            (b"IND", b"111"), (b"LYR", LYRICS),
            (b"IMG", b"cover.jpg||[00:00]\r\nback.png|Back side|\r\n"),
        ]) + id3v1(b"With image", b"", b"", b"", b"", 0, track=1),
        "lyrics_empty_field": lyrics3v2([(b"IND", b"000"), (b"ETT", b"")]) + v10,
        "lyrics_only_ind": audio + lyrics3v2([(b"IND", b"01")]) + v11,
    }


# --- ID3v2

def text(encoding, value):
    """Text frame data in one of the four encodings (several values: a list)."""
    values = value if isinstance(value, list) else [value]
    return bytes([encoding]) + term(encoding).join(encode(v, encoding) for v in values)


def encode(value, encoding):
    if encoding == 1:
        return b"\xff\xfe" + value.encode("utf-16-le")  # fixed byte order: deterministic
    return value.encode({0: "latin-1", 2: "utf-16-be", 3: "utf-8"}[encoding])


def term(encoding):
    return b"\x00\x00" if encoding in (1, 2) else b"\x00"


def comm(encoding, lang, desc, value):
    return bytes([encoding]) + lang + encode(desc, encoding) + term(encoding) + encode(value, encoding)


def txxx(encoding, desc, values):
    return (bytes([encoding]) + encode(desc, encoding) + term(encoding)
            + term(encoding).join(encode(v, encoding) for v in values))


def wxxx(encoding, desc, url):
    return bytes([encoding]) + encode(desc, encoding) + term(encoding) + url


def apic(encoding, mime, kind, desc, data):
    return bytes([encoding]) + mime + b"\x00" + bytes([kind]) + encode(desc, encoding) + term(encoding) + data


def frame22(fid, data):
    return fid + u24be(len(data)) + data


def frame23(fid, data, flags=0):
    return fid + u32be(len(data)) + u16be(flags) + data


def frame24(fid, data, flags=0):
    return fid + syncsafe(len(data)) + u16be(flags) + data


def tag(version, body, flags=0, padding=0):
    body += b"\x00" * padding
    return b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body)) + body


def unsynchronise(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def chapter_frames(frame):
    """A table of contents with two chapters, each with embedded frames."""
    toc = (b"toc\x00" + bytes([0x03, 2]) + b"ch0\x00ch1\x00"
           + frame(b"TIT2", text(0, "Table of contents")))
    ch0 = (b"ch0\x00" + u32be(0) + u32be(5000) + u32be(0xFFFFFFFF) + u32be(0xFFFFFFFF)
           + frame(b"TIT2", text(1, "Chapter one")) + frame(b"TIT3", text(0, "The start")))
    ch1 = (b"ch1\x00" + u32be(5000) + u32be(9000) + u32be(1234) + u32be(5678)
           + frame(b"TIT2", text(3, "Chapter two \u00e9"))
           + frame(b"WXXX", wxxx(0, "chapter link", b"https://example.org/ch1")))
    return frame(b"CTOC", toc) + frame(b"CHAP", ch0) + frame(b"CHAP", ch1)


def id3v2_seeds():
    png = png_1x1()
    v1_tail = id3v1(b"Also ID3v1", b"Artist", b"Album", b"2001", b"", 13, track=2)

    v22 = tag(2, frame22(b"TT2", text(0, "Version 2.2 title"))
              + frame22(b"TP1", text(1, "Unicode artist \u00c5"))
              + frame22(b"TAL", text(0, "Album"))
              + frame22(b"TRK", text(0, "3/12"))
              + frame22(b"TCO", text(0, "(17)Rock"))
              + frame22(b"COM", comm(0, b"eng", "", "A version 2.2 comment"))
              + frame22(b"TXX", txxx(0, "REPLAYGAIN_TRACK_GAIN", ["-6.5 dB"]))
              + frame22(b"WXX", wxxx(0, "home", b"https://example.org/"))
              + frame22(b"PIC", b"\x00PNG\x03small\x00" + png), padding=64)

    v23 = tag(3, frame23(b"TIT2", text(1, "Title in UTF-16"))
              + frame23(b"TPE1", text(0, "Artist in Latin-1 \xe9"))
              + frame23(b"TALB", text(1, "Album \u00fc"))
              + frame23(b"TRCK", text(0, "5/10"))
              + frame23(b"TYER", text(0, "2003"))
              + frame23(b"TCON", text(0, "(13)(RX)Pop"))
              + frame23(b"COMM", comm(1, b"eng", "desc", "A UTF-16 comment"))
              + frame23(b"USLT", comm(0, b"eng", "", "Some lyrics\nover two lines"))
              + frame23(b"TXXX", txxx(1, "MusicBrainz Album Id", ["0f0e0d0c-0b0a"]))
              + frame23(b"WXXX", wxxx(1, "Shop", b"https://example.org/shop"))
              + frame23(b"WOAR", b"https://example.org/artist")
              + frame23(b"APIC", apic(0, b"image/png", 3, "cover", png))
              + frame23(b"PCNT", u32be(42))
              + frame23(b"POPM", b"user@example.org\x00\xc4" + u32be(7))
              + frame23(b"PRIV", b"owner\x00\x01\x02\x03"), padding=128)

    v24 = tag(4, frame24(b"TIT2", text(3, "Title in UTF-8 \u266b"))
              + frame24(b"TPE1", text(2, "Artist in UTF-16BE"))
              + frame24(b"TALB", text(1, "Album in UTF-16"))
              + frame24(b"TDRC", text(0, "2012-05-06"))
              + frame24(b"TCON", text(3, ["Rock", "Pop", "17"]))
              + frame24(b"TIPL", text(3, ["producer", "Someone", "mix", "Someone Else"]))
              + frame24(b"TMCL", text(1, ["guitar", "Player"]))
              + frame24(b"COMM", comm(3, b"deu", "", "Ein Kommentar"))
              + frame24(b"TXXX", txxx(3, "ARTISTS", ["One", "Two", "Three"]))
              + frame24(b"WXXX", wxxx(3, "\u00e9t\u00e9", b"https://example.org/"))
              + frame24(b"APIC", apic(3, b"image/png", 0, "front \u00e9", png)), padding=100)

    comm_text = comm(0, b"eng", "", "Compressed comment. " * 12)
    v23_compressed = tag(3, frame23(b"TIT2", text(0, "Plain title"))
                         + frame23(b"COMM", u32be(len(comm_text)) + zlib.compress(comm_text, 9), 0x0080)
                         + frame23(b"TPE1", u32be(15) + zlib.compress(text(0, "Compressed art"), 9), 0x0080)
                         + frame23(b"TALB", u32be(1000) + b"\x78\x9cnot really deflate", 0x0080),
                         padding=32)

    tit2 = text(3, "Compressed title in 2.4 " * 4)
    picture = apic(0, b"image/png", 3, "", png)
    v24_compressed = tag(4, frame24(b"TIT2", syncsafe(len(tit2)) + zlib.compress(tit2, 9), 0x0009)
                         + frame24(b"TPE1", syncsafe(9) + text(0, "Artist!!"), 0x0001)
                         + frame24(b"TALB", b"\x05" + text(0, "Grouped album"), 0x0040)
                         + frame24(b"APIC", syncsafe(len(picture)) + zlib.compress(picture, 9), 0x0009),
                         padding=16)

    unsync_body = (frame23(b"TIT2", text(0, "Unsynchronised tag"))
                   + frame23(b"APIC", apic(0, b"image/jpeg", 3, "", FAKE_JPEG))
                   + frame23(b"TPE1", text(1, "\u00ff\u00e0 artist")))
    v23_unsync = tag(3, unsynchronise(unsync_body), flags=0x80) + MPEG_FRAME

    v24_unsync = tag(4, frame24(b"TIT2", text(0, "Frame unsynchronisation"))
                     + frame24(b"APIC", unsynchronise(apic(0, b"image/jpeg", 4, "", FAKE_JPEG)), 0x0002)
                     + frame24(b"TPE1", unsynchronise(text(0, "\xff\xe0\xff")), 0x0002),
                     flags=0x80, padding=8)

    v23_exthdr = tag(3, u32be(10) + u16be(0x8000) + u32be(64) + u32be(0xDEADBEEF)
                     + frame23(b"TIT2", text(0, "With an extended header"))
                     + frame23(b"TPE1", text(0, "Artist")), flags=0x40, padding=64)

    ext4 = syncsafe(15) + b"\x01" + bytes([0x70]) + b"\x00" + b"\x05" + b"\x01\x02\x03\x04\x05" + b"\x01\x2d"
    v24_exthdr = tag(4, ext4 + frame24(b"TIT2", text(3, "2.4 extended header"))
                     + frame24(b"TPE1", text(3, "Artist")), flags=0x40, padding=16)

    v23_chapters = tag(3, frame23(b"TIT2", text(0, "Podcast")) + chapter_frames(frame23), padding=20)
    v24_chapters = tag(4, frame24(b"TIT2", text(3, "Podcast 2.4")) + chapter_frames(frame24))

    footer_body = frame24(b"TIT2", text(0, "Tag with a footer")) + frame24(b"TRCK", text(0, "1"))
    v24_footer = (tag(4, footer_body, flags=0x10)
                  + b"3DI\x04\x00\x10" + syncsafe(len(footer_body)) + MPEG_FRAME)

    # Some writers put plain 32-bit frame sizes into 2.4 tags.
    long_txxx = txxx(0, "LONG", ["x" * 200])
    v24_plain_sizes = tag(4, b"TXXX" + u32be(len(long_txxx)) + u16be(0) + long_txxx
                          + frame24(b"TIT2", text(0, "After the plain size")), padding=10)

    # Tags larger than the 1 KiB stream buffer: read in one piece past it.
    big_picture = FAKE_JPEG + noise(3000, 1)
    v23_large = tag(3, frame23(b"TIT2", text(0, "Large picture"))
                    + frame23(b"APIC", apic(1, b"image/jpeg", 3, "big", big_picture))
                    + frame23(b"TPE1", text(0, "After the picture")), padding=512)
    v24_large = tag(4, frame24(b"COMM", comm(3, b"eng", "long", "Line of a long comment. " * 60))
                    + frame24(b"APIC", unsynchronise(apic(0, b"image/jpeg", 0, "", noise(1200, 2))), 0x0002)
                    + frame24(b"TIT2", text(0, "After the long frames")), padding=300)

    # Tags inside chunk files, and MPEG audio with its information frame.
    small = tag(3, frame23(b"TIT2", text(0, "In a chunk")) + frame23(b"TPE1", text(1, "Artist")),
                padding=40)
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
    wave = (b"WAVE" + b"fmt " + u32le(16) + fmt + b"data" + u32le(64) + noise(64, 3)
            + b"id3 " + u32le(len(small)) + small + b"\x00" * (len(small) & 1))
    comm_chunk = b"COMM" + u32be(18) + u16be(2) + u32be(16) + u16be(16) + b"\x40\x0e\xac\x44" + b"\x00" * 6
    aiff = (b"AIFF" + comm_chunk + b"SSND" + u32be(72) + u32be(0) + u32be(0) + noise(64, 4)
            + b"ID3 " + u32be(len(small)) + small + b"\x00" * (len(small) & 1))
    dsf_fmt = (b"fmt " + u64le(52) + u32le(1) + u32le(0) + u32le(2) + u32le(2) + u32le(2822400)
               + u32le(1) + u64le(4096) + u32le(4096) + u32le(0))
    dsf_data = b"data" + u64le(12 + 64) + noise(64, 5)
    dsf_at = 28 + len(dsf_fmt) + len(dsf_data)
    dsf = (b"DSD " + u64le(28) + u64le(dsf_at + len(small)) + u64le(dsf_at)
           + dsf_fmt + dsf_data + small)
    prop = b"SND " + b"FS  " + u64be(4) + u32be(2822400) + b"CHNL" + u64be(10) + u16be(2) + b"SLFTSRGT"
    dff_body = (b"DSD " + b"FVER" + u64be(4) + u32be(0x01050000) + b"PROP" + u64be(len(prop)) + prop
                + b"DSD " + u64be(64) + noise(64, 6) + b"ID3 " + u64be(len(small)) + small)
    dff = b"FRM8" + u64be(len(dff_body)) + dff_body
    mp3 = tag(4, frame24(b"TIT2", text(3, "Before a LAME stream")), padding=20)
    mp3 += xing_frame(2) + mpeg_frame(b"\x00" * 40) + mpeg_frame(b"\x01" * 40)

    junk_first = b"\x00" * 7 + tag(3, frame23(b"TIT2", text(0, "Found after junk")), padding=4)

    return {
        "v22_frames": v22 + MPEG_FRAME,
        "v23_frames_and_v1": v23 + MPEG_FRAME + v1_tail,
        "v24_frames": v24 + MPEG_FRAME,
        "v23_compressed": v23_compressed,
        "v24_compressed": v24_compressed,
        "v23_unsynchronised": v23_unsync,
        "v24_unsynchronised_frames": v24_unsync,
        "v23_extended_header": v23_exthdr + MPEG_FRAME,
        "v24_extended_header": v24_exthdr + MPEG_FRAME,
        "v23_chapters": v23_chapters,
        "v24_chapters": v24_chapters,
        "v24_footer": v24_footer,
        "v24_plain_frame_sizes": v24_plain_sizes,
        "junk_before_tag": junk_first + MPEG_FRAME,
        "v23_large_picture": v23_large + MPEG_FRAME,
        "v24_large_frames": v24_large + MPEG_FRAME,
        "wave_id3_chunk": b"RIFF" + u32le(len(wave)) + wave,
        "aiff_id3_chunk": b"FORM" + u32be(len(aiff)) + aiff,
        "dsf_metadata": dsf,
        "dff_id3_chunk": dff,
        "mp3_xing_lame": mp3,
    }


# --- the first bytes of audio files

def ogg_page(packet):
    header = (b"OggS" + b"\x00" + b"\x02" + b"\x00" * 8 + u32le(0x1234) + u32le(0) + u32le(0)
              + bytes([1, len(packet)]))
    return header + packet


def content_seeds():
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
    wave = b"WAVE" + b"fmt " + u32le(16) + fmt + b"data" + u32le(16) + b"\x00" * 16
    aiff_comm = b"COMM" + u32be(18) + u16be(2) + u32be(4) + u16be(16) + b"\x40\x0e\xac\x44" + b"\x00" * 6
    small_id3 = tag(3, frame23(b"TIT2", text(0, "Before the audio")), padding=16)
    return {
        "riff_wave": b"RIFF" + u32le(len(wave)) + wave,
        "rf64": b"RF64" + u32le(0xFFFFFFFF) + b"WAVE" + b"ds64" + u32le(28) + b"\x00" * 28,
        "aiff": b"FORM" + u32be(4 + len(aiff_comm)) + b"AIFF" + aiff_comm,
        "aifc": b"FORM" + u32be(16 + len(aiff_comm)) + b"AIFC" + b"FVER" + u32be(4)
                + u32be(0xA2805140) + aiff_comm,
        "flac": b"fLaC" + b"\x80" + u24be(34) + b"\x10\x00\x10\x00" + b"\x00" * 30,
        "ogg_opus": ogg_page(b"OpusHead\x01\x02\x38\x01\x80\xbb\x00\x00\x00\x00\x00"),
        "ogg_vorbis": ogg_page(b"\x01vorbis" + u32le(0) + b"\x02" + u32le(44100) + b"\x00" * 12 + b"\xb8\x01"),
        "ogg_theora": ogg_page(b"\x80theora\x03\x02\x01" + b"\x00" * 32),
        "ogg_flac": ogg_page(b"\x7fFLAC\x01\x00\x00\x01fLaC" + b"\x00" * 38),
        "mp4_ftyp": u32be(24) + b"ftypM4A " + u32be(0x200) + b"isomM4A " + u32be(8) + b"free",
        "monkeys_audio": b"MAC " + u16le(3990) + b"\x00" * 40,
        "musepack_sv8": b"MPCKSH" + b"\x00" * 20,
        "musepack_sv7": b"MP+\x17" + b"\x00" * 24,
        "optimfrog": b"OFR " + u32le(15) + b"\x00" * 15,
        "dsf": b"DSD " + u64le(28) + u64le(92) + u64le(0) + b"fmt " + u64le(52) + b"\x00" * 40,
        "dsdiff": b"FRM8" + b"\x00" * 4 + u32be(64) + b"DSD " + b"FVER" + b"\x00" * 12,
        "wavpack": b"wvpk" + u32le(24) + b"\x10\x04" + b"\x00" * 26,
        "mpeg_after_id3v2": small_id3 + MPEG_FRAME,
        "mpeg_sync_late": b"\x00" * 300 + b"\xff\x00\xff\xf3\x90\x64" + b"\x00" * 32,
        "id3v2_only_unknown": small_id3 + b"unknown audio data",
    }


# --- APEv2

def ape_item(flags, key, value):
    return u32le(len(value)) + u32le(flags) + key + b"\x00" + value


def ape_frame(version, size, count, flags):
    return b"APETAGEX" + u32le(version) + u32le(size) + u32le(count) + u32le(flags) + b"\x00" * 8


def ape_tag(version, items):
    body = b"".join(items)
    size = len(body) + 32
    footer = ape_frame(version, size, len(items), 0x80000000 if version == 2000 else 0)
    if version == 1000:
        return body + footer
    return ape_frame(version, size, len(items), 0xA0000000) + body + footer


def apev2_seeds():
    audio = MPEG_FRAME * 2
    items = [
        ape_item(0, b"Title", "Ключ 日本".encode()),
        ape_item(0, b"Artist", b"First\x00Second"),
        ape_item(0, b"Track", b"3/12"),
        ape_item(0, b"TIPL", b"producer\r\nP. Person\r\n"),
        ape_item(2, b"Cover Art (Front)", b"cover.png\x00" + png_1x1()),
        ape_item(4, b"Link", b"http://example.org/"),
    ]
    v11 = id3v1(b"Title", b"Artist", b"Album", b"2004", b"Comment", 8, track=7)
    return {
        "v2_alone": audio + ape_tag(2000, items),
        "v1_latin": audio + ape_tag(1000, [ape_item(0, b"Title", b"Caf\xe9")]),
        "v2_before_id3v1": audio + ape_tag(2000, items[:3]) + v11,
        "v2_before_lyrics": audio + ape_tag(2000, items[:2]) +
        lyrics3v2([(b"IND", b"000"), (b"LYR", b"Line")]) + v11,
        "v2_after_id3v1": audio + v11 + ape_tag(2000, items[1:3]),
        "v2_bad_key": audio + ape_tag(2000, [ape_item(0, b"A", b"x"), items[0]]),
        "no_tag": audio,
    }


def write(folder, seeds):
    path = os.path.join(CORPUS, folder)
    os.makedirs(path, exist_ok=True)
    for old in os.listdir(path):
        os.remove(os.path.join(path, old))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def main():
    write("id3v1", id3v1_seeds())
    write("id3v2", id3v2_seeds())
    write("apev2", apev2_seeds())
    write("content", content_seeds())


if __name__ == "__main__":
    main()
