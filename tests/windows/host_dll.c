/* A DLL of a host's own, such as its kernel, that includes the module's
 * header and defines its own DllMain with the signature Windows gives it.
 * It builds as C (this file) and as C++ (host_dll.cpp): the header leaves
 * DllMain to whoever includes it. */
#include <windows.h>

#include "filter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}

/* Something of the header's in use, so that it is compiled in full. */
__declspec(dllexport) int32_t FLTAPI HostDllStatus(const LoadRequest* request) {
    return request->FileName != NULL ? StatusSuccess : StatusNoFileName;
}

#ifdef __cplusplus
}
#endif
