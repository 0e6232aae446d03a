# The native build of the portable parsers: their tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the libFuzzer targets. Needs clang.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the native build needs clang (CC=clang CXX=clang++)")
endif()
add_compile_options(-Wall -Wextra -g -O1 -fno-omit-frame-pointer)

set(VKMR_SAN -fsanitize=address,undefined -fno-sanitize-recover=undefined)

add_library(vkx_portable STATIC ${VKMR_PORTABLE_SOURCES})
target_include_directories(vkx_portable PUBLIC ${CMAKE_SOURCE_DIR}/src/common)
target_compile_options(vkx_portable PUBLIC ${VKMR_SAN})
target_link_options(vkx_portable PUBLIC ${VKMR_SAN})

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(gtest PRIVATE ${VKMR_SAN})
target_compile_options(gtest_main PRIVATE ${VKMR_SAN})

file(GLOB VKMR_PORTABLE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/portable/*.cpp)
# The stand-in tar.exe's zip reader is tested here too, natively with the system's zlib.
find_package(ZLIB REQUIRED)
add_executable(portable_tests ${VKMR_PORTABLE_TESTS} ${CMAKE_SOURCE_DIR}/testbed/zip.cpp)
target_link_libraries(portable_tests PRIVATE vkx_portable gtest_main ZLIB::ZLIB)
target_include_directories(portable_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/testbed)

# libFuzzer targets: fuzz/fuzz_<name>.cpp, each against the portable sources.
set(VKMR_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined)
file(GLOB VKMR_FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(src ${VKMR_FUZZERS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${VKMR_PORTABLE_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/common)
  target_compile_options(${name} PRIVATE ${VKMR_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${VKMR_FUZZ_FLAGS})
endforeach()
# The stand-in tar.exe's zip reader, natively with the system's zlib.
if(TARGET fuzz_zip)
  target_sources(fuzz_zip PRIVATE ${CMAKE_SOURCE_DIR}/testbed/zip.cpp)
  target_include_directories(fuzz_zip PRIVATE ${CMAKE_SOURCE_DIR}/testbed)
  target_link_libraries(fuzz_zip PRIVATE ZLIB::ZLIB)
endif()
