#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz_open_file target into corpus/open_file
beside this script: a small real file of every format the audio layer
decodes, made from one short tone with the reference tools that
scripts/install-deps.sh installs (sox, ffmpeg, lame, flac, oggenc, opusenc,
mpcenc), and by this script for the formats none of them writes (MPEG-1
Layer I, DSF, DSDIFF, Monkey's Audio, a ProTracker module).

Seeds are named after their format and have no extension: the fuzzer hands
its inputs to the layer under a name without one, so every seed has to be
recognised by its bytes. Files named crash-* are inputs the fuzzer found;
they are kept as they are, everything else is written anew.

Every seed stays a few KB (mono, low rates, a fraction of a second), far
under the target's -max_len of 65536. With the tool versions of Debian 12
the output is the same on every run: ffmpeg writes bit-exact, and the Ogg
encoders are given a fixed serial number.
"""

import math
import os
import shutil
import struct
import subprocess
import tempfile

from make_corpus import frame23, tag, text, u16be, u16le, u32be, u32le, u64be, u64le

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "open_file")

# Large enough to leave room for the fuzzer to grow a seed; the target's
# -max_len is 65536.
MAX_SEED = 16 * 1024
# Kept by the generator: inputs the fuzzer found.
CRASH_PREFIX = "crash-"
OGG_SERIAL = "4660"


# --- the source tone

def tone(rate, channels, seconds):
    """16-bit samples: two partials (330 and 1230 Hz) under a short fade in
    and out, so that every codec has something to code; each further channel
    has its lower partial a fifth higher, so that no channel repeats another."""
    frames = int(rate * seconds)
    fade = max(frames // 8, 1)
    out = bytearray()
    for i in range(frames):
        t = i / rate
        gain = min(1.0, i / fade, (frames - 1 - i) / fade)
        for c in range(channels):
            f = 330.0 * (1.5 ** c)
            v = 0.5 * math.sin(2 * math.pi * f * t) + 0.2 * math.sin(2 * math.pi * 1230.0 * t)
            out += struct.pack("<h", int(round(gain * v * 32767)))
    return bytes(out)


def wav(rate, channels, seconds):
    data = tone(rate, channels, seconds)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + u32le(len(fmt)) + fmt + b"data" + u32le(len(data)) + data
    return b"RIFF" + u32le(len(body)) + body


# --- files the reference tools make

def ffmpeg(codec, fmt, extra=()):
    """An ffmpeg command from $IN to $OUT; bit-exact, so no version strings
    or time stamps end up in the file."""
    return (["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", "$IN", "-fflags", "+bitexact",
             "-flags:a", "+bitexact", "-c:a", codec] + list(extra) + ["-f", fmt, "$OUT"])


def sox(*options):
    return ["sox", "-R", "$IN"] + list(options) + ["$OUT"]


# name: (source rate, channels, seconds, command). $IN is the tone as WAV.
TOOL_SEEDS = {
    # WAV and the other PCM containers
    "wav_pcm16": (8000, 1, 0.1, sox("-t", "wav")),
    "wav_pcm8_unsigned": (8000, 1, 0.1, sox("-t", "wav", "-e", "unsigned", "-b", "8")),
    "wav_float32": (8000, 1, 0.1, sox("-t", "wav", "-e", "floating-point", "-b", "32")),
    "wav_mulaw": (8000, 1, 0.1, sox("-t", "wav", "-e", "mu-law")),
    "wav_alaw": (8000, 1, 0.1, sox("-t", "wav", "-e", "a-law")),
    "wav_ima_adpcm": (8000, 1, 0.2, sox("-t", "wav", "-e", "ima-adpcm")),
    "wav_ms_adpcm": (8000, 1, 0.2, sox("-t", "wav", "-e", "ms-adpcm")),
    # Whole blocks of 320 samples in an even number: sox pads an odd data
    # chunk with a byte inside the chunk, a cut block the pre-scan counts.
    "wav_gsm": (8000, 1, 0.24, sox("-t", "wav", "-e", "gsm-full-rate")),
    # More than 16 bits: WAVE_FORMAT_EXTENSIBLE, with the INFO list of the title.
    "wav_extensible_pcm24_info": (8000, 1, 0.1, ffmpeg("pcm_s24le", "wav",
                                                       ["-metadata", "title=Extensible"])),
    "wav_extensible_3ch": (8000, 3, 0.05, sox("-t", "wav")),
    "rf64": (8000, 1, 0.1, ffmpeg("pcm_s16le", "wav", ["-rf64", "always"])),
    "wave64": (8000, 1, 0.1, ffmpeg("pcm_s16le", "w64")),
    "aiff": (8000, 1, 0.1, sox("-t", "aiff")),
    "aifc_float32": (8000, 1, 0.1, ffmpeg("pcm_f32be", "aiff")),
    "aifc_ima4": (8000, 1, 0.2, ffmpeg("adpcm_ima_qt", "aiff")),
    "au_mulaw": (8000, 1, 0.2, sox("-t", "au", "-e", "mu-law")),
    "caf_pcm16": (8000, 1, 0.1, ffmpeg("pcm_s16be", "caf")),
    "voc": (8000, 1, 0.2, sox("-t", "voc", "-e", "unsigned", "-b", "8")),
    # Lossless
    "flac_tagged": (8000, 1, 0.2, ["flac", "-s", "-f", "--no-seektable", "--padding=16", "-T", "TITLE=Flac",
                                   "-T", "ARTIST=Tone", "-o", "$OUT", "$IN"]),
    "ogg_flac": (8000, 1, 0.2, ["flac", "-s", "-f", "--ogg", "--padding=16", "--serial-number=" + OGG_SERIAL,
                                "-T", "TITLE=Ogg FLAC", "-o", "$OUT", "$IN"]),
    "alac_mp4": (8000, 1, 0.2, ffmpeg("alac", "ipod", ["-metadata", "title=Alac"])),
    "alac_caf": (8000, 1, 0.2, ffmpeg("alac", "caf")),
    "wavpack_ape_tag": (8000, 1, 0.2, ffmpeg("wavpack", "wv", ["-metadata", "title=WavPack"])),
    "tta": (8000, 1, 0.2, ffmpeg("tta", "tta")),
    # MPEG audio
    "mp3_cbr_id3v2_id3v1": (8000, 1, 0.3, ["lame", "--quiet", "-b", "8", "--tt", "Title",
                                           "--ta", "Artist", "--add-id3v2", "$IN", "$OUT"]),
    "mp3_vbr_xing": (8000, 1, 0.3, ["lame", "--quiet", "-V", "9", "$IN", "$OUT"]),
    "mp2": (16000, 1, 0.2, ffmpeg("mp2", "mp2", ["-b:a", "32k"])),
    # Ogg and Matroska
    "ogg_vorbis": (8000, 1, 0.2, ["oggenc", "-Q", "-q", "-1", "-s", OGG_SERIAL, "-t", "Vorbis",
                                  "-a", "Tone", "-o", "$OUT", "$IN"]),
    "opus": (8000, 1, 0.2, ["opusenc", "--quiet", "--bitrate", "8", "--serial", OGG_SERIAL,
                            "--title", "Opus", "$IN", "$OUT"]),
    "speex": (8000, 1, 0.2, ffmpeg("libspeex", "spx")),
    "matroska_vorbis": (8000, 1, 0.2, ffmpeg("libvorbis", "matroska", ["-q:a", "-1"])),
    # AAC, AC-3, WMA and the rest
    "aac_adts": (8000, 1, 0.3, ffmpeg("aac", "adts", ["-b:a", "12k"])),
    "aac_mp4": (8000, 1, 0.3, ffmpeg("aac", "ipod", ["-b:a", "12k", "-metadata", "title=Aac"])),
    "ac3": (32000, 1, 0.3, ffmpeg("ac3", "ac3", ["-b:a", "32k"])),
    "eac3": (32000, 1, 0.1, ffmpeg("eac3", "eac3", ["-b:a", "32k"])),
    "wma_v2": (8000, 1, 0.3, ffmpeg("wmav2", "asf", ["-b:a", "24k", "-metadata", "title=Wma"])),
    "wma_v1": (8000, 1, 0.3, ffmpeg("wmav1", "asf", ["-b:a", "24k"])),
    "adx": (8000, 1, 0.2, ffmpeg("adpcm_adx", "adx")),
    "musepack_sv8": (44100, 1, 0.3, ["mpcenc", "--silent", "--overwrite", "--quality", "0",
                                     "--tag", "Title=Musepack", "$IN", "$OUT"]),
}


def run_tool(name, rate, channels, seconds, command, work):
    source = os.path.join(work, f"{name}-in.wav")
    # Some tools insist on the output's extension; the seed drops it.
    target = os.path.join(work, f"{name}.mpc" if command[0] == "mpcenc" else name)
    with open(source, "wb") as f:
        f.write(wav(rate, channels, seconds))
    args = [source if a == "$IN" else target if a == "$OUT" else a for a in command]
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    with open(target, "rb") as f:
        return f.read()


# --- files this script makes

class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

    def bytes(self, size):
        assert len(self.bits) <= size * 8
        bits = self.bits + [0] * (size * 8 - len(self.bits))
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def mp1(frames=24):
    """MPEG-1 Layer I, 32 kHz mono at 64 kbit/s without CRC: frames of 96
    bytes and 384 samples. The two lowest subbands carry a tone each; the
    others are not allocated."""
    # subband: (allocation code, that is bits per sample - 1; scale factor
    # index; the tone's frequency at the subband's own rate)
    subbands = {0: (7, 8, 100.0), 1: (5, 12, 150.0)}
    subband_rate = 32000 / 32
    out = b""
    for n in range(frames):
        w = BitWriter()
        w.put(0xFFF, 12)
        w.put(1, 1)  # MPEG-1
        w.put(0b11, 2)  # Layer I
        w.put(1, 1)  # no CRC
        w.put(2, 4)  # 64 kbit/s
        w.put(2, 2)  # 32 kHz
        w.put(0, 2)  # no padding, private bit
        w.put(0b11, 2)  # single channel
        w.put(0, 6)  # mode extension, copyright, original, emphasis
        for sb in range(32):
            w.put(subbands.get(sb, (0,))[0], 4)
        for sb in sorted(subbands):
            w.put(subbands[sb][1], 6)
        for s in range(12):
            t = (n * 12 + s) / subband_rate
            for sb, (allocation, _, freq) in sorted(subbands.items()):
                bits = allocation + 1
                v = math.sin(2 * math.pi * freq * t)
                # The code of all ones is never used.
                w.put(round((0.9 * v + 1) / 2 * (2 ** bits - 2)), bits)
        out += w.bytes(96)
    return out


def dsd_bits(count, channel):
    """A first-order sigma-delta modulation of a sine at DSD64, one list of
    0/1 per sample."""
    rate, freq = 2822400, 1000.0 * (1 + channel)
    integrator, previous, bits = 0.0, 1.0, []
    for i in range(count):
        integrator += 0.5 * math.sin(2 * math.pi * freq * i / rate) - previous
        previous = 1.0 if integrator >= 0 else -1.0
        bits.append(1 if previous > 0 else 0)
    return bits


def pack_bits(bits, lsb_first):
    out = bytearray()
    for i in range(0, len(bits), 8):
        byte = 0
        for j, b in enumerate(bits[i:i + 8]):
            byte |= b << (j if lsb_first else 7 - j)
        out.append(byte)
    return bytes(out)


DSD_BLOCK = 4096  # DSF's block of bytes per channel


def dsf():
    """DSF, DSD64 mono: one block of 4096 bytes (about 12 ms), then the
    ID3v2 tag the metadata pointer names."""
    samples = DSD_BLOCK * 8
    data = pack_bits(dsd_bits(samples, 0), lsb_first=True)
    metadata = tag(3, frame23(b"TIT2", text(0, "DSF")), padding=8)
    fmt = (b"fmt " + u64le(52) + u32le(1) + u32le(0) + u32le(1) + u32le(1) + u32le(2822400)
           + u32le(1) + u64le(samples) + u32le(DSD_BLOCK) + u32le(0))
    data_chunk = b"data" + u64le(12 + len(data)) + data
    metadata_at = 28 + len(fmt) + len(data_chunk)
    total = metadata_at + len(metadata)
    return b"DSD " + u64le(28) + u64le(total) + u64le(metadata_at) + fmt + data_chunk + metadata


def dsdiff():
    """DSDIFF, DSD64 stereo: about 6 ms, uncompressed, with an ID3 chunk."""
    samples = 16384
    left, right = dsd_bits(samples, 0), dsd_bits(samples, 1)
    left, right = pack_bits(left, lsb_first=False), pack_bits(right, lsb_first=False)
    data = bytes(b for pair in zip(left, right) for b in pair)

    def chunk(kind, body):
        return kind + u64be(len(body)) + body + b"\x00" * (len(body) & 1)

    name = b"not compressed"
    prop = (b"SND " + chunk(b"FS  ", u32be(2822400)) + chunk(b"CHNL", u16be(2) + b"SLFTSRGT")
            + chunk(b"CMPR", b"DSD " + bytes([len(name)]) + name + b"\x00" * ((1 + len(name)) % 2)))
    body = (b"DSD " + chunk(b"FVER", u32be(0x01050000)) + chunk(b"PROP", prop)
            + chunk(b"DSD ", data)
            + chunk(b"ID3 ", tag(3, frame23(b"TIT2", text(0, "DSDIFF")), padding=8)))
    return b"FRM8" + u64be(len(body)) + body


def ape_tag(items):
    """An APEv2 tag with header and footer."""
    body = b"".join(u32le(len(v)) + u32le(0) + k + b"\x00" + v for k, v in items)

    def frame(flags):
        return (b"APETAGEX" + u32le(2000) + u32le(len(body) + 32) + u32le(len(items))
                + u32le(flags) + b"\x00" * 8)

    has_header, is_header = 0x80000000, 0x20000000
    return frame(has_header | is_header) + body + frame(has_header)


def monkeys_audio():
    """Monkey's Audio 3.99, 8 kHz mono 16-bit, three frames. No tool here
    writes the format, and its range coder is not worth copying for a seed:
    the frames carry the silence flag, with which the decoder outputs zeros
    and reads no coded samples. The fuzzer takes it from there."""
    blocks_per_frame, final_blocks, total_frames = 1024, 512, 3
    create_wav_header = 0x20  # the decoder makes up the WAV header: none is stored
    mono_silence = 1
    frames = [u32le(0x80000000) + u32le(mono_silence) + b"\x00" * 8] * total_frames
    descriptor_size, header_size, seek_size = 52, 24, 4 * total_frames
    first = descriptor_size + header_size + seek_size
    seek_table, at = b"", first
    for f in frames:
        seek_table += u32le(at)
        at += len(f)
    audio = b"".join(frames)
    descriptor = (b"MAC " + u16le(3990) + u16le(0) + u32le(descriptor_size) + u32le(header_size)
                  + u32le(seek_size) + u32le(0) + u32le(len(audio)) + u32le(0) + u32le(0)
                  + b"\x00" * 16)
    header = (u16le(2000) + u16le(create_wav_header) + u32le(blocks_per_frame)
              + u32le(final_blocks) + u32le(total_frames) + u16le(16) + u16le(1) + u32le(8000))
    return (descriptor + header + seek_table + audio
            + ape_tag([(b"Title", b"Monkey's Audio"), (b"Artist", b"Tone")]))


def protracker_module():
    """A four-channel ProTracker module (M.K.): one looped 64-byte sample,
    one pattern whose fourth row breaks to the end of the song (about half
    a second)."""
    sample = bytes((int(round(100 * math.sin(2 * math.pi * i / 64))) & 0xFF) for i in range(64))
    out = b"klangor seed".ljust(20, b"\x00")
    # Sample 1: length, loop start and loop length in words; volume 48.
    out += b"sine".ljust(22, b"\x00") + u16be(len(sample) // 2) + bytes([0, 48]) + u16be(0)
    out += u16be(len(sample) // 2)
    for _ in range(30):
        out += b"\x00" * 22 + u16be(0) + bytes([0, 0]) + u16be(0) + u16be(1)
    out += bytes([1, 127]) + b"\x00" * 128 + b"M.K."

    def note(period, effect=0, parameter=0, instrument=1):
        return bytes([(instrument & 0xF0) | (period >> 8), period & 0xFF,
                      ((instrument & 0x0F) << 4) | effect, parameter])

    empty = b"\x00" * 4
    rows = [[note(428), note(214), empty, empty],
            [empty, empty, note(320), empty],
            [note(381), empty, empty, note(285)],
            [empty, empty, empty, note(0, 0xD, 0, 0)]]  # pattern break: the song ends
    rows += [[empty] * 4] * (64 - len(rows))
    out += b"".join(b"".join(row) for row in rows)
    return out + sample


HANDMADE_SEEDS = {
    "mp1": mp1,
    "dsf_id3v2": dsf,
    "dsdiff_id3": dsdiff,
    "monkeys_audio_silent_ape_tag": monkeys_audio,
    "mod_protracker": protracker_module,
}


def main():
    seeds = {name: make() for name, make in HANDMADE_SEEDS.items()}
    work = tempfile.mkdtemp(prefix="klangor-corpus-")
    try:
        for name, (rate, channels, seconds, command) in TOOL_SEEDS.items():
            seeds[name] = run_tool(name, rate, channels, seconds, command, work)
    finally:
        shutil.rmtree(work)

    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        if not old.startswith(CRASH_PREFIX):
            os.remove(os.path.join(OUT, old))
    for name, data in sorted(seeds.items()):
        assert 0 < len(data) <= MAX_SEED, (name, len(data))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
