#pragma once
// vantilo-cli loads its codec libraries when it first calls one of their
// functions, not at start. Most calls read a header or a configuration and
// never touch a codec, and binding a dozen libraries (libtiff alone brings
// five more) used to be most of such a call's time.
//
// The program is linked without the libraries. For every function of theirs
// that it calls, tools/make-lazy-stubs.py generates a stub of the same name,
// hidden, so that only the program's own code sees it: the libraries resolve
// their calls to one another among themselves, never to a stub. A stub jumps
// through a slot. The first call of any function of a library lands in
// vantilo_lazy_load, which loads that library by its soname, points every
// slot of the library at the real function and lets the call go on into it;
// from then on a call costs one indirect jump. The list of functions is
// src/cli/lazy/codec_functions.txt, and a call that it lacks fails the link.

#include <cstddef>
#include <mutex>

namespace vantilo::cli {

// One library, as the generated tables describe it. The arrays have `count`
// entries each; a version is the one the library defines the function with,
// or nullptr where it versions none.
struct LazyLibrary {
    const char* soname;
    const char* const* names;
    const char* const* versions;
    void** slots;
    std::size_t count;
    std::once_flag loaded;
};

}  // namespace vantilo::cli

// Called by the stubs' first-call path, from any number of threads at once:
// the first caller loads the library and fills its slots, the others wait
// until it has. A library that cannot be loaded, or that lacks a function,
// means a broken installation, and ends the process with a text that names
// the library and the loader's reason.
extern "C" void vantilo_lazy_load(vantilo::cli::LazyLibrary* library);
