# Our own code builds with every warning as an error; system headers stay quiet.
set(STILLORY_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # FFmpeg's AV_TIME_BASE_Q is a C compound literal; clang blames its expansion on us.
    list(APPEND STILLORY_WARNINGS -Wno-c99-extensions)
endif()

# One static library per layer. Sources are found by glob so that adding a file
# needs no CMake edit; a layer without sources yet is an interface library.
function(stillory_layer target dir)
    cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE_DIRS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    # A widget library beside an engine layer (playback/ui, export/ui) is a layer of its own.
    foreach(excluded ${ARG_EXCLUDE_DIRS})
        list(FILTER sources EXCLUDE REGEX "/${dir}/${excluded}/")
    endforeach()
    set(cpp ${sources})
    list(FILTER cpp INCLUDE REGEX "\\.(cpp|c)$")
    if(cpp)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
        target_compile_options(${target} PRIVATE ${STILLORY_WARNINGS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    endif()
endfunction()

# One test executable per subsystem, its cases registered with CTest one by one.
function(stillory_tests name)
    cmake_parse_arguments(ARG "" "" "DEPENDS;ENV" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
    if(NOT sources)
        return()
    endif()
    set(target ${name}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock Qt6::Test
        stillory_test_support)
    target_compile_options(${target} PRIVATE ${STILLORY_WARNINGS})
    add_dependencies(${target} fixtures)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        TEST_PREFIX "${name}."
        PROPERTIES ENVIRONMENT "${STILLORY_TEST_ENV};${ARG_ENV}")
endfunction()
