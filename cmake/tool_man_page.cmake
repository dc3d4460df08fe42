# canto-tool(1) from the tool's own help: help2man over `canto-tool --help` and `--version`,
# with one section per subcommand from `canto-tool SUBCOMMAND --help`. Run as a script:
#   cmake -DTOOL=path/to/canto-tool -DHELP2MAN=help2man -DINCLUDE=docs/man/canto-tool.h2m -DOUTPUT=canto-tool.1 -P ...
get_filename_component(tool_dir ${TOOL} DIRECTORY)
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
set(ENV{PATH} "${tool_dir}:$ENV{PATH}")   # so the usage lines say canto-tool, not its path
file(READ ${INCLUDE} sections)
string(APPEND sections "\n[SUBCOMMANDS]\n")
foreach(command info trace import export-bank render)
    execute_process(COMMAND canto-tool ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "canto-tool ${command} --help failed")
    endif()
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
    string(APPEND sections ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${out_dir}/canto-tool.h2m "${sections}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME}
        --include=${out_dir}/canto-tool.h2m --output=${OUTPUT} canto-tool
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed")
endif()
