# Finds SLEEF for the vector paths. Sets QUORVAL_HAVE_SLEEF and, when found,
# the imported target Quorval::sleef. Without it the library is built with
# the portable path only (standard library functions, one lane).
set(QUORVAL_HAVE_SLEEF OFF)
if(NOT QUORVAL_SLEEF STREQUAL "OFF")
    set(_quorval_x86_64 OFF)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
        set(_quorval_x86_64 ON)
    endif()
    find_path(SLEEF_INCLUDE_DIR sleef.h)
    find_library(SLEEF_LIBRARY sleef)
    if(_quorval_x86_64 AND SLEEF_INCLUDE_DIR AND SLEEF_LIBRARY)
        set(QUORVAL_HAVE_SLEEF ON)
        add_library(Quorval::sleef UNKNOWN IMPORTED)
        set_target_properties(Quorval::sleef PROPERTIES
            IMPORTED_LOCATION "${SLEEF_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${SLEEF_INCLUDE_DIR}")
    elseif(QUORVAL_SLEEF STREQUAL "ON")
        message(FATAL_ERROR "QUORVAL_SLEEF=ON but SLEEF (sleef.h, libsleef) was not found "
                            "for an x86-64 target; install libsleef-dev or use AUTO/OFF")
    endif()
endif()
if(QUORVAL_HAVE_SLEEF)
    message(STATUS "Quorval: SLEEF vector paths (sse2, avx2, avx512)")
else()
    message(STATUS "Quorval: portable path only (no SLEEF)")
endif()
