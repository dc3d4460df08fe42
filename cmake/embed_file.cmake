# Writes OUTPUT, a C++ source holding the bytes of INPUT as NAME and NAMESize.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n"
    "extern const unsigned char ${NAME}[] = {\n${bytes}0x00};\n"
    "extern const unsigned int ${NAME}Size = ${size};\n")
