# cmake --install: the header, the shared library, a CMake package
# (find_package(Quorval) gives Quorval::Quorval), quorval.pc for pkg-config
# and the Fortran module's source. Only the shared library is exported; the object and static
# libraries behind it stay inside the build.
include(CMakePackageConfigHelpers)

set(QUORVAL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quorval"
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")

install(TARGETS Quorval EXPORT QuorvalTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/quorval.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# The module as source, beside the header: a compiled .mod file belongs to
# one compiler and version, the source to any. pkg-config names it as
# --variable=fortran_module.
install(FILES "${PROJECT_SOURCE_DIR}/fortran/quorval.f90"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT QuorvalTargets
    NAMESPACE Quorval::
    FILE QuorvalTargets.cmake
    DESTINATION "${QUORVAL_INSTALL_CMAKEDIR}")
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/QuorvalConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/QuorvalConfig.cmake"
    INSTALL_DESTINATION "${QUORVAL_INSTALL_CMAKEDIR}")
# The soname carries the major version: any release with the same major one
# serves a request.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/QuorvalConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/QuorvalConfig.cmake"
    "${PROJECT_BINARY_DIR}/QuorvalConfigVersion.cmake"
    DESTINATION "${QUORVAL_INSTALL_CMAKEDIR}")

# quorval.pc locates the prefix from its own place (${pcfiledir}), so the
# installed tree may be moved, or installed with --prefix, as a whole.
set(QUORVAL_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH _quorval_pc_to_prefix
    "/prefix/${QUORVAL_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" _quorval_pc_to_prefix "${_quorval_pc_to_prefix}")
set(QUORVAL_PC_PREFIX "\${pcfiledir}/${_quorval_pc_to_prefix}")
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(QUORVAL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(QUORVAL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/quorval.pc.in"
    "${PROJECT_BINARY_DIR}/quorval.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/quorval.pc" DESTINATION "${QUORVAL_PKGCONFIG_DIR}")
