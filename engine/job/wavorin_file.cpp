/*
 * Holds the parts of the encoder object that don't depend on the template's arguments: the names
 * scripts call its methods by, and the conversion of incoming text. Compile-time checks on record
 * layouts stand beside them.
 */
#include "wavorin_file.hpp"

#include <array>
#include <cstddef>

// The records keep the layout of the type library.
static_assert(sizeof(TEncodedChunkInfo) == 16 && offsetof(TEncodedChunkInfo, Size) == 8);
static_assert(sizeof(TInitInfo) == 8 && offsetof(TInitInfo, ChunkSamples) == 4);
static_assert(sizeof(GUID) == 16);

namespace wavorin {

std::span<const com::DispatchName> wavorinFileDispatchNames() {
    static constexpr std::array<com::DispatchName, 11> names{{
        {u"EncodeFile", 201},
        {u"LoadBASSFormatPlugin", 202},
        {u"EnableTagTransfer", 203},
        {u"DisableTagTransfer", 204},
        {u"EncodeFileSilenceDetected", 205},
        {u"SetBASSFXLowPassFilter", 206},
        {u"SetBASSFXHighPassFilter", 207},
        {u"FreeBASS", 208},
        {u"MapTagFields", 301},
        {u"SetTagValue", 401},
        {u"ClearTagValues", 402},
    }};
    return names;
}

// Null gives an empty string. Copying ends at the first zero character, whatever length the BSTR
// records.
std::u16string textOf(const OLECHAR* text) {
    return text ? std::u16string(text) : std::u16string();
}

} // namespace wavorin
