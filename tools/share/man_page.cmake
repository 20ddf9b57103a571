# Builds the man page quorval.1 from the tool's own --help, run for the tool
# and for each subcommand, with help2man. Run as
#   cmake -DTOOL=... -DHELP2MAN=... -DVERSION=... -DOUTPUT=... -P man_page.cmake
set(include_file "${OUTPUT}.include")
set(text "[DESCRIPTION]\n")
string(APPEND text "quorval simulates multifractional random paths (line) and fields (grid) with the ")
string(APPEND text "Quorval library, and joins the pieces of runs split over a batch system (join).\n")
string(APPEND text "[SUBCOMMANDS]\n")
foreach(subcommand line grid demo join)
    execute_process(COMMAND "${TOOL}" ${subcommand} --help OUTPUT_VARIABLE help
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "quorval ${subcommand} --help failed: ${status}")
    endif()
    # roff: a backslash is written \e, and no line may begin with a dot.
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "\n\\." "\n\\\\&." help "${help}")
    string(APPEND text ".SS \"quorval ${subcommand}\"\n.nf\n${help}.fi\n")
endforeach()
string(APPEND text "[EXIT STATUS]\n")
string(APPEND text "0 when every output was written; 2 for input refused before any work (one line ")
string(APPEND text "on standard error names the option); 1 for a failure once the run started (an ")
string(APPEND text "output that cannot be written, a remainder that cannot be added).\n")
string(APPEND text "[SEE ALSO]\nThe README of the Quorval sources, and quorval.h for the library.\n")
file(WRITE "${include_file}" "${text}")
execute_process(
    COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
            "--name=simulate multifractional random paths and fields"
            "--version-string=${VERSION}" "--include=${include_file}" "--output=${OUTPUT}" "${TOOL}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed: ${status}")
endif()
