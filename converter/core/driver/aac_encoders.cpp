#include "driver/aac_encoders.hpp"

#include "library_loader.hpp"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace klangor {

namespace {

bool ownedSafely(const struct stat& st) {
    return (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string EncodersFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("Encoders/") : (self.parent_path() / "Encoders").string() + '/';
}

EncoderProgram CheckEncoderProgram(const std::string& path) {
    EncoderProgram p;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return p; // absent, nothing to say
    p.present = true;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        p.reason = path + " leads nowhere.";
        return p;
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
        p.reason = std::string(resolved) + " is not a regular file.";
        return p;
    }
    if (::access(resolved, X_OK) != 0) {
        p.reason = std::string(resolved) + " is not executable.";
        return p;
    }
    if (!ownedSafely(st)) {
        p.reason = std::string(resolved) +
                   " must belong to you or to root and must not be writable by group or others.";
        return p;
    }
    const std::string folder = std::filesystem::path(resolved).parent_path().string();
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !ownedSafely(dir)) {
        p.reason = "The folder " + folder +
                   " must belong to you or to root and must not be writable by group or others.";
        return p;
    }
    p.usable = true;
    return p;
}

bool ProbeAacAddOn() {
    static std::mutex mutex;
    static void* handle = nullptr;
    std::lock_guard lock(mutex);
    if (handle) return true;
    // By name alone: the loader's search covers the program's folder through
    // its run path, and LD_LIBRARY_PATH keeps its say ahead of that.
    platform::SharedLibrary addOn =
        platform::openLibrary("libbassenc_aac.so", {}, RTLD_NOW | RTLD_GLOBAL);
    if (!addOn.symbol("BASS_Encode_AAC_StartFile")) return false;
    handle = addOn.release(); // held until the program ends
    return true;
}

} // namespace klangor
