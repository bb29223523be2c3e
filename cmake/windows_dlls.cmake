# The module and the kernel as DLLs for a 32-bit Windows host: pcxfilter.dll
# and quarvexk.dll, no "lib" prefix. Each exports what its .def lists, under
# plain names although every function is __stdcall: the .def files name the
# decorated symbols (fltInfo@4) and --kill-at drops the @N from the exported
# names. The kernel's import library must keep the @N, since callers of a
# __stdcall function refer to it decorated; the one the linker writes with
# --kill-at is undecorated, and no caller would link, so dlltool writes it
# again from the same .def. It goes to lib/, the DLLs to bin/ beside the
# programs that load them.
find_program(PCX_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${PCX_MINGW_PREFIX}-dlltool dlltool REQUIRED)

set(pcx_kernel_def ${PROJECT_SOURCE_DIR}/kernel/quarvexk.def)
set_target_properties(pcxfilter quarvexk PROPERTIES PREFIX "")
set_target_properties(quarvexk PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_sources(pcxfilter PRIVATE ${PROJECT_SOURCE_DIR}/filter/pcxfilter.def)
target_sources(quarvexk PRIVATE ${pcx_kernel_def})
target_link_options(pcxfilter PRIVATE -Wl,--kill-at)
target_link_options(quarvexk PRIVATE -Wl,--kill-at)
add_custom_command(TARGET quarvexk POST_BUILD
    COMMAND ${PCX_DLLTOOL} --kill-at --input-def ${pcx_kernel_def} --dllname QUARVEXK.DLL
        --output-lib $<TARGET_LINKER_FILE:quarvexk>
    COMMENT "Import library of QUARVEXK.DLL with decorated names"
    VERBATIM)
