#include "module.hpp"

namespace wavorin {

namespace {

// Lies inside libWavorin.so whatever else is loaded: its address finds the
// engine's folder, where the libraries it binds ship.
const char kInsideTheEngine = 0;

} // namespace

platform::SharedLibrary openModule(const char* fileName) {
    if (platform::SharedLibrary shared = platform::shareLoadedLibrary(fileName)) return shared;
    return platform::openLibrary(fileName, platform::moduleFolder(&kInsideTheEngine));
}

} // namespace wavorin
