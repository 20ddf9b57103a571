# Finds FFTW 3 (double precision) for the fast twins. Sets QUORVAL_HAVE_FFTW
# and, when found, the imported target Quorval::fftw3. Without it the fast
# twins exist and run the direct kernels.
set(QUORVAL_HAVE_FFTW OFF)
if(NOT QUORVAL_FFTW STREQUAL "OFF")
    find_path(FFTW3_INCLUDE_DIR fftw3.h)
    find_library(FFTW3_LIBRARY fftw3)
    if(FFTW3_INCLUDE_DIR AND FFTW3_LIBRARY)
        set(QUORVAL_HAVE_FFTW ON)
        add_library(Quorval::fftw3 UNKNOWN IMPORTED)
        set_target_properties(Quorval::fftw3 PROPERTIES
            IMPORTED_LOCATION "${FFTW3_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${FFTW3_INCLUDE_DIR}")
    elseif(QUORVAL_FFTW STREQUAL "ON")
        message(FATAL_ERROR "QUORVAL_FFTW=ON but FFTW 3 (fftw3.h, libfftw3) was not found; "
                            "install libfftw3-dev or use AUTO/OFF")
    endif()
endif()
if(QUORVAL_HAVE_FFTW)
    message(STATUS "Quorval: fast twins with FFTW 3 (the combined library is GPL-2.0-or-later)")
else()
    message(STATUS "Quorval: fast twins run the direct kernels (no FFTW 3)")
endif()
