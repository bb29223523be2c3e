// An input as the module can take it: a file it can open by name again and
// seek in. Standard input ("-"), a pipe such as /dev/stdin or <(...), a FIFO
// or a device is read whole into a private temporary file first (see
// PrivateTemporary), which messages still call by the name given; a regular
// file, or a name that is none, is taken as it is.
#ifndef PCX_HOST_FILES_INPUT_SPOOL_H
#define PCX_HOST_FILES_INPUT_SPOOL_H

#include <filesystem>
#include <memory>

#include "host/files/private_temporary.h"
#include "host/printable_name.h"

class InputSpool {
public:
    // Throws ToolError(BadInput) when the stream cannot be read or copied.
    explicit InputSpool(const std::filesystem::path& input);

    // The name to open.
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<PrivateTemporary> copy_;
    std::unique_ptr<NameShownAs> shown_;
};

#endif
