// TWavorinFileFlac: FLAC through the libFLAC add-on.
#pragma once

#include "add_on_output.hpp"

#include <string>

namespace wavorin {

struct FlacRules {
    static constexpr AddOnRules rules{AddOn::Flac, 6, kSourceFloat, tags::ttFlac};
};

class TWavorinFileFlac final : public AddOnOutput<FlacRules> {
protected:
    // More than 16 bits survive resampling only in float.
    bool floatMixer(const SourceFacts& source) const override { return source.bits > 16; }
    // More than 16 bits are kept as 24-bit FLAC.
    DWORD startFlags(const SourceFacts& source) const override {
        return AddOnOutput::startFlags(source) | (source.bits > 16 ? BASS_ENCODE_FP_24BIT : 0);
    }
    // Padding behind the comment block for the tags and 4096 bytes more (as
    // a rewrite leaves for later edits), unless the options set their own.
    std::u16string withRoomForTags(const std::u16string& parameters,
                                   uint64_t tagBytes) const override {
        constexpr uint64_t kSpare = 4096, kLargestBlock = (1u << 24) - 1;
        // No more room than one PADDING block holds: tags that need more are
        // rewritten whatever is kept.
        if (tagBytes == 0 || tagBytes + kSpare > kLargestBlock ||
            parameters.find(u"--padding") != std::u16string::npos ||
            parameters.find(u"-P") != std::u16string::npos)
            return parameters;
        const std::string room = std::to_string(tagBytes + kSpare);
        return parameters + u" --padding=" + std::u16string(room.begin(), room.end());
    }
};

} // namespace wavorin
