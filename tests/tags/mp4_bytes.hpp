// Hand-built MP4 files for the tests: atoms byte by byte, so that a test
// can make every size lie and put every table where it wants.
#pragma once

#include "mp4/mp4_tag.hpp"
#include "streams/text_codec.hpp"
#include "tag_test_support.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mp4_bytes {

using namespace tags;
using tag_testing::Bytes;
using tag_testing::text;

inline Bytes be(uint64_t v, int n) {
    Bytes out;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes type(const char16_t* name) {
    const TMP4FourCC id = MP4FourCC(name);
    return Bytes(id.begin(), id.end());
}

// An atom whose size field says `size` whatever it holds.
inline Bytes sized(uint32_t size, const char16_t* name, const Bytes& body) {
    return cat({be(size, 4), type(name), body});
}

inline Bytes atom(const char16_t* name, const Bytes& body) {
    return sized(static_cast<uint32_t>(body.size() + 8), name, body);
}

// With the 64-bit size after its type: the true size unless told otherwise.
inline Bytes large(const char16_t* name, const Bytes& body, uint64_t size = 0) {
    return cat({be(1, 4), type(name), be(size ? size : body.size() + 16, 8), body});
}

inline Bytes data(uint32_t dataType, const Bytes& value) {
    return atom(u"data", cat({be(dataType, 4), be(0, 4), value}));
}

inline Bytes textItem(const char16_t* name, const std::string& value) {
    return atom(name, data(1, text(value)));
}

inline Bytes freeform(const std::string& mean, const std::string& name, const std::string& value) {
    return atom(u"----", cat({atom(u"mean", cat({be(0, 4), text(mean)})),
                              atom(u"name", cat({be(0, 4), text(name)})), data(1, text(value))}));
}

inline Bytes ftyp() {
    return atom(u"ftyp", text("M4A \0\0\0\0M4A mp42isom"));
}

inline Bytes movieHeader(int version, uint32_t timescale, uint64_t duration) {
    const Bytes times = version == 1 ? Bytes(16) : Bytes(8);
    return atom(u"mvhd", cat({be(uint64_t(version) << 24, 4), times, be(timescale, 4),
                              be(duration, version == 1 ? 8 : 4), Bytes(80)}));
}

// A track of one sample description; `tables` go into its sample table
// after it (chunk offsets, for one).
inline Bytes track(const char16_t* handler, const Bytes& entry, uint32_t mediaTimescale = 44100,
                   const Bytes& tables = {}) {
    const Bytes mdhd = atom(u"mdhd", cat({be(0, 4), be(0, 8), be(mediaTimescale, 4), be(0, 8)}));
    const Bytes hdlr = atom(u"hdlr", cat({be(0, 8), type(handler), Bytes(13)}));
    const Bytes stsd = atom(u"stsd", cat({be(0, 4), be(1, 4), entry}));
    return atom(u"trak", atom(u"mdia", cat({mdhd, hdlr,
                                            atom(u"minf", atom(u"stbl", cat({stsd, tables})))})));
}

// A sound description of version 0 and its child atoms.
inline Bytes soundEntry(const char16_t* format, uint16_t channels, uint16_t bits, uint32_t rate,
                        const Bytes& children = {}) {
    return atom(format, cat({Bytes(6), be(1, 2), be(0, 8), be(channels, 2), be(bits, 2), be(0, 4),
                             be(uint64_t(rate) << 16 & 0xFFFFFFFF, 4), children}));
}

inline Bytes visualEntry(uint16_t width, uint16_t height) {
    return atom(u"mp4v",
                cat({Bytes(6), be(1, 2), Bytes(16), be(width, 2), be(height, 2), Bytes(50)}));
}

inline Bytes meta(const Bytes& ilstBody) {
    const Bytes hdlr = atom(u"hdlr", cat({be(0, 8), text("mdirappl"), Bytes(9)}));
    return atom(u"meta", cat({be(0, 4), hdlr, atom(u"ilst", ilstBody)}));
}

inline Bytes mdat() {
    return atom(u"mdat", Bytes(1000, 0x55));
}

// ftyp, moov (movie header of 2 s, an AAC track, the item list), mdat.
inline Bytes movie(const Bytes& ilstBody, const Bytes& moreUserData = {}) {
    return cat({ftyp(),
                atom(u"moov", cat({movieHeader(0, 1000, 2000),
                                   track(u"soun", soundEntry(u"mp4a", 2, 16, 44100)),
                                   atom(u"udta", cat({meta(ilstBody), moreUserData}))})),
                mdat()});
}

inline int load(TMP4Tag& tag, const Bytes& bytes) {
    TMemoryStream s{Bytes(bytes)};
    return tag.LoadFromStream(s, true);
}

// "type=value" for every value of every item, in order.
inline std::vector<std::string> valuesOf(const TMP4Tag& tag) {
    std::vector<std::string> out;
    for (const auto& atom : tag.Atoms)
        for (const std::u16string& v : atom->GetValues())
            out.push_back(toUtf8(MP4FourCCText(atom->ID)) + "=" + toUtf8(v));
    return out;
}

} // namespace mp4_bytes
