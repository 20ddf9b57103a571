# Installs the build into a fresh prefix and builds a tiny C project against
# the installed tree, once through find_package(Quorval) and once through
# pkg-config, then runs both programs.
#   cmake -DBUILD_DIR= -DPREFIX= -DWORK_DIR= -DPROJECT_DIR= -DC_COMPILER= -DGENERATOR=
#         -DPKG_CONFIG= -DLIBDIR= -DVERSION= -DCONFIG= -P run_consumer.cmake
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed
        OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command}\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}" "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --config "${CONFIG}")

# The installed package exports the shared library only: no internal target
# may reach a consumer.
file(GLOB package_files "${PREFIX}/${LIBDIR}/cmake/Quorval/*.cmake")
foreach(file IN LISTS package_files)
    file(READ "${file}" text)
    foreach(internal quorval_objects quorval_internal sleef)
        string(FIND "${text}" "${internal}" at)
        if(at GREATER_EQUAL 0)
            message(FATAL_ERROR "${file} mentions ${internal}")
        endif()
    endforeach()
endforeach()
foreach(file quorval.h quorval.f90)
    if(NOT EXISTS "${PREFIX}/include/${file}")
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()

# find_package
set(cmake_build "${WORK_DIR}/cmake")
run("${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${cmake_build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}")
run("${CMAKE_COMMAND}" --build "${cmake_build}" --config "${CONFIG}")
run("${cmake_build}/quorval_consumer")
message(STATUS "find_package consumer: ${output}")

# A request for a newer minor version or another major version is refused,
# as the README says.
foreach(requested 0.2 1.0)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_DIR}"
        -B "${WORK_DIR}/cmake-${requested}" -G "${GENERATOR}"
        "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
        -DQUORVAL_REQUIRED_VERSION=${requested}
        RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
    if(NOT refused)
        message(FATAL_ERROR "find_package(Quorval ${requested}) accepted version ${VERSION}")
    endif()
endforeach()

# pkg-config
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
run("${PKG_CONFIG}" --modversion quorval)
string(STRIP "${output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version ${pc_version}, not ${VERSION}")
endif()
run("${PKG_CONFIG}" --cflags --libs quorval)
separate_arguments(flags UNIX_COMMAND "${output}")
run("${PKG_CONFIG}" --variable=libdir quorval)
string(STRIP "${output}" pc_libdir)
file(MAKE_DIRECTORY "${WORK_DIR}/pkg-config")
set(program "${WORK_DIR}/pkg-config/quorval_consumer")
run("${C_COMPILER}" "${PROJECT_DIR}/main.c" -o "${program}" ${flags} "-Wl,-rpath,${pc_libdir}")
run("${program}")
message(STATUS "pkg-config consumer (${flags}): ${output}")
