# canto_embed(target name file [name file ...]): a static library that holds each file's
# bytes as `extern const unsigned char name[]` and `extern const unsigned int nameSize`,
# followed by one zero byte so texts can be used as C strings. Generated at build time.
function(canto_embed target)
    set(args ${ARGN})
    set(sources)
    while(args)
        list(POP_FRONT args name file)
        set(out ${CMAKE_BINARY_DIR}/embedded/${name}.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DINPUT=${file} -DOUTPUT=${out}
                    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_file.cmake
            DEPENDS ${file} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_file.cmake
            COMMENT "Embedding ${name}")
        list(APPEND sources ${out})
    endwhile()
    add_library(${target} STATIC ${sources})
endfunction()
