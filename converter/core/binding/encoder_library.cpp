/*
 * Resolves the engine's exports by name into one process-wide record, from which conversions take
 * their object factories and failure texts. LoadEncoderLibrary has to succeed before Factory
 * answers with anything but null; FreeEncoderLibrary empties the record again, after which a new
 * load is possible. The record carries no lock, so loading and freeing belong outside the time in
 * which other threads convert.
 */
#include "binding/encoder_library.hpp"

#include "library_loader.hpp"

#include <dlfcn.h>

namespace klangor {

namespace {

// The enum value indexes both this table and `functions`, so the order must match WavorinExport:
// GetFileMP3 is 7, and entry 7 is "WavorinGetFileMP3". A name too few still compiles and leaves a
// null at the end.
constexpr std::array<const char*, kWavorinExportCount> kNames = {
    "WavorinFileMP3",
    "WavorinFileOpus",
    "WavorinFileFLAC",
    "WavorinFileOggVorbis",
    "WavorinFileWAV",
    "WavorinFileCommandLine",
    "WavorinFileAAC",
    "WavorinGetFileMP3",
    "WavorinGetStreamMP3",
    "WavorinGetFileOpus",
    "WavorinGetFileFLAC",
    "WavorinGetFileVorbis",
    "WavorinGetFileWAV",
    "WavorinGetFileCommandLine",
    "WavorinGetFileAAC",
    "WavorinFileMP3SilenceDetected",
    "WavorinFileOpusSilenceDetected",
    "WavorinFileFLACSilenceDetected",
    "WavorinFileOggVorbisSilenceDetected",
    "WavorinFileWAVSilenceDetected",
    "WavorinFileCommandLineSilenceDetected",
    "WavorinFileAACSilenceDetected",
    "WavorinFileMP3Progress",
    "WavorinFileOpusProgress",
    "WavorinFileFLACProgress",
    "WavorinFileOggVorbisProgress",
    "WavorinFileWAVProgress",
    "WavorinFileCommandLineProgress",
    "WavorinFileAACProgress",
};

} // namespace

const char* WavorinExportName(WavorinExport e) {
    return kNames[static_cast<size_t>(e)];
}

// The range test leans on the enum's order: 7 (GetFileMP3) to 14 (GetFileAAC) pass, except 8
// (GetStreamMP3), which lies between them.
WavorinFactory EncoderLibrary::Factory(WavorinExport e) const {
    if (!bound || e < WavorinExport::GetFileMP3 || e > WavorinExport::GetFileAAC ||
        e == WavorinExport::GetStreamMP3)
        return nullptr;
    return reinterpret_cast<WavorinFactory>(functions[static_cast<size_t>(e)]);
}

std::string EncoderLibrary::FailureReason() const {
    // Building a std::string from null is undefined, so both a missing export and a null answer
    // become "".
    const char* reason = bound && failureReason ? failureReason() : nullptr;
    return reason ? reason : "";
}

EncoderLibrary& Encoders() {
    static EncoderLibrary library;
    return library;
}

bool LoadEncoderLibrary(const std::string& path) {
    EncoderLibrary& l = Encoders();
    if (l.bound) return true; // bound once per process
    // A given path is that file alone; else the copy beside the program first.
    // The handle is kept until FreeEncoderLibrary, never closed at exit.
    const std::string folder = path.empty() ? platform::programFolder() : std::string();
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of an encode.
    l.handle =
        platform::openLibrary(path.empty() ? kWavorinLibrary : path, folder, RTLD_NOW | RTLD_LOCAL)
            .release();
    bool all = l.handle != nullptr;
    for (size_t i = 0; i < kNames.size(); ++i) {
        l.functions[i] = l.handle ? dlsym(l.handle, kNames[i]) : nullptr;
        all = all && l.functions[i] != nullptr;
    }
    if (!all) {
        if (l.handle) dlclose(l.handle);
        l.handle = nullptr;
        l.functions.fill(nullptr);
        return false;
    }
    // Looked up after the all-or-nothing test, so its absence doesn't undo the binding.
    l.failureReason = reinterpret_cast<const char* (*)()>(dlsym(l.handle, "WavorinFailureReason"));
    l.bound = true;
    return true;
}

bool FreeEncoderLibrary() {
    EncoderLibrary& l = Encoders();
    if (!l.handle) return false;
    // When dlclose fails the record stays as it was, still bound.
    if (dlclose(l.handle) != 0) return false;
    l.handle = nullptr;
    l.bound = false;
    l.functions.fill(nullptr);
    l.failureReason = nullptr;
    return true;
}

} // namespace klangor
