// Helpers of the tag tests: a small MP3 to tag, copies to change, and an
// independent reader's view of a file's ID3v2 frames.
#pragma once

#include "test_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tag_testing {

using namespace testing_support;

// One second of MP3 audio without tags (made once per test program).
inline std::string plainMp3() {
    return fixture("plain.mp3", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT.wav\" synth 1 sine 440 && "
                                "lame --quiet -b 64 --noreplaygain -t \"$OUT.wav\" \"$OUT\"");
}

// A copy of `source` in `dir` to write into.
inline std::string copyOf(const std::string& source, const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    writeFile(path, readFile(source));
    return path;
}

// Little-endian numbers and texts appended to the bytes of a made-up file.
using Bytes = std::vector<uint8_t>;

inline void putLE(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes& out, uint16_t v) {
    putLE(out, v, 2);
}
inline void put32(Bytes& out, uint32_t v) {
    putLE(out, v, 4);
}
inline void put64(Bytes& out, uint64_t v) {
    putLE(out, v, 8);
}
inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline void append(Bytes& out, const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}
inline void append(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

inline std::u16string u(const std::string& s) {
    return utf16(s);
}

// Every ID3v2 frame as mutagen reads it, one line per frame, sorted:
// "ID|field|field...". Pictures show MIME type, type, description and size.
inline std::vector<std::string> mutagenFrames(const std::string& path) {
    const std::string script = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
lines = []
for f in t.values():
    k = f.FrameID
    if k in ('COMM', 'USLT'):
        lines.append('|'.join([k, f.lang, f.desc, f.text if isinstance(f.text, str) else '/'.join(f.text)]))
    elif k == 'TXXX':
        lines.append('|'.join([k, f.desc] + list(f.text)))
    elif k == 'WXXX':
        lines.append('|'.join([k, f.desc, f.url]))
    elif k.startswith('W'):
        lines.append('|'.join([k, f.url]))
    elif k in ('TIPL', 'TMCL'):
        lines.append('|'.join([k] + ['%s=%s' % (a, b) for a, b in f.people]))
    elif k == 'APIC':
        lines.append('|'.join([k, f.mime, str(int(f.type)), f.desc, str(len(f.data))]))
    elif k.startswith('T'):
        lines.append('|'.join([k] + [str(x) for x in f.text]))
    else:
        lines.append(k)
print('v2.%d' % t.version[1])
for l in sorted(lines):
    print(l)
)PY";
    const std::string out =
        capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace tag_testing
