# One library per layer, built from every source in its folder tree, so that a
# new file needs no edit here. Public headers form a header set that the build
# compiles one by one (each header must compile alone).
function(lumra_layer_library name dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${dir}/*.h")
    list(FILTER headers EXCLUDE REGEX "/impl/")
    if(NOT sources)
        # A layer that has no code yet still links, so that its users build.
        add_library(${name} INTERFACE)
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_sources(${name} PUBLIC FILE_SET HEADERS BASE_DIRS "${dir}" FILES ${headers})
    target_include_directories(${name} PRIVATE "${dir}")
    set_target_properties(${name} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
endfunction()

# One test program per folder of tests.
function(lumra_test name dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    lumra_discover_tests(${name})
endfunction()

# Registers a test program's tests with ctest, each with the timeout that
# tests/support sets above the tests' hang bound; further arguments are more
# properties of each test.
function(lumra_discover_tests name)
    if(NOT LUMRA_TEST_TIMEOUT_SECONDS)
        message(FATAL_ERROR "${name}: tests/support, which sets the tests' timeout, comes first")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${LUMRA_TEST_TIMEOUT_SECONDS} ${ARGN})
endfunction()
