// Standard input, output and error as the tool found them. A descriptor
// among 0, 1 and 2 that is closed at start would otherwise be the next file
// opened, and a message or an image would land in a user's file; so each
// closed one is opened on /dev/null first, in the mode that makes its use
// fail (write-only for input, read-only for the others), and the tool
// remembers that it was closed, to refuse "-" by name.
#ifndef PCX_HOST_FILES_STANDARD_DESCRIPTORS_H
#define PCX_HOST_FILES_STANDARD_DESCRIPTORS_H

#include <filesystem>

// Call first thing in main, before anything opens a file. False when a
// closed descriptor could not be filled; the tool must then stop.
bool FillClosedStandardDescriptors();

// Whether descriptor `fd` (0, 1 or 2) was closed when the tool started.
bool ClosedAtStart(int fd);

// The standard descriptor that `name` reaches: "-" stands for `dash`, and
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N for N;
// -1 for any other name.
int StandardDescriptorNamed(const std::filesystem::path& name, int dash);

#endif
