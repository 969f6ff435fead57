# The Windows build's tests, run under Wine by CTest (the toolchain file
# makes Wine the emulator).  GoogleTest is built for the target from its
# sources.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(QUORVEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target")
add_subdirectory(${QUORVEL_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)

# The tests run in a Wine prefix of the build's own, which Wine sets up on
# its first start (that takes seconds: done once, before the tests that time
# themselves); its server is stopped after the last of them.
set(wine_environment WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
add_test(NAME windows.wine_prefix
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --setup)
add_test(NAME windows.wine_stop
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP wine
                     ENVIRONMENT ${wine_environment})
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine
                     ENVIRONMENT ${wine_environment})

# Unit tests of the program against the fake platform, and of the real one.
foreach(unit clock driver)
  add_executable(${unit}_gtest ${unit}_gtest.cc fake_platform.cc
                               fake_platform_windows.cc)
  target_link_libraries(${unit}_gtest PRIVATE quorvel_core gtest_main)
  add_test(NAME windows.${unit}_gtest COMMAND ${unit}_gtest)
endforeach()
add_executable(platform_windows_gtest platform_gtest.cc
                                      platform_windows_gtest.cc)
target_include_directories(platform_windows_gtest
                           PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(platform_windows_gtest PRIVATE gtest_main)
add_test(NAME windows.platform_windows_gtest COMMAND platform_windows_gtest)
foreach(unit latency_histogram yield_probe)
  add_executable(${unit}_gtest ${unit}_gtest.cc
                 ${PROJECT_SOURCE_DIR}/bench/native/latency_histogram.cc)
  target_include_directories(${unit}_gtest PRIVATE ${PROJECT_SOURCE_DIR}/bench/native)
  target_link_libraries(${unit}_gtest PRIVATE gtest_main)
  add_test(NAME windows.${unit}_gtest COMMAND ${unit}_gtest)
endforeach()
set(wine_tests windows.clock_gtest windows.driver_gtest
               windows.platform_windows_gtest windows.latency_histogram_gtest
               windows.yield_probe_gtest)

add_e2e_tests(windows. --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
foreach(case ${e2e_cases})
  list(APPEND wine_tests windows.e2e.${case})
endforeach()
set_tests_properties(${wine_tests} PROPERTIES FIXTURES_REQUIRED wine
                     ENVIRONMENT ${wine_environment})

# Under Wine the null system call reaches Linux as one getcpu a call.
add_test(NAME windows.null_call_enters_the_kernel
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/null_call_test.py
                 getcpu $<TARGET_FILE:null_call> ${CMAKE_CROSSCOMPILING_EMULATOR})
list(APPEND wine_tests windows.null_call_enters_the_kernel)
set_tests_properties(windows.null_call_enters_the_kernel PROPERTIES
                     FIXTURES_REQUIRED wine ENVIRONMENT ${wine_environment})

# The program imports from the system's DLLs alone, and the platform's
# three functions from KERNEL32.
add_test(NAME windows.imports
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/imports_test.py
                 ${CMAKE_OBJDUMP} $<TARGET_FILE:Quorvel>)

# The zip for Windows holds the program and the README.
add_test(NAME windows.package_zip
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/zip_test.py
                 ${PROJECT_BINARY_DIR})
