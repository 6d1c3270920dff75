#include "module.hpp"

#include <dlfcn.h>
#include <string>

namespace wavorin {

namespace {

// The folder of libWavorin.so itself: the libraries it binds ship beside it.
std::string ownFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname) return {};
    char resolved[4096];
    if (!realpath(info.dli_fname, resolved)) return {};
    std::string path = resolved;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

} // namespace

void* openModule(const char* fileName, Module& m) {
    if (void* loaded = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded); // drop the reference the question took; the host keeps its own
        m.owned = false;
        return loaded;
    }
    const std::string folder = ownFolder();
    void* h = folder.empty() ? nullptr : dlopen((folder + "/" + fileName).c_str(), RTLD_NOW);
    if (!h) h = dlopen(fileName, RTLD_NOW);
    m.owned = h != nullptr;
    return h;
}

} // namespace wavorin
