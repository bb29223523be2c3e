/*
 * Finds the filter library, loads it and resolves its three entry points, giving an object that
 * closes the library when destroyed. LoadModule decides which given path wins and passes it to
 * Open, which tries its candidates in order and returns the first that loads. Each candidate that
 * fails adds a line to one text, which ends the error thrown when none loads. A library that loads
 * but lacks an entry point stops the search at once.
 */
#include "host/module/filter_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "host/tool_error.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* ModuleFileName = "libpcxfilter.so";

// Only absolute candidates: a bare name would let the dynamic loader search
// LD_LIBRARY_PATH and the current folder.
std::vector<fs::path> DefaultCandidates() {
    std::error_code error;
    // The link gives the running executable's full path whatever the current folder is. When it
    // cannot be read the list is empty, and Open throws with nothing tried.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const fs::path folder = self.parent_path();
    std::vector<fs::path> candidates{folder / ModuleFileName,
                                     (folder / PCX_MODULE_RELATIVE_DIR / ModuleFileName).lexically_normal()};
    const fs::path plainLib = (folder / ".." / "lib" / ModuleFileName).lexically_normal();
    if (plainLib != candidates.back()) candidates.push_back(plainLib);
    return candidates;
}

template <typename Function>
Function Resolve(void* handle, const char* name, const fs::path& path) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw ToolError(ExitCode::NoModule,
                        PrintableName(path) + ": not a filter module (it does not export " + name + ")");
    }
    return reinterpret_cast<Function>(symbol);
}

// dlerror's reason, which starts with the path the message names already.
std::string LoadFailure(const fs::path& path) {
    // dlerror also clears its message, so this must come straight after the failed dlopen, and
    // once.
    const char* reason = dlerror();
    if (reason == nullptr) return "cannot be loaded";
    std::string why = reason;
    if (const std::string named = path.string() + ": "; why.rfind(named, 0) == 0) why.erase(0, named.size());
    return PrintableName(why);
}

} // namespace

FilterModule FilterModule::Open(const std::optional<fs::path>& explicitPath) {
    std::vector<fs::path> candidates;
    bool chosen = false;
    // A path that was given is the only candidate: when it fails, the default places are not
    // tried. An empty variable counts as unset.
    if (explicitPath) {
        candidates.push_back(*explicitPath);
        chosen = true;
    } else if (const char* fromEnvironment = std::getenv("PCX_FILTER_MODULE");
               fromEnvironment != nullptr && *fromEnvironment != '\0') {
        candidates.emplace_back(fromEnvironment);
        chosen = true;
    } else {
        candidates = DefaultCandidates();
    }

    std::string tried;
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!chosen && !fs::exists(candidate, error)) {
            tried += "\n  " + PrintableName(candidate) + ": not found";
            continue;
        }
        // A relative --module path is meant relative to the current folder,
        // not to the loader's search path.
        const fs::path path = candidate.is_absolute() ? candidate : fs::absolute(candidate, error);
        // RTLD_NOW makes an unresolved function symbol fail here, where it can be reported, and
        // not at a later call.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            tried += "\n  " + PrintableName(path) + ": " + LoadFailure(path);
            continue;
        }
        // The object takes the handle before the symbols are resolved, so that a throw from
        // Resolve closes the library again.
        FilterModule module;
        module.handle_ = handle;
        module.path_ = path;
        module.info_ = Resolve<decltype(&fltInfo)>(handle, "fltInfo", path);
        module.load_ = Resolve<decltype(&fltLoad)>(handle, "fltLoad", path);
        module.save_ = Resolve<decltype(&fltSave)>(handle, "fltSave", path);
        return module;
    }
    throw ToolError(ExitCode::NoModule,
                    "cannot load the filter module " + std::string(ModuleFileName) +
                        " (use --module PATH or PCX_FILTER_MODULE):" + tried);
}

FilterModule LoadModule(const std::optional<std::string>& commandOption,
                        const std::optional<fs::path>& beforeCommand) {
    if (commandOption) return FilterModule::Open(fs::path(*commandOption));
    return FilterModule::Open(beforeCommand);
}

FilterModule::FilterModule(FilterModule&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), info_(other.info_), load_(other.load_),
      save_(other.save_) {
    // The source of the move gives up its handle, or both destructors would close it.
    other.handle_ = nullptr;
}

FilterModule::~FilterModule() {
    if (handle_ != nullptr) dlclose(handle_);
}
