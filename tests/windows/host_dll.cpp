// The host DLL of host_dll.c, built as C++.
#include "host_dll.c"
