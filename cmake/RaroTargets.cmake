# Shared settings for the project's own targets.

if(RARO_SANITIZE)
    # A sanitizer finding ends the program (undefined behaviour too), so a test cannot pass
    # with one.
    add_compile_options(-fsanitize=${RARO_SANITIZE} -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${RARO_SANITIZE})
endif()

# Warnings are errors in our own sources; moc output is compiled in the same target, so
# the flags stay warning-clean for generated code too.
function(raro_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# raro_library(<name> SOURCES ... LIBS ...): a static library of one layer.
function(raro_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    raro_warnings(${name})
endfunction()
