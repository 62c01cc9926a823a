# tallyweave_warnings(target): the warning flags of our own code.
function(tallyweave_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# tallyweave_add_test(target SOURCES... LIBS...): one GoogleTest binary with every case in CTest.
function(tallyweave_add_test target)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${target} ${T_SOURCES})
  tallyweave_warnings(${target})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
