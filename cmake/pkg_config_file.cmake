# Writes pcxfilter.pc when the project is installed, for the prefix it is
# installed into (cmake --install --prefix may name another than the one
# configured). Every folder is given through ${prefix} where it lies under
# it, so pkg-config --define-prefix can move the whole install; hosts get a
# run path to the kernel unless it is in a folder the linker searches anyway.
#
# Set by the install rule: PCX_PC_TEMPLATE, PCX_PC_WORK (a folder of the
# build tree), PCX_PC_LIBDIR and
# PCX_PC_INCLUDEDIR (as GNUInstallDirs gives them), PCX_PC_SYSTEM_DIRS,
# PCX_PC_DESCRIPTION, PCX_PC_VERSION.

# The install script has already cut one trailing slash: the root folder
# arrives empty, and stays the empty prefix, so that "${prefix}/lib" never
# doubles a slash.
set(pcx_pc_root "${CMAKE_INSTALL_PREFIX}")
if(NOT pcx_pc_root STREQUAL "")
    get_filename_component(pcx_pc_root "${pcx_pc_root}" ABSOLUTE)
    cmake_path(NORMAL_PATH pcx_pc_root)
endif()
string(REGEX REPLACE "/+$" "" PCX_PC_PREFIX "${pcx_pc_root}")

# A folder's full path, and its value in the .pc file.
function(pcx_pc_folder dir full_var value_var)
    if(IS_ABSOLUTE "${dir}")
        set(full "${dir}")
    else()
        set(full "${PCX_PC_PREFIX}/${dir}")
    endif()
    cmake_path(NORMAL_PATH full)
    string(REGEX REPLACE "(.)/+$" "\\1" full "${full}")
    string(LENGTH "${PCX_PC_PREFIX}/" prefix_length)
    string(SUBSTRING "${full}/" 0 ${prefix_length} head)
    if(head STREQUAL "${PCX_PC_PREFIX}/")
        string(SUBSTRING "${full}" ${prefix_length} -1 below)
        set(value "\${prefix}/${below}")
    else()
        set(value "${full}")
    endif()
    set(${full_var} "${full}" PARENT_SCOPE)
    set(${value_var} "${value}" PARENT_SCOPE)
endfunction()

pcx_pc_folder("${PCX_PC_LIBDIR}" pcx_pc_full_libdir PCX_PC_LIBDIR)
pcx_pc_folder("${PCX_PC_INCLUDEDIR}" pcx_pc_full_includedir PCX_PC_INCLUDEDIR)

set(PCX_PC_RPATH " -Wl,-rpath,\${libdir}")
foreach(system_dir IN LISTS PCX_PC_SYSTEM_DIRS)
    cmake_path(NORMAL_PATH system_dir)
    string(REGEX REPLACE "(.)/+$" "\\1" system_dir "${system_dir}")
    if(system_dir STREQUAL pcx_pc_full_libdir)
        set(PCX_PC_RPATH "")
    endif()
endforeach()

# A file of its own for each destination, so that installs into two
# prefixes at once (as the tests make them) do not write one file.
string(SHA1 pcx_pc_key "$ENV{DESTDIR}|${PCX_PC_PREFIX}")
configure_file("${PCX_PC_TEMPLATE}" "${PCX_PC_WORK}/${pcx_pc_key}/pcxfilter.pc" @ONLY)
file(INSTALL DESTINATION "${pcx_pc_full_libdir}/pkgconfig" TYPE FILE
    FILES "${PCX_PC_WORK}/${pcx_pc_key}/pcxfilter.pc")
