// The filter module, loaded at run time the way an imaging host loads it.
#ifndef PCX_HOST_MODULE_FILTER_MODULE_H
#define PCX_HOST_MODULE_FILTER_MODULE_H

#include <filesystem>
#include <optional>
#include <string>

#include "filter/filter.h"

class FilterModule {
public:
    // Loads `explicitPath` when given, else $PCX_FILTER_MODULE, else
    // libpcxfilter.so next to the executable or in the installed library
    // folder. Throws ToolError(NoModule) when none loads or an entry point
    // is missing.
    static FilterModule Open(const std::optional<std::filesystem::path>& explicitPath);

    FilterModule(FilterModule&& other) noexcept;
    FilterModule& operator=(FilterModule&&) = delete;
    FilterModule(const FilterModule&) = delete;
    ~FilterModule();

    int32_t Info(InfoRequest* request) const { return info_(request); }
    int32_t Load(LoadRequest* request) const { return load_(request); }
    int32_t Save(SaveRequest* request) const { return save_(request); }
    const std::filesystem::path& Path() const { return path_; }

private:
    FilterModule() = default;

    void* handle_ = nullptr;
    std::filesystem::path path_;
    decltype(&fltInfo) info_ = nullptr;
    decltype(&fltLoad) load_ = nullptr;
    decltype(&fltSave) save_ = nullptr;
};

// The module a command's own --module names, else the one named before the
// command, else the one FilterModule::Open finds by itself.
FilterModule LoadModule(const std::optional<std::string>& commandOption,
                        const std::optional<std::filesystem::path>& beforeCommand);

#endif
