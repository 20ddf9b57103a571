# cmake --install also installs the Python package quorval (python/quorval)
# into QUORVAL_INSTALL_PYTHONDIR, by default lib/pythonX.Y/site-packages under
# the prefix: the directory a Python installed with that prefix searches, and
# otherwise one entry to add to PYTHONPATH. Beside it goes _installed.py, the
# library's directory relative to the package, so that `import quorval`
# finds the library that was installed with it, wherever the tree is moved.
option(QUORVAL_INSTALL_PYTHON "Install the Python package with cmake --install" ON)
if(NOT QUORVAL_INSTALL_PYTHON)
    return()
endif()

find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
    set(_quorval_python_default
        "lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages")
else()
    set(_quorval_python_default "lib/python3/site-packages")
endif()
set(QUORVAL_INSTALL_PYTHONDIR "${_quorval_python_default}" CACHE STRING
    "Where cmake --install puts the Python package quorval, relative to the prefix")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/quorval"
    DESTINATION "${QUORVAL_INSTALL_PYTHONDIR}"
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
    PATTERN "__pycache__" EXCLUDE)

# The relative path holds for any prefix given at install time as long as
# both directories are relative to it, which is the default.
if(WIN32)
    set(_quorval_library_dir "${CMAKE_INSTALL_BINDIR}")
else()
    set(_quorval_library_dir "${CMAKE_INSTALL_LIBDIR}")
endif()
foreach(dir _quorval_library_dir QUORVAL_INSTALL_PYTHONDIR)
    if(IS_ABSOLUTE "${${dir}}")
        set(${dir}_full "${${dir}}")
    else()
        set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
endforeach()
file(RELATIVE_PATH QUORVAL_LIBRARY_FROM_PACKAGE
    "${QUORVAL_INSTALL_PYTHONDIR_full}/quorval" "${_quorval_library_dir_full}")
file(WRITE "${PROJECT_BINARY_DIR}/python/_installed.py"
    "# Written by cmake --install: the directory of the shared library that was\n"
    "# installed with this package, relative to the package.\n"
    "LIBRARY_DIRECTORY = \"${QUORVAL_LIBRARY_FROM_PACKAGE}\"\n")
install(FILES "${PROJECT_BINARY_DIR}/python/_installed.py"
    DESTINATION "${QUORVAL_INSTALL_PYTHONDIR}/quorval")
