# What cmake --install puts in place: the pcx tool with its manual page and
# bash completion, the module and the stand-in kernel, the host interface
# headers, a CMake package (find_package(pcxfilter)) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(PCXFILTER_INCLUDE_SUBDIR pcxfilter)
set(PCXFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pcxfilter)

install(TARGETS quarvexk pcxfilter EXPORT pcxfilterTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${PCXFILTER_INCLUDE_SUBDIR})
if(PCX_BUILD_HOST)
    install(TARGETS pcx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES doc/pcx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # Where bash-completion looks under the prefix, loaded on first use.
    install(FILES completion/pcx.bash RENAME pcx
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endif()

# Headers keep their folders, so "filter/filter.h" includes alike in the
# source tree and installed.
install(FILES filter/filter.h filter/kernel.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${PCXFILTER_INCLUDE_SUBDIR}/filter)
install(FILES kernel/quarvexk.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${PCXFILTER_INCLUDE_SUBDIR}/kernel)

install(EXPORT pcxfilterTargets NAMESPACE pcxfilter:: DESTINATION ${PCXFILTER_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pcxfilterConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/pcxfilterConfig.cmake
    INSTALL_DESTINATION ${PCXFILTER_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pcxfilterConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pcxfilterConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/pcxfilterConfigVersion.cmake
    DESTINATION ${PCXFILTER_CMAKE_DIR})

# The pkg-config file is written at install time, for the prefix installed to.
set(pcx_pc_system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
install(CODE "
    set(PCX_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/pcxfilter.pc.in\")
    set(PCX_PC_WORK \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig\")
    set(PCX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PCX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}/${PCXFILTER_INCLUDE_SUBDIR}\")
    set(PCX_PC_SYSTEM_DIRS \"${pcx_pc_system_dirs}\")
    set(PCX_PC_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(PCX_PC_VERSION \"${PROJECT_VERSION}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/pkg_config_file.cmake\")
")
