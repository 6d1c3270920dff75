// BSTR: a 32-bit byte count, the UTF-16 text, a zero character.
#include "wavorin_com.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// The length counts UTF-16 units, not bytes. A null text gives a zero-filled string of that
// length.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    // Keeps prefix, text and terminator within 32 bits: at most (4294967295 - 6) / 2 = 2147483644
    // units pass.
    if (length > (UINT32_MAX - sizeof(uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = size_t{length} * sizeof(OLECHAR);
    auto* block =
        static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const auto prefix = static_cast<uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    auto* out = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(out, text, bytes);
    else
        std::memset(out, 0, bytes);
    out[length] = 0;
    return out;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    uint32_t length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    // The allocation starts at the prefix, 4 bytes before the text, so that address must be freed.
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
    // Zeros inside the text count too: a stored 6 gives 3 units.
    return bytes / sizeof(OLECHAR);
}

} // extern "C"
