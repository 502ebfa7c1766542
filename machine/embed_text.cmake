# Writes a C++ source holding the bytes of a text file, so that the built-in
# default machine is compiled into the program.
#   cmake -DINPUT=file.json -DOUTPUT=out.cpp -DSYMBOL=name -P embed_text.cmake
get_filename_component(INPUT_NAME "${INPUT}" NAME)
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT_NAME}; do not edit.\n"
"#include <cstddef>\n"
"namespace machine::detail {\n"
"extern const char ${SYMBOL}[];\n"
"extern const size_t ${SYMBOL}Size;\n"
"const char ${SYMBOL}[] = {\n${bytes}0};\n"
"const size_t ${SYMBOL}Size = ${size};\n"
"}  // namespace machine::detail\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
