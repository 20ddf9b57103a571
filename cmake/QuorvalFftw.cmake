# Finds FFTW 3 (double precision) for the fast twins. Sets QUORVAL_HAVE_FFTW
# and, when found, the imported target Quorval::fftw3. Without it the fast
# twins run the direct kernels.
#
# The static archive is preferred and linked as a private copy: its symbols
# stay hidden in libQuorval, so the library's planner state is its own (a
# host that uses FFTW itself is never disturbed, and the library can free
# that state after every call), and FFTW's failed-allocation abort is routed
# to the library (QUORVAL_FFTW_PRIVATE), which then runs the direct kernels.
set(QUORVAL_HAVE_FFTW OFF)
set(QUORVAL_FFTW_PRIVATE OFF)
if(NOT QUORVAL_FFTW STREQUAL "OFF")
    find_path(FFTW3_INCLUDE_DIR fftw3.h)
    find_library(FFTW3_STATIC_LIBRARY NAMES libfftw3.a)
    find_library(FFTW3_LIBRARY fftw3)
    if(FFTW3_INCLUDE_DIR AND (FFTW3_STATIC_LIBRARY OR FFTW3_LIBRARY))
        set(QUORVAL_HAVE_FFTW ON)
        add_library(Quorval::fftw3 UNKNOWN IMPORTED)
        set_target_properties(Quorval::fftw3 PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${FFTW3_INCLUDE_DIR}")
        if(FFTW3_STATIC_LIBRARY AND NOT WIN32 AND NOT APPLE)
            set(QUORVAL_FFTW_PRIVATE ON)
            set_target_properties(Quorval::fftw3 PROPERTIES
                IMPORTED_LOCATION "${FFTW3_STATIC_LIBRARY}"
                INTERFACE_LINK_OPTIONS
                    "-Wl,--exclude-libs,libfftw3.a;-Wl,--wrap=fftw_assertion_failed;-Wl,--wrap=fftw_kernel_malloc")
        else()
            set_target_properties(Quorval::fftw3 PROPERTIES IMPORTED_LOCATION "${FFTW3_LIBRARY}")
        endif()
    elseif(QUORVAL_FFTW STREQUAL "ON")
        message(FATAL_ERROR "QUORVAL_FFTW=ON but FFTW 3 (fftw3.h, libfftw3) was not found; "
                            "install libfftw3-dev or use AUTO/OFF")
    endif()
endif()
if(QUORVAL_HAVE_FFTW)
    if(QUORVAL_FFTW_PRIVATE)
        message(STATUS "Quorval: fast twins with a private copy of FFTW 3 (the combined library is GPL-2.0-or-later)")
    else()
        message(STATUS "Quorval: fast twins with the shared FFTW 3 (the combined library is GPL-2.0-or-later)")
    endif()
else()
    message(STATUS "Quorval: fast twins run the direct kernels (no FFTW 3)")
endif()
