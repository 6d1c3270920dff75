#!/usr/bin/env python3
"""Tags through every conversion.

Makes a short tone in every source format, tags each with the same reference
set using independent tools (mutagen, ffmpeg), converts every source to every
output with klangor-cli and reads the outputs back with mutagen (its native
keys and its format-neutral "easy" keys) and ffprobe.

    tag_matrix.py --cli build/bin/klangor-cli [--markdown] [--extras] [--keep DIR]

Prints one FAIL line per wrong cell and a summary; exits 1 when a cell failed,
77 when mutagen or ffprobe is missing.
"""

import argparse
import base64
import hashlib
import importlib.util
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def import_mutagen():
    """mutagen may only be installed for the system interpreter; hop over to
    it once when the python3 on PATH lacks it."""
    if importlib.util.find_spec("mutagen") is not None:
        return True
    system = "/usr/bin/python3"
    if (os.environ.get("TAG_MATRIX_REEXEC") != "1" and os.path.exists(system)
            and os.path.realpath(system) != os.path.realpath(sys.executable)):
        os.environ["TAG_MATRIX_REEXEC"] = "1"
        os.execv(system, [system] + sys.argv)
    return False


if not import_mutagen():
    print("SKIP: mutagen is not installed")
    sys.exit(77)

from mutagen.apev2 import APEValue, BINARY  # noqa: E402
from mutagen.asf import ASF, ASFByteArrayAttribute  # noqa: E402
from mutagen.flac import FLAC, Picture  # noqa: E402
from mutagen.id3 import (ID3, ID3NoHeaderError, APIC, COMM, TALB,  # noqa: E402
                         TCMP, TCOM, TCON, TDOR, TDRC, TIT2, TPE1, TPE2, TPOS,
                         TRCK, TSRC, TXXX, USLT)
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm  # noqa: E402
from mutagen.oggopus import OggOpus  # noqa: E402
from mutagen.oggvorbis import OggVorbis  # noqa: E402
from mutagen.easyid3 import EasyID3  # noqa: E402
from mutagen.easymp4 import EasyMP4, EasyMP4Tags  # noqa: E402
from mutagen.wave import WAVE  # noqa: E402
from mutagen.wavpack import WavPack  # noqa: E402


# ---------------------------------------------------------------------------
# Reference values

def make_png(rgb):
    """A 2x2 single-colour PNG, built by hand."""
    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xffffffff
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)
    rows = b"".join(b"\x00" + bytes(rgb) * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


FRONT_PNG = make_png((200, 30, 30))
BACK_PNG = make_png((30, 30, 200))


class Pic:
    """An expected or found picture. None in an expectation means the source
    can't say (MP4 covers have no type or description)."""

    def __init__(self, type_, mime, desc, data):
        self.type, self.mime, self.desc, self.data = type_, mime, desc, data

    def key(self, mask=None):
        mask = mask or self
        return tuple(None if m is None else v for m, v in
                     ((mask.type, self.type), (mask.mime, self.mime),
                      (mask.desc, self.desc), (mask.data, self.data)))

    def __repr__(self):
        if self.data in (FRONT_PNG, BACK_PNG):
            data = "the %s PNG" % ("front" if self.data == FRONT_PNG else "back")
        else:
            data = "%d other bytes, sha1 %s" % (
                len(self.data), hashlib.sha1(self.data).hexdigest()[:8])
        return "picture(type %s, %s, desc %r, %s)" % (self.type, self.mime,
                                                     self.desc, data)


TITLE = "Заголовок 曲"
ARTISTS = ["Artist A", "Artist B"]
LYRICS = "Line one\nLine two"
MBID = "89ad4ac3-39f7-470e-963a-56509c546377"
RG_GAIN = "-6.50 dB"

REFERENCE = {
    "title": TITLE,
    "artist": ARTISTS,
    "albumartist": "Album Artist",
    "album": "Album Name",
    "date": "2021-05-03",
    "originaldate": "2019-01-02",
    "track": (3, 12),
    "disc": (1, 2),
    "genre": "Rock",
    "composer": "Composer Name",
    "comment": "A comment",
    "lyrics": LYRICS,
    "compilation": True,
    "isrc": "USABC2100001",
    "mb_albumid": MBID,
    "rg_track_gain": RG_GAIN,
    "front": Pic(3, "image/png", "front", FRONT_PNG),
    "back": Pic(4, "image/png", "back", BACK_PNG),
}
FIELDS = list(REFERENCE)
R = REFERENCE


# ---------------------------------------------------------------------------
# Sources: what each one holds of the reference set. A missing field is one
# the source format (or the tool that writes it) can't carry.

def only(*names, **changed):
    held = {name: REFERENCE[name] for name in names}
    held.update(changed)
    return held


def all_but(*names, **changed):
    return only(*[f for f in FIELDS if f not in names], **changed)


SOURCES = {
    # ID3v2.3 has no multi-value text frames: mutagen joins the artists with
    # "/". TORY only holds a year.
    "src_id3v23.mp3": all_but(artist=["/".join(ARTISTS)],
                              originaldate=R["originaldate"][:4]),
    "src_id3v24.mp3": all_but(),
    "src_flac.flac": all_but(),
    "src_ogg.ogg": all_but(),
    "src_opus.opus": all_but(),
    # covr items carry no picture type or description.
    "src_m4a.m4a": all_but(front=Pic(None, "image/png", None, FRONT_PNG),
                           back=Pic(None, "image/png", None, BACK_PNG)),
    # APEv2 has no agreed original-date key; cover items carry a file name
    # instead of a description, and no MIME type (it has to come from the
    # bytes).
    "src_wv.wv": all_but("originaldate",
                         front=Pic(3, "image/png", None, FRONT_PNG),
                         back=Pic(4, "image/png", None, BACK_PNG)),
    # WM/TrackNumber has no total beside it.
    "src_wma.wma": all_but(track=(R["track"][0], None)),
    # LIST/INFO holds one artist string and no album artist, original date,
    # disc, composer, lyrics, compilation flag, ISRC, MusicBrainz id, gain
    # or pictures.
    "src_wav.wav": only("title", "album", "date", "genre", "comment", "track",
                        artist=[", ".join(ARTISTS)]),
    # The same INFO list and an ID3v2.3 "id3 " chunk with the whole set.
    "src_wav_id3.wav": all_but(artist=["/".join(ARTISTS)],
                               originaldate=R["originaldate"][:4]),
}

ENCODE_ARGS = {
    ".mp3": ["-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0",
             "-write_id3v1", "0"],
    ".flac": ["-c:a", "flac"],
    ".ogg": ["-c:a", "libvorbis", "-q:a", "0"],
    ".opus": ["-c:a", "libopus", "-b:a", "48k"],
    ".m4a": ["-c:a", "aac", "-b:a", "64k"],
    ".wv": ["-c:a", "wavpack"],
    ".wma": ["-c:a", "wmav2", "-b:a", "64k"],
    ".wav": ["-c:a", "pcm_s16le"],
}


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kw)


def encode(path, extra=()):
    ext = os.path.splitext(path)[1]
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
           "sine=frequency=440:duration=1:sample_rate=44100",
           "-ac", "2", "-map_metadata", "-1", "-fflags", "+bitexact",
           "-flags:a", "+bitexact"] + ENCODE_ARGS[ext] + list(extra) + [path]
    result = run(cmd)
    if result.returncode != 0:
        raise RuntimeError("ffmpeg failed for %s: %s" % (path, result.stderr))


def id3_tags(version):
    tags = ID3()
    tags.add(TIT2(encoding=3, text=[TITLE]))
    tags.add(TPE1(encoding=3, text=ARTISTS))
    tags.add(TPE2(encoding=3, text=[R["albumartist"]]))
    tags.add(TALB(encoding=3, text=[R["album"]]))
    # update_to_v23 turns these into TYER 2021 + TDAT 0305 and TORY 2019.
    tags.add(TDRC(encoding=3, text=[R["date"]]))
    tags.add(TDOR(encoding=3, text=[R["originaldate"]]))
    tags.add(TRCK(encoding=3, text=[number_text(R["track"])]))
    tags.add(TPOS(encoding=3, text=[number_text(R["disc"])]))
    tags.add(TCON(encoding=3, text=[R["genre"]]))
    tags.add(TCOM(encoding=3, text=[R["composer"]]))
    tags.add(COMM(encoding=3, lang="eng", desc="", text=[R["comment"]]))
    tags.add(USLT(encoding=3, lang="eng", desc="", text=LYRICS))
    tags.add(TCMP(encoding=3, text=["1"]))
    tags.add(TSRC(encoding=3, text=[R["isrc"]]))
    tags.add(TXXX(encoding=3, desc="MusicBrainz Album Id", text=[MBID]))
    tags.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=[RG_GAIN]))
    # mutagen writes the smaller frame first, so the back cover ends up
    # ahead of the front one in the file: outputs must not rely on order.
    tags.add(APIC(encoding=3, mime="image/png", type=3, desc="front", data=FRONT_PNG))
    tags.add(APIC(encoding=3, mime="image/png", type=4, desc="back", data=BACK_PNG))
    if version == 3:
        tags.update_to_v23()
    return tags


def tag_id3(path, version):
    id3_tags(version).save(path, v2_version=version)


def tag_wav_id3(path):
    """An "id3 " chunk beside the INFO list, as taggers add one to WAV files."""
    audio = WAVE(path)
    audio.add_tags()
    for frame in id3_tags(3).values():
        audio.tags.add(frame)
    audio.save(v2_version=3)


def flac_picture(pic):
    p = Picture()
    p.type, p.mime, p.desc, p.data = pic.type, pic.mime, pic.desc, pic.data
    p.width, p.height, p.depth = 2, 2, 24
    return p


def vorbis_comments(opus):
    comments = {
        "TITLE": [TITLE], "ARTIST": ARTISTS, "ALBUMARTIST": [R["albumartist"]],
        "ALBUM": [R["album"]], "DATE": [R["date"]],
        "ORIGINALDATE": [R["originaldate"]],
        "TRACKNUMBER": [str(R["track"][0])], "TRACKTOTAL": [str(R["track"][1])],
        "DISCNUMBER": [str(R["disc"][0])], "DISCTOTAL": [str(R["disc"][1])],
        "GENRE": [R["genre"]], "COMPOSER": [R["composer"]],
        "COMMENT": [R["comment"]], "LYRICS": [LYRICS], "COMPILATION": ["1"],
        "ISRC": [R["isrc"]], "MUSICBRAINZ_ALBUMID": [MBID],
    }
    if opus:
        comments["R128_TRACK_GAIN"] = [r128_gain(RG_GAIN)]
    else:
        comments["REPLAYGAIN_TRACK_GAIN"] = [RG_GAIN]
    return comments


def tag_vorbis(path):
    ext = os.path.splitext(path)[1]
    audio = {".flac": FLAC, ".ogg": OggVorbis, ".opus": OggOpus}[ext](path)
    audio.tags.clear()
    for key, values in vorbis_comments(ext == ".opus").items():
        audio.tags[key] = values
    pictures = [flac_picture(REFERENCE["front"]), flac_picture(REFERENCE["back"])]
    if ext == ".flac":
        audio.clear_pictures()
        for p in pictures:
            audio.add_picture(p)
    else:
        audio.tags["METADATA_BLOCK_PICTURE"] = [
            base64.b64encode(p.write()).decode("ascii") for p in pictures]
    audio.save()


def empty_tags(audio):
    if audio.tags is None:
        audio.add_tags()
    audio.tags.clear()
    return audio.tags


def freeform(text):
    return [MP4FreeForm(text.encode("utf-8"))]


def tag_mp4(path):
    audio = MP4(path)
    empty_tags(audio).update({
        "\xa9nam": [TITLE], "\xa9ART": ARTISTS, "aART": [R["albumartist"]],
        "\xa9alb": [R["album"]], "\xa9day": [R["date"]],
        "----:com.apple.iTunes:ORIGINALDATE": freeform(R["originaldate"]),
        "trkn": [R["track"]], "disk": [R["disc"]], "\xa9gen": [R["genre"]],
        "\xa9wrt": [R["composer"]], "\xa9cmt": [R["comment"]],
        "\xa9lyr": [LYRICS], "cpil": True,
        "----:com.apple.iTunes:ISRC": freeform(R["isrc"]),
        "----:com.apple.iTunes:MusicBrainz Album Id": freeform(MBID),
        "----:com.apple.iTunes:replaygain_track_gain": freeform(RG_GAIN),
        "covr": [MP4Cover(FRONT_PNG, MP4Cover.FORMAT_PNG),
                 MP4Cover(BACK_PNG, MP4Cover.FORMAT_PNG)],
    })
    audio.save()


def tag_apev2(path):
    audio = WavPack(path)
    empty_tags(audio).update({
        "Title": TITLE, "Artist": ARTISTS, "Album Artist": R["albumartist"],
        "Album": R["album"], "Year": R["date"], "Track": number_text(R["track"]),
        "Disc": number_text(R["disc"]), "Genre": R["genre"], "Composer": R["composer"],
        "Comment": R["comment"], "Lyrics": LYRICS, "Compilation": "1",
        "ISRC": R["isrc"], "MUSICBRAINZ_ALBUMID": MBID,
        "REPLAYGAIN_TRACK_GAIN": RG_GAIN,
    })
    audio.tags["Cover Art (Front)"] = APEValue(b"front.png\x00" + FRONT_PNG, BINARY)
    audio.tags["Cover Art (Back)"] = APEValue(b"back.png\x00" + BACK_PNG, BINARY)
    audio.save()


def wm_picture(pic):
    def wstr(s):
        return s.encode("utf-16-le") + b"\x00\x00"
    return ASFByteArrayAttribute(
        struct.pack("<BI", pic.type, len(pic.data))
        + wstr(pic.mime) + wstr(pic.desc) + pic.data)


def tag_asf(path):
    audio = ASF(path)
    audio.tags.clear()
    audio.tags.update({
        "Title": [TITLE], "Author": ARTISTS, "WM/AlbumArtist": [R["albumartist"]],
        "WM/AlbumTitle": [R["album"]], "WM/Year": [R["date"]],
        "WM/OriginalReleaseTime": [R["originaldate"]], "WM/TrackNumber": [str(R["track"][0])],
        "WM/PartOfSet": [number_text(R["disc"])], "WM/Genre": [R["genre"]],
        "WM/Composer": [R["composer"]], "Description": [R["comment"]],
        "WM/Lyrics": [LYRICS], "WM/IsCompilation": [True],
        "WM/ISRC": [R["isrc"]], "MusicBrainz/Album Id": [MBID],
        "replaygain_track_gain": [RG_GAIN],
        "WM/Picture": [wm_picture(REFERENCE["front"]),
                       wm_picture(REFERENCE["back"])],
    })
    audio.save()


def make_source(folder, name):
    path = os.path.join(folder, name)
    if name.endswith(".wav"):
        held = SOURCES[name]
        meta = {"title": TITLE, "artist": held["artist"][0],
                "album": R["album"], "date": R["date"], "genre": R["genre"],
                "comment": R["comment"], "track": number_text(R["track"])}
        # ffmpeg stores the track as IPRT.
        extra = ["-write_bext", "1", "-metadata", "description=Tag matrix",
                 "-metadata", "originator=tag_matrix"]
        for key, value in meta.items():
            extra += ["-metadata", "%s=%s" % (key, value)]
        encode(path, extra)
        if "id3" in name:
            tag_wav_id3(path)
        return path
    encode(path)
    if name.endswith(".mp3"):
        tag_id3(path, 3 if "v23" in name else 4)
    elif name.endswith((".flac", ".ogg", ".opus")):
        tag_vorbis(path)
    elif name.endswith(".m4a"):
        tag_mp4(path)
    elif name.endswith(".wv"):
        tag_apev2(path)
    elif name.endswith(".wma"):
        tag_asf(path)
    return path


# ---------------------------------------------------------------------------
# What each output should hold. Every family turns one field's value into
# {native key: expected values}; None means the key must be absent, an empty
# dict means the output can't hold the field. The readers below look up the
# same keys, and --markdown prints them, so the table and the checks agree.

# MP3 and the WAV "id3 " chunk are written as ID3v2.4 only when the source
# was ID3v2.4.
ID3V24_SOURCES = {"src_id3v24.mp3"}

ID3_TEXT = {
    "title": "TIT2", "albumartist": "TPE2", "album": "TALB", "genre": "TCON",
    "composer": "TCOM", "comment": "COMM:eng:", "lyrics": "USLT:eng:",
    "isrc": "TSRC", "mb_albumid": "TXXX:MusicBrainz Album Id",
    "rg_track_gain": "TXXX:REPLAYGAIN_TRACK_GAIN",
}
VORBIS_TEXT = {
    "title": "TITLE", "albumartist": "ALBUMARTIST", "album": "ALBUM",
    "date": "DATE", "originaldate": "ORIGINALDATE", "genre": "GENRE",
    "composer": "COMPOSER", "comment": "COMMENT", "lyrics": "LYRICS",
    "isrc": "ISRC", "mb_albumid": "MUSICBRAINZ_ALBUMID",
}
MP4_TEXT = {
    "title": "\xa9nam", "albumartist": "aART", "album": "\xa9alb",
    "date": "\xa9day", "originaldate": "----:com.apple.iTunes:ORIGINALDATE",
    "genre": "\xa9gen", "composer": "\xa9wrt", "comment": "\xa9cmt",
    "lyrics": "\xa9lyr", "isrc": "----:com.apple.iTunes:ISRC",
    "mb_albumid": "----:com.apple.iTunes:MusicBrainz Album Id",
    "rg_track_gain": "----:com.apple.iTunes:replaygain_track_gain",
}
INFO_TEXT = {
    "title": "INAM", "album": "IPRD", "date": "ICRD", "genre": "IGNR",
    "comment": "ICMT",
}
PICTURE_INDEX = {"front": 0, "back": 1}


def number_text(value):
    number, total = value
    return "%d/%d" % (number, total) if total else "%d" % number


def r128_gain(replaygain):
    """REPLAYGAIN_TRACK_GAIN "-6.50 dB" as an Opus R128_TRACK_GAIN (Q7.8,
    relative to -23 LUFS rather than -18)."""
    return str(round((float(replaygain.split()[0]) - 5) * 256))


def picture_cell(prefix, field, pic, typed=True):
    """Pictures are looked up by type; by position when the source (or the
    output) has no types."""
    if typed and pic.type is not None:
        return {"%s(%d)" % (prefix, pic.type): [pic]}
    return {"%s[%d]" % (prefix, PICTURE_INDEX[field]): [pic]}


def id3_family(field, value, v24):
    if field in ID3_TEXT:
        return {ID3_TEXT[field]: [value]}
    if field == "artist":
        # ID3v2.3 has no multi-value frames: one "/"-joined string.
        return {"TPE1": list(value) if v24 else ["/".join(value)]}
    if field == "date":
        if v24:
            return {"TDRC": [value], "mutagen TDRC": [value]}
        day_month = value[8:10] + value[5:7] if len(value) >= 10 else None
        # mutagen merges TYER + TDAT back into a TDRC when loading.
        return {"TYER": [value[:4]], "TDAT": day_month and [day_month],
                "TDRC": None, "mutagen TDRC": [value]}
    if field == "originaldate":
        if v24:
            return {"TDOR": [value], "mutagen TDOR": [value]}
        return {"TORY": [value[:4]], "TDOR": None, "mutagen TDOR": [value[:4]]}
    if field == "track":
        return {"TRCK": [number_text(value)]}
    if field == "disc":
        return {"TPOS": [number_text(value)]}
    if field == "compilation":
        return {"TCMP": ["1" if value else "0"]}
    if field in PICTURE_INDEX:
        return picture_cell("APIC", field, value)
    raise KeyError(field)


def vorbis_family(field, value, opus, picture_prefix):
    if field in VORBIS_TEXT:
        return {VORBIS_TEXT[field]: [value]}
    if field == "artist":
        return {"ARTIST": list(value)}
    if field in ("track", "disc"):
        name = "TRACK" if field == "track" else "DISC"
        number, total = value
        total = total and [str(total)]
        return {name + "NUMBER": [str(number)], name + "TOTAL": total,
                "TOTAL%sS" % name: total}
    if field == "compilation":
        return {"COMPILATION": ["1" if value else "0"]}
    if field == "rg_track_gain":
        if opus:
            # Opus players apply R128_*; REPLAYGAIN_* must not be there.
            return {"R128_TRACK_GAIN": [r128_gain(value)],
                    "REPLAYGAIN_TRACK_GAIN": None}
        return {"REPLAYGAIN_TRACK_GAIN": [value]}
    if field in PICTURE_INDEX:
        return picture_cell(picture_prefix, field, value)
    raise KeyError(field)


def mp4_family(field, value):
    if field in MP4_TEXT:
        return {MP4_TEXT[field]: [value]}
    if field == "artist":
        return {"\xa9ART": list(value)}
    if field == "track":
        return {"trkn": [number_text(value)]}
    if field == "disc":
        return {"disk": [number_text(value)]}
    if field == "compilation":
        return {"cpil": [bool(value)]}
    if field in PICTURE_INDEX:
        # covr items have no type or description; order is front, back.
        return picture_cell("covr", field, Pic(None, value.mime, None, value.data),
                            typed=False)
    raise KeyError(field)


def info_family(field, value):
    if field in INFO_TEXT:
        return {INFO_TEXT[field]: [value]}
    if field == "artist":
        return {"IART": [", ".join(value)]}
    if field == "track":
        return {"ITRK": [number_text(value)]}
    return {}


# Outputs: CLI format, file extension, and the families to check in it.
# ctx: v24 = the ID3 version rule above applies to this source.
OUTPUTS = [
    ("mp3", ".mp3", [("mp3", "id3", lambda f, v, ctx: id3_family(f, v, ctx["v24"]))]),
    ("flac", ".flac", [("flac", "vorbis",
                        lambda f, v, ctx: vorbis_family(f, v, False, "PICTURE"))]),
    ("ogg", ".ogg", [("ogg", "vorbis",
                      lambda f, v, ctx: vorbis_family(f, v, False, "METADATA_BLOCK_PICTURE"))]),
    ("opus", ".opus", [("opus", "vorbis",
                        lambda f, v, ctx: vorbis_family(f, v, True, "METADATA_BLOCK_PICTURE"))]),
    ("aac", ".m4a", [("m4a", "mp4", lambda f, v, ctx: mp4_family(f, v))]),
    ("wav", ".wav", [("wav INFO", "info", lambda f, v, ctx: info_family(f, v)),
                     ("wav id3", "wav-id3", lambda f, v, ctx: id3_family(f, v, ctx["v24"]))]),
]

# What ffprobe shows for the same file. ffmpeg joins repeated Vorbis comments
# with ";", keeps only the first of several ID3v2.4 / MP4 values, shows
# TRACKNUMBER without its total, and reads LIST/INFO for WAV.
FFPROBE_FIELDS = ["title", "artist", "album", "date", "track"]


def ffprobe_family(output, field, value, ctx):
    if field == "artist":
        if output in ("flac", "ogg", "opus"):
            value = ";".join(value)
        elif output == "wav":
            value = ", ".join(value)
        elif output == "mp3" and not ctx["v24"]:
            value = "/".join(value)
        else:
            value = value[0]
    elif field == "track":
        value = str(value[0]) if output in ("flac", "ogg", "opus") else number_text(value)
    return {field: [value]}


# ---------------------------------------------------------------------------
# Readers: native key -> list of values found (None when absent).

def text_values(frames):
    values = []
    for frame in frames:
        text = frame.text
        values.extend([text] if isinstance(text, str) else [str(t) for t in text])
    return values


def picture_lookup(pictures, key):
    m = re.search(r"\((\d+)\)$", key)
    if m:
        found = [p for p in pictures if p.type == int(m.group(1))]
    else:
        index = int(re.search(r"\[(\d+)\]$", key).group(1))
        found = pictures[index:index + 1]
    return found or None


class Id3Reader:
    def __init__(self, raw, merged):
        self.raw, self.merged = raw, merged     # translate=False / True

    def keys(self):
        return set(self.raw.keys())

    def get(self, key):
        if key == "version":
            return ["2.%d" % self.raw.version[1]]
        if key.startswith("mutagen "):
            return text_values(self.merged.getall(key.split()[1])) or None
        if key.startswith("APIC"):
            pictures = [Pic(int(f.type), f.mime, f.desc, f.data)
                        for f in self.raw.getall("APIC")]
            return picture_lookup(pictures, key)
        frame_id, _, rest = key.partition(":")
        frames = self.raw.getall(frame_id)
        if frame_id == "TXXX":
            frames = [f for f in frames if f.desc == rest]
        elif frame_id in ("COMM", "USLT"):
            lang, _, desc = rest.partition(":")
            frames = [f for f in frames if f.lang == lang and f.desc == desc]
        return text_values(frames) or None


def read_mp3(path):
    try:
        return Id3Reader(ID3(path, translate=False), ID3(path))
    except ID3NoHeaderError:
        return None


def read_wav_id3(path):
    raw = WAVE(path, translate=False).tags
    if raw is None:
        return None
    return Id3Reader(raw, WAVE(path).tags)


def decode_picture(block):
    p = Picture(block)
    return Pic(p.type, p.mime, p.desc, p.data)


class VorbisReader:
    def __init__(self, audio):
        self.tags = audio.tags if audio.tags is not None else {}
        if isinstance(audio, FLAC):
            self.pictures = [Pic(p.type, p.mime, p.desc, p.data)
                             for p in audio.pictures]
        else:
            self.pictures = [decode_picture(base64.b64decode(b))
                             for b in self.tags.get("METADATA_BLOCK_PICTURE", [])]

    def keys(self):
        keys = {k.upper() for k in self.tags.keys()}
        if self.pictures and "METADATA_BLOCK_PICTURE" not in keys:
            keys.add("PICTURE")
        return keys

    def get(self, key):
        if key.startswith(("PICTURE", "METADATA_BLOCK_PICTURE")):
            return picture_lookup(self.pictures, key)
        # VComment lookups ignore case, as Vorbis field names do.
        return self.tags.get(key) or None


def read_vorbis(path):
    ext = os.path.splitext(path)[1]
    audio = {".flac": FLAC, ".ogg": OggVorbis, ".opus": OggOpus}[ext](path)
    return VorbisReader(audio)


class Mp4Reader:
    def __init__(self, tags):
        self.tags = tags if tags is not None else {}

    def keys(self):
        return set(self.tags.keys())

    def get(self, key):
        if key.startswith("covr"):
            pictures = [Pic(None, "image/png" if c.imageformat == MP4Cover.FORMAT_PNG
                            else "image/jpeg", None, bytes(c))
                        for c in self.tags.get("covr", [])]
            return picture_lookup(pictures, key)
        if key not in self.tags:
            return None
        values = self.tags[key]
        if not isinstance(values, list):
            values = [values]
        out = []
        for v in values:
            if isinstance(v, MP4FreeForm):
                v = bytes(v).decode("utf-8")
            elif isinstance(v, tuple):
                v = number_text(v)
            out.append(v)
        return out


def read_mp4(path):
    return Mp4Reader(MP4(path).tags)


class InfoReader:
    """LIST/INFO of a RIFF WAVE file, read straight from the chunks."""

    def __init__(self, path):
        self.items = {}
        with open(path, "rb") as f:
            data = f.read()
        pos = 12
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            body = data[pos + 8:pos + 8 + size]
            if cid == b"LIST" and body[:4] == b"INFO":
                sub = 4
                while sub + 8 <= len(body):
                    sid = body[sub:sub + 4].decode("latin-1")
                    ssize = struct.unpack("<I", body[sub + 4:sub + 8])[0]
                    value = body[sub + 8:sub + 8 + ssize].rstrip(b"\x00")
                    self.items.setdefault(sid, []).append(
                        value.decode("utf-8", "replace"))
                    sub += 8 + ssize + (ssize & 1)
            pos += 8 + size + (size & 1)

    def keys(self):
        return set(self.items)

    def get(self, key):
        return self.items.get(key)


class FfprobeReader:
    def __init__(self, path):
        result = run(["ffprobe", "-v", "error", "-show_entries",
                      "format_tags:stream_tags:stream=codec_type", "-of", "json", path])
        info = json.loads(result.stdout or "{}")
        self.tags = {}
        # Ogg keeps its comments on the stream, the others on the format.
        audio = [s for s in info.get("streams", []) if s.get("codec_type") == "audio"]
        for tags in [info.get("format", {}).get("tags", {})] + \
                [s.get("tags", {}) for s in audio[:1]]:
            for k, v in tags.items():
                self.tags.setdefault(k.lower(), [v])

    def get(self, key):
        return self.tags.get(key)


READERS = {
    "id3": read_mp3, "wav-id3": read_wav_id3, "vorbis": read_vorbis,
    "mp4": read_mp4, "info": InfoReader,
}


# ---------------------------------------------------------------------------
# Checking

def show(values):
    if values is None:
        return "(absent)"
    if len(values) == 1:
        return repr(values[0])
    return repr(values)


def same(expected, found):
    if expected is None or found is None:
        return expected is found
    if len(expected) != len(found):
        return False
    for want, got in zip(expected, found):
        if isinstance(want, Pic):
            if not isinstance(got, Pic) or got.key(mask=want) != want.key():
                return False
        elif isinstance(want, str):
            if not isinstance(got, str) or got.strip() != want:
                return False
        elif got != want:
            return False
    return True


class Report:
    def __init__(self):
        self.cells = 0
        self.failed = set()
        self.lines = []
        self.notes = []

    def check(self, source, output, field, expected, reader):
        """One cell: every key in `expected` must hold its values."""
        self.cells += 1
        for key, want in expected.items():
            got = reader.get(key) if reader is not None else None
            if not same(want, got):
                self.failed.add((source, output, field))
                label = field if len(expected) == 1 else "%s (%s)" % (field, key)
                self.lines.append("FAIL %s -> %s: %s: expected %s, got %s"
                                  % (source, output, label, show(want), show(got)))

    def fail(self, source, output, field, expected, got):
        self.cells += 1
        self.failed.add((source, output, field))
        self.lines.append("FAIL %s -> %s: %s: expected %s, got %s"
                          % (source, output, field, expected, got))


def plain_key(key, family):
    """The native key an expectation or a found tag stands for, without
    picture selectors or ID3 hash suffixes (for spotting extra keys)."""
    key = re.sub(r"(\(\d+\)|\[\d+\])$", "", key)
    if family in ("id3", "wav-id3") and not key.startswith("TXXX:"):
        key = key.split(":")[0]
    return key.upper() if family == "vorbis" else key


# Tool stamps an encoder may leave; not tags of the source.
STAMPS = {"TSSE", "ENCODER", "\xa9too", "----:com.apple.iTunes:iTunSMPB", "ISFT"}


# mutagen's format-neutral ("easy") keys, as players built on it read them.
EASY_KEYS = {
    "title": "title", "artist": "artist", "albumartist": "albumartist",
    "album": "album", "date": "date", "originaldate": "originaldate",
    "track": "tracknumber", "disc": "discnumber", "genre": "genre",
    "composer": "composer", "compilation": "compilation", "isrc": "isrc",
    "mb_albumid": "musicbrainz_albumid",
}


class EasyReader:
    def __init__(self, tags):
        self.tags = tags or {}

    def get(self, key):
        return list(self.tags[key]) if key in self.tags else None


def easy_family(field, value, v23):
    """The easy key and the values it should give; None when mutagen has no
    easy key for the field in that format."""
    if field in ("track", "disc"):
        values = [number_text(value)]
    elif field == "compilation":
        values = ["1" if value else "0"]
    elif field == "artist" and v23:
        values = ["/".join(value)]
    elif field == "originaldate" and v23:
        values = [value[:4]]
    else:
        values = list(value) if isinstance(value, list) else [value]
    return {EASY_KEYS[field]: values}


def check_easy(report, source, path, ctx):
    extension = os.path.splitext(path)[1]
    if extension == ".mp3":
        reader, registered, v23 = EasyReader(EasyID3(path)), EasyID3.valid_keys, not ctx["v24"]
    elif extension == ".m4a":
        reader, registered, v23 = EasyReader(EasyMP4(path).tags), EasyMP4Tags.Get, False
    else:
        return
    for field, value in SOURCES[source].items():
        if field in EASY_KEYS and EASY_KEYS[field] in registered:
            report.check(source, "easy " + extension[1:], field,
                         easy_family(field, value, v23), reader)


def check_output(report, source, path, families, args):
    ctx = {"v24": source in ID3V24_SOURCES}
    held = SOURCES[source]
    for column, family, expect in families:
        try:
            reader = READERS[family](path)
        except Exception as e:
            report.fail(source, column, "tags", "readable", "%s: %s" % (type(e).__name__, e))
            continue
        if reader is None:
            report.fail(source, column, "tags", "a tag", "none")
            continue
        if family in ("id3", "wav-id3"):
            report.check(source, column, "ID3 version",
                         {"version": ["2.4" if ctx["v24"] else "2.3"]}, reader)
        known = set()
        for field in FIELDS:
            for key, want in expect(field, REFERENCE[field], ctx).items():
                if want is not None and not key.startswith("mutagen "):
                    known.add(plain_key(key, family))
            if field not in held:
                continue
            expected = expect(field, held[field], ctx)
            if expected:
                report.check(source, column, field, expected, reader)
        if args.extras:
            extra = sorted(k for k in reader.keys()
                           if plain_key(k, family) not in known and k not in STAMPS)
            if extra:
                report.notes.append("NOTE %s -> %s: extra keys: %s"
                                    % (source, column, ", ".join(extra)))
    check_easy(report, source, path, ctx)
    output = os.path.splitext(path)[1][1:]
    probe = FfprobeReader(path)
    for field in FFPROBE_FIELDS:
        if field in held:
            report.check(source, output, "ffprobe " + field,
                         ffprobe_family(output, field, held[field], ctx), probe)


def markdown_table():
    columns = [(column, expect) for _, _, families in OUTPUTS
               for column, _, expect in families]
    lines = ["| field | " + " | ".join(c for c, _ in columns) + " |",
             "|---" * (len(columns) + 1) + "|"]
    for field in FIELDS:
        cells = []
        for _, expect in columns:
            labels = []
            for v24 in (True, False):
                keys = [k for k, v in expect(field, REFERENCE[field], {"v24": v24}).items()
                        if v is not None and not k.startswith("mutagen ")]
                label = "+".join(keys)
                if label and label not in labels:
                    labels.append(label)
            cells.append(" / ".join(labels) or "\u2014")
        lines.append("| %s | %s |" % (field, " | ".join(cells)))
    return "\n".join(lines)


def convert(cli, fmt, sources, folder, extra=()):
    os.makedirs(folder, exist_ok=True)
    return run([cli, "--format", fmt, "-j", "2", "-o", folder] + list(extra) + sources)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="path to klangor-cli")
    parser.add_argument("--markdown", action="store_true",
                        help="also print where each field lands, as a table")
    parser.add_argument("--extras", action="store_true",
                        help="also list keys in the outputs that nothing asked for")
    parser.add_argument("--keep", metavar="DIR",
                        help="work in DIR and leave the files there")
    args = parser.parse_args()

    for tool in ("ffprobe", "ffmpeg"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return 77
    if not os.access(args.cli, os.X_OK):
        print("FAIL: no klangor-cli at %s" % args.cli)
        return 1

    work = args.keep or tempfile.mkdtemp(prefix="tag_matrix_")
    try:
        return run_matrix(args, work)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def run_matrix(args, work):
    report = Report()
    source_dir = os.path.join(work, "sources")
    os.makedirs(source_dir, exist_ok=True)
    sources = [make_source(source_dir, name) for name in SOURCES]
    # The sources themselves must be readable, or every cell below is moot.
    for path in sources:
        report.check(os.path.basename(path), "(source)", "ffprobe title",
                     {"title": [TITLE]}, FfprobeReader(path))

    for fmt, ext, families in OUTPUTS:
        folder = os.path.join(work, "out_" + fmt)
        result = convert(args.cli, fmt, sources, folder)
        if result.returncode != 0:
            report.fail("(all)", fmt, "klangor-cli exit status", 0,
                        "%d: %s" % (result.returncode, result.stderr.strip()[-300:]))
        for source in SOURCES:
            path = os.path.join(folder, os.path.splitext(source)[0] + ext)
            if not os.path.exists(path):
                report.fail(source, ext[1:], "output file", os.path.basename(path), "nothing")
                continue
            check_output(report, source, path, families, args)

    # --tags-verbatim keeps the source's own names: FLAC's DATE stays a
    # TXXX:DATE instead of becoming the ID3 date.
    source, column = "src_flac.flac", "mp3 --tags-verbatim"
    folder = os.path.join(work, "out_verbatim")
    result = convert(args.cli, "mp3", [os.path.join(source_dir, source)], folder,
                     ["--tags-verbatim"])
    path = os.path.join(folder, "src_flac.mp3")
    if result.returncode != 0:
        report.fail(source, column, "option accepted", "exit status 0",
                    "%d: %s" % (result.returncode, result.stderr.strip()[-200:]))
    elif not os.path.exists(path):
        report.fail(source, column, "output file", "src_flac.mp3", "nothing")
    else:
        report.check(source, column, "date",
                     {"TXXX:DATE": [REFERENCE["date"]], "TDRC": None,
                      "TYER": None, "TDAT": None}, read_mp3(path))

    for line in report.lines + report.notes:
        print(line)
    if args.markdown:
        print()
        print(markdown_table())
        print()
    print("tag matrix: %d of %d cells failed (%d sources, %d outputs)"
          % (len(report.failed), report.cells, len(SOURCES), len(OUTPUTS)))
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
