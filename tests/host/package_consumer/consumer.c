#include <dlfcn.h>
#include <stdio.h>

#include "filter/filter.h"
#include "kernel/quarvexk.h"

int main(void) {
    void* module = dlopen(MODULE_PATH, RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const char* names[] = {"fltInfo", "fltLoad", "fltSave"};
    for (int i = 0; i < 3; ++i) {
        if (dlsym(module, names[i]) == NULL) {
            fprintf(stderr, "no %s\n", names[i]);
            return 1;
        }
    }
    void* block = HostAlloc(16);
    HostFree(block);
    dlclose(module);
    puts("ok");
    return 0;
}
