# Each function and object in a section of its own, and the linker drops the
# sections nothing reaches: most of the statically linked C++ runtime goes,
# and pcx maps, relocates and faults in half as many pages at every start.
# Only where the toolchain makes ELF files and its linker takes the option.
include(CheckLinkerFlag)
if(NOT WIN32 AND NOT APPLE)
    check_linker_flag(CXX "-Wl,--gc-sections" PCX_LINKER_GC_SECTIONS)
    if(PCX_LINKER_GC_SECTIONS)
        add_compile_options(-ffunction-sections -fdata-sections)
        add_link_options(-Wl,--gc-sections)
    endif()
endif()
