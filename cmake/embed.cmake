# Turns one file into a C++ source that defines `zelvo::resources::NAME` as a string_view over
# its bytes. Run by the build (cmake -P) whenever the file changes.
#   -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the initialiser into lines so compilers and editors stay happy.
string(REGEX REPLACE "(('[^']+',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <string_view>
namespace zelvo::resources {
namespace {
constexpr char data[${size} + 1] = {
${bytes}'\\0'};
}  // namespace
extern const std::string_view ${NAME};
const std::string_view ${NAME}{data, ${size}};
}  // namespace zelvo::resources
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
