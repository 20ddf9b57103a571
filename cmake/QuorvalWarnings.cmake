# quorval_warnings(target): the project's warning set, errors with
# QUORVAL_WERROR (on in CI).
function(quorval_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QUORVAL_WERROR}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
            $<$<BOOL:${QUORVAL_WERROR}>:-Werror>)
    endif()
endfunction()
