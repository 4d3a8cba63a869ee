// One translation unit per case of tests/layering/CMakeLists.txt: it includes the header that
// the case names, compiled with only the include roots of the library that the case names.
#include PROBE_HEADER

int layeringProbe() {
    return 0;
}
