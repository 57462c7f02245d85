# Writes a C++ source that holds a binary file as a 32-byte aligned byte array, for data compiled
# into the library. Run as a script:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<array name> -DNAMESPACE=<namespace> -P EmbedFile.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Generated from ${source_name} by cmake/EmbedFile.cmake; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {
extern const unsigned char ${NAME}[${size}];
extern const std::size_t ${NAME}Size;
alignas(32) const unsigned char ${NAME}[${size}] = {
  ${bytes}
};
const std::size_t ${NAME}Size = ${size};
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
