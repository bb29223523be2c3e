/*
 * Opens a shared library and looks up its functions, keeping the first failure as text instead of
 * throwing, until Require turns it into a ToolError.
 */
#include "host/images/runtime_library.h"

#include <dlfcn.h>

RuntimeLibrary::RuntimeLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
}

RuntimeLibrary::~RuntimeLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* RuntimeLibrary::Find(const char* name) {
    // Also keeps a null handle_ from reaching dlsym.
    if (!error_.empty()) return nullptr;
    // Clears any older message, so that the one read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
        const char* message = dlerror();
        error_ = message != nullptr ? message : std::string(name) + " is null";
    }
    return symbol;
}

void RuntimeLibrary::Require(ExitCode failure, const char* support) const {
    if (!error_.empty()) throw ToolError(failure, std::string(support) + " support needs " + soname_ + ": " + error_);
}
