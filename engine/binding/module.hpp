// Loading the libraries the engine binds at run time: a library already in
// the process is shared, else it comes from the engine's own folder, else from
// the system's search. Never from the working directory.
#pragma once

namespace wavorin {

struct Module {
    void* handle = nullptr;
    bool owned = false; // false when the host had loaded it: never unloaded by us
};

// The library's handle, or nullptr; `m.owned` says whether we loaded it.
void* openModule(const char* fileName, Module& m);

} // namespace wavorin
