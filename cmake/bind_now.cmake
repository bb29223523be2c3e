# Every symbol bound at load, in one pass: the lazy way resolves each first
# call through a trampoline that saves the vector registers, which costs pcx
# more at a short run's start than binding the lot. The tables are then
# read-only for the whole run, too. Only where the linker takes the option.
include(CheckLinkerFlag)
if(NOT WIN32 AND NOT APPLE)
    check_linker_flag(CXX "-Wl,-z,now" PCX_LINKER_BIND_NOW)
    if(PCX_LINKER_BIND_NOW)
        add_link_options(-Wl,-z,now)
    endif()
endif()
