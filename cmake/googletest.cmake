# GoogleTest: the system's package, or built here from Debian's sources
# (/usr/src/googletest) where no package matches the target, as when
# cross-compiling. Either way the tests link GTest::gtest and
# GTest::gtest_main.
option(PCX_GTEST_FROM_SOURCE "Build GoogleTest from its sources instead of finding it" OFF)
set(PCX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, for PCX_GTEST_FROM_SOURCE")

if(NOT PCX_GTEST_FROM_SOURCE)
    find_package(GTest REQUIRED)
    return()
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${PCX_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its code is not ours to fix: a newer compiler's warnings stay warnings.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
# Its own build names them GTest::gtest and GTest::gtest_main as well.
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
endif()
