// A shared library opened on first use rather than at start-up, so that a
// run which never needs it neither loads it nor what it pulls in.
#ifndef PCX_HOST_IMAGES_RUNTIME_LIBRARY_H
#define PCX_HOST_IMAGES_RUNTIME_LIBRARY_H

#include <string>

#include "host/tool_error.h"

class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const char* soname);
    ~RuntimeLibrary();
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Points `function` at the library's `name`; once a name is missing,
    // Require() fails and says so.
    template <class Function> void Resolve(Function& function, const char* name) {
        function = reinterpret_cast<Function>(Find(name));
    }
    // Throws ToolError(`failure`) saying that `support` needs the library,
    // unless it and every name resolved.
    void Require(ExitCode failure, const char* support) const;

private:
    void* Find(const char* name);

    const char* soname_;
    void* handle_ = nullptr;
    std::string error_;
};

// A library's table of functions, filled by `fill(library, functions)` when
// the library is opened.
template <class Functions> class FunctionTable {
public:
    template <class Fill> FunctionTable(const char* soname, Fill fill) : library_(soname) { fill(library_, functions_); }

    const Functions& Get(ExitCode failure, const char* support) const {
        library_.Require(failure, support);
        return functions_;
    }

private:
    RuntimeLibrary library_;
    Functions functions_{};
};

#endif
