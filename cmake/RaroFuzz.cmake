# The fuzz tree: every target of the project is compiled with libFuzzer's coverage
# instrumentation and with AddressSanitizer and UndefinedBehaviorSanitizer, so a finding in any
# layer stops the run. libFuzzer comes with clang; configure a separate build directory with
# CC=clang CXX=clang++ (scripts/fuzz does).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RARO_BUILD_FUZZ needs clang (libFuzzer): configure with CXX=clang++")
endif()
set(RARO_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers the fuzz tree runs under")
add_compile_options(-fsanitize=fuzzer-no-link,${RARO_FUZZ_SANITIZERS}
    -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${RARO_FUZZ_SANITIZERS})
