// Every module's result code in the container's one numbering: each is its
// format row's table.
#include "container/format_registry.hpp"
#include "container/tags.hpp"

namespace tags {

int MapAPEv2Code(int code) {
    return kAPEv2Format.mapResult(code);
}

int MapOggCode(int code) {
    return kOggFormat.mapResult(code);
}

int MapID3v2Code(int code) {
    return kID3v2Format.mapResult(code);
}

int MapWAVCode(int code) {
    return kWAVFormat.mapResult(code);
}

int MapMP4Code(int code) {
    return kMP4Format.mapResult(code);
}

int MapFlacCode(int code) {
    return kFlacFormat.mapResult(code);
}

int MapID3v1Code(int code) {
    return kID3v1Format.mapResult(code);
}

int MapWMACode(int code) {
    return kWMAFormat.mapResult(code);
}

} // namespace tags
