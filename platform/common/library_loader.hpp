// Loading shared libraries at run time by file name: from a folder of our own
// first, so the copy that ships beside us wins over any other the system has,
// then wherever the system's loader finds it. A bare name only ever goes to the
// loader's search, which never looks in the working directory. Shared by the
// engine, the converter and the tag library, which link nothing in common.
#pragma once

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

// A handle from dlopen, closed when it goes if it is ours. A library the
// process had loaded already is only shared, never closed by us.
class SharedLibrary {
public:
    SharedLibrary() = default;
    SharedLibrary(void* handle, bool owned) : handle_(handle), owned_(handle && owned) {}
    SharedLibrary(SharedLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          owned_(std::exchange(other.owned_, false)) {}
    SharedLibrary& operator=(SharedLibrary&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary() { close(); }

    explicit operator bool() const { return handle_ != nullptr; }
    void* get() const { return handle_; }
    bool owned() const { return owned_; }
    void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

    // Keeps the library loaded for good: the handle is handed over and never
    // closed here.
    void* release() {
        owned_ = false;
        return std::exchange(handle_, nullptr);
    }
    // Closes our handle (a shared one is only let go). False when dlclose
    // failed; the handle is then kept, as the library may still be loaded.
    bool close() {
        if (handle_ && owned_ && dlclose(handle_) != 0) return false;
        handle_ = nullptr;
        owned_ = false;
        return true;
    }

private:
    void* handle_ = nullptr;
    bool owned_ = false;
};

// The folder of the running program; "" when it can't be told.
inline std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// The folder of the module (shared library or program) that holds `address`,
// links resolved; "" when it can't be told. A library finds its own folder by
// the address of something of its own with internal linkage, which no other
// module can stand in for.
inline std::string moduleFolder(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved)) return {};
    const std::string path = resolved;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// `fileName` from `folder` when one is given, else (or when it isn't there or
// won't load) by the loader's search. A name with a slash is that one file.
// The handle is ours; empty when neither way loads.
inline SharedLibrary openLibrary(const std::string& fileName, const std::string& folder,
                                 int flags = RTLD_NOW) {
    void* handle = folder.empty() ? nullptr : dlopen((folder + '/' + fileName).c_str(), flags);
    if (!handle) handle = dlopen(fileName.c_str(), flags);
    return SharedLibrary(handle, true);
}

// The library if the process has it loaded already, shared and not ours to
// close; else empty, and nothing is loaded. The process keeps the library
// through its own reference, so the one this question takes is dropped.
inline SharedLibrary shareLoadedLibrary(const std::string& fileName, int flags = RTLD_NOW) {
    void* handle = dlopen(fileName.c_str(), flags | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return SharedLibrary(handle, false);
}

} // namespace platform
