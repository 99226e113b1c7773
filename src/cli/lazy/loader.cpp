#include "cli/lazy/loader.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "common/fatal.h"

namespace vantilo::cli {

namespace {

std::string loader_reason() {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
}

void load_now(LazyLibrary& library) {
    // RTLD_NOW binds the library and everything it brings at once, so that
    // a broken installation is reported here, by name, and not as a lookup
    // error in the middle of writing a file.
    void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        fatal(std::string("vantilo-cli: cannot load ") + library.soname + ": " + loader_reason());
    for (std::size_t i = 0; i < library.count; ++i) {
        const char* name = library.names[i];
        const char* version = library.versions[i];
        dlerror();
        void* function = version ? dlvsym(handle, name, version) : dlsym(handle, name);
        if (!function) {
            fatal(std::string("vantilo-cli: ") + library.soname + " has no function " + name +
                  (version ? std::string(" (version ") + version + ")" : std::string()) + ": " + loader_reason());
        }
        // Other threads read the slots with a plain load and no lock. The
        // library is whole before the first slot changes, and the release
        // store makes it so for them too.
        std::atomic_ref<void*>(library.slots[i]).store(function, std::memory_order_release);
    }
    // The handle stays open: the slots point into the library until the
    // process ends.
}

}  // namespace

}  // namespace vantilo::cli

extern "C" void vantilo_lazy_load(vantilo::cli::LazyLibrary* library) {
    std::call_once(library->loaded, [library] { vantilo::cli::load_now(*library); });
}
