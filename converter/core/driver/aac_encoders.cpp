/*
 * Looks for faac and qaac on disk, vets what it finds, and probes the AAC add-on separately. A
 * search runs from the folder list through lookFor, once for each program, to CheckEncoderProgram
 * for each candidate path. Nothing about the programs is cached, so every search sees the disk as
 * it is then; a successful add-on probe is remembered for the life of the process. Two further
 * helpers choose and create a folder in which a user can put the programs.
 */
#include "driver/aac_encoders.hpp"
#include "texts/translation.hpp"

#include "library_loader.hpp"
#include "settings/converter_settings.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace klangor {

namespace {

// Mode 0755 passes; 0775 fails on the group's write bit, whoever the owner is.
bool ownedSafely(const struct stat& st) {
    return (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FoundEncoder lookFor(const std::vector<std::string>& folders, const char* name) {
    FoundEncoder found;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        // Joined without a separator, hence the trailing "/" each folder must bring.
        const std::string path = folder + name;
        const EncoderProgram program = CheckEncoderProgram(path);
        if (program.usable) {
            found.path = path;
            found.usable = true;
            break;
        }
        // An absent program has an empty reason, so it doesn't take the place of a real refusal in
        // a later folder.
        if (found.reason.empty()) found.reason = program.reason;
    }
    return found;
}

} // namespace

std::string EncodersFolder() {
    std::error_code ec;
    // The link gives the binary's real place whatever the working directory is. If it can't be
    // read, the fallback is relative to the working directory.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("Encoders/") : (self.parent_path() / "Encoders").string() + '/';
}

std::string UserEncodersFolder() {
    const std::string data = DataFolder();
    // An empty data folder stays empty; appending to it would give a relative "Encoders/".
    return data.empty() ? data : data + "Encoders/";
}

std::vector<std::string> EncoderFolders() {
    std::vector<std::string> folders;
    if (std::string user = UserEncodersFolder(); !user.empty()) folders.push_back(std::move(user));
    folders.push_back(EncodersFolder());
    return folders;
}

EncoderProgram CheckEncoderProgram(const std::string& path) {
    EncoderProgram p;
    struct stat link {};
    // lstat doesn't follow links, so a dangling link counts as present and gets its own message
    // from realpath below. With stat it would look absent.
    if (::lstat(path.c_str(), &link) != 0) return p; // absent, nothing to say
    p.present = true;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        p.reason = FormatText(Translate("klangor", "%1 leads nowhere."), {path});
        return p;
    }
    struct stat st {};
    // From here on the checks concern the resolved target and its folder, not the link that led
    // there.
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
        p.reason = FormatText(Translate("klangor", "%1 is not a regular file."), {resolved});
        return p;
    }
    if (::access(resolved, X_OK) != 0) {
        p.reason = FormatText(Translate("klangor", "%1 is not executable."), {resolved});
        return p;
    }
    if (!ownedSafely(st)) {
        p.reason = FormatText(Translate("klangor", "%1 must belong to you or to root and must not "
                                                   "be writable by group or others."),
                              {resolved});
        return p;
    }
    const std::string folder = std::filesystem::path(resolved).parent_path().string();
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !ownedSafely(dir)) {
        p.reason =
            FormatText(Translate("klangor", "The folder %1 must belong to you or to root and "
                                            "must not be writable by group or others."),
                       {folder});
        return p;
    }
    p.usable = true;
    return p;
}

AacEncoders FindAacEncoders(const std::vector<std::string>& folders) {
    return {lookFor(folders, "faac"), lookFor(folders, "qaac")};
}

AacEncoders FindAacEncoders() {
    return FindAacEncoders(EncoderFolders());
}

// access also fails when `programFolder` doesn't exist, so a missing one leads to `userFolder`
// too.
std::string FolderForNewEncoders(const std::string& programFolder, const std::string& userFolder) {
    if (userFolder.empty() || ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    return userFolder;
}

bool MakeEncodersFolder(const std::string& folder) {
    std::string path = folder;
    // Without this, "/a/b/" would treat "/a/b" as a surrounding folder and make it 0700 instead of
    // 0755. A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) return false;
    struct stat st {};
    // Starting at 1 skips the leading "/", which would give an empty step. "/a/b/c" is made as
    // "/a", "/a/b", then "/a/b/c". EEXIST is accepted because another process may create a step
    // between stat and mkdir.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const bool last = slash == std::string::npos;
        const std::string step = last ? path : path.substr(0, slash);
        if (::stat(step.c_str(), &st) != 0 && ::mkdir(step.c_str(), last ? 0755 : 0700) != 0 &&
            errno != EEXIST)
            return false;
        if (last) break;
    }
    // The loop also gets through when a regular file already has the name, so the kind is checked
    // at the end.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ProbeAacAddOn() {
    static std::mutex mutex;
    static void* handle = nullptr;
    std::lock_guard lock(mutex);
    // Set only after the symbol was found, so a failed probe is tried again on the next call. The
    // lock keeps two threads from probing at once.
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
