# Checks that a shared library exports exactly the expected functions, under
# their plain C names.
#   cmake -DLIBRARY=file -DFORMAT=pe|elf -DDUMPER=objdump|nm
#         -DEXPECTED=a,b,... -P check_exports.cmake
#   pe:  the [Ordinal/Name Pointer] table of `objdump -p` (a Windows DLL),
#        which must not import the mingw runtime DLLs either
#   elf: the defined dynamic symbols of `nm -D --defined-only` (Linux)
foreach(variable LIBRARY FORMAT DUMPER EXPECTED)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "check_exports.cmake: ${variable} is not set")
    endif()
endforeach()

if(FORMAT STREQUAL "pe")
    execute_process(COMMAND ${DUMPER} -p ${LIBRARY}
        OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    # The name table runs from its heading to the next blank line.
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] +[^\n]+" entries "${table}")
    set(exported "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^\\[ *[0-9]+\\] +" "" name "${entry}")
        list(APPEND exported "${name}")
    endforeach()
    # The GCC runtime is linked in statically: the DLL must load on a Windows
    # machine without mingw's runtime DLLs.
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    string(REPLACE "DLL Name: " "" imports "${imports}")
    message(STATUS "imports: ${imports}")
    foreach(import IN LISTS imports)
        if(import MATCHES "^lib(gcc|stdc\\+\\+|winpthread)")
            message(FATAL_ERROR "${LIBRARY} needs the mingw runtime DLL ${import}")
        endif()
    endforeach()
elseif(FORMAT STREQUAL "elf")
    execute_process(COMMAND ${DUMPER} -D --defined-only ${LIBRARY}
        OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    # Every defined symbol, code or data: "address type name".
    string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" entries "${dump}")
    set(exported "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${entry}")
        list(APPEND exported "${name}")
    endforeach()
else()
    message(FATAL_ERROR "check_exports.cmake: FORMAT must be pe or elf, not '${FORMAT}'")
endif()
if(failed)
    message(FATAL_ERROR "${DUMPER} failed on ${LIBRARY}")
endif()

list(SORT exported)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
message(STATUS "exported: ${exported}")
if(NOT exported STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${exported})
    set(extra ${exported})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "export table of ${LIBRARY} differs from the expected list\n"
        "  missing: ${missing}\n  unexpected: ${extra}")
endif()
