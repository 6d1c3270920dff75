// Every module's result code in the container's one numbering.
#include "container/tags.hpp"

namespace tags {

namespace {

constexpr int kUnmapped = 0xFFFF;

// The common rule: 0 and 1 stay, 2..9 move up by one.
int common(int code) {
    if (code == 0 || code == 1) return code;
    if (code >= 2 && code <= 9) return code + 1;
    return kUnmapped;
}

} // namespace

int MapAPEv2Code(int code) {
    return common(code);
}

int MapOggCode(int code) {
    return code == 10 ? 14 : common(code);
}

int MapID3v2Code(int code) {
    if (code == 10) return 13;
    if (code == 11) return 14;
    return common(code);
}

int MapWAVCode(int code) {
    return MapID3v2Code(code);
}

int MapMP4Code(int code) {
    switch (code) {
    case 7:
        return 13;
    case 8:
        return 9;
    case 9:
        return 10;
    case 10:
        return 14;
    case 11:
        return 19;
    case 12:
        return 20;
    default:
        return code <= 6 ? common(code) : kUnmapped;
    }
}

int MapFlacCode(int code) {
    switch (code) {
    case 7:
        return 9;
    case 8:
        return 10;
    case 9:
        return 14;
    default:
        return code <= 6 ? common(code) : kUnmapped;
    }
}

int MapID3v1Code(int code) {
    switch (code) {
    case 0:
        return 0;
    case 3:
        return 5;
    case 4:
        return 6;
    case 5:
        return 7;
    default:
        return kUnmapped;
    }
}

int MapWMACode(int code) {
    switch (code) {
    case 0:
        return 0;
    case 1:
        return 2;
    case 2:
    case 3:
    case 4:
    case 5:
        return code + 13;
    default:
        return kUnmapped;
    }
}

} // namespace tags
