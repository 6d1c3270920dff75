// Loading the libraries the engine binds at run time: a library already in
// the process is shared, else it comes from the engine's own folder, else from
// the system's search. Never from the working directory.
#pragma once

#include "library_loader.hpp"

namespace wavorin {

// The library, or an empty handle; a shared one is never unloaded by us.
platform::SharedLibrary openModule(const char* fileName);

} // namespace wavorin
