// File names as messages show them: a name may hold any byte but '/' and
// NUL, and control bytes written raw to a terminal would move the cursor,
// recolour it or forge lines.
#ifndef PCX_HOST_PRINTABLE_NAME_H
#define PCX_HOST_PRINTABLE_NAME_H

#include <filesystem>
#include <string>

// The name with every control character (C0, DEL, C1) and every byte that
// is not part of valid UTF-8 written as \xHH; all else as it is.
std::string PrintableName(const std::filesystem::path& name);

// A message without the "NAME: " (or "NAME: page N: ") it starts with, for
// a listing that gives the name and page apart.
std::string WithoutPrefix(const std::string& message, const std::string& prefix);

#endif
