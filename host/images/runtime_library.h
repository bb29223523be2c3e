// A shared library opened on first use rather than at start-up, so that a
// run which never needs it neither loads it nor what it pulls in.
#ifndef PCX_HOST_IMAGES_RUNTIME_LIBRARY_H
#define PCX_HOST_IMAGES_RUNTIME_LIBRARY_H

#include <string>

class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const char* soname);
    ~RuntimeLibrary();
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Points `function` at the library's `name`; once a name is missing,
    // Error() says so and the library is unusable.
    template <class Function> void Resolve(Function& function, const char* name) {
        function = reinterpret_cast<Function>(Find(name));
    }
    // The loader's message, or "" when the library and every name resolved.
    const std::string& Error() const { return error_; }

private:
    void* Find(const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

#endif
