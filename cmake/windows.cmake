# The Windows build: the launcher, its unit tests, the window tests, the testbed and benchmarks.
enable_language(RC)

add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
  __USE_MINGW_ANSI_STDIO=1)
add_compile_options(-Wall -Wextra)
add_link_options(-static -static-libgcc -static-libstdc++)

# GoogleTest from Debian's sources, built for Windows.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(VKMR_WIN_LIBS bcrypt winhttp shell32 ole32 uuid advapi32 user32 gdi32 comctl32 comdlg32 version)

add_library(vkx_common STATIC ${VKMR_COMMON_SOURCES})
target_include_directories(vkx_common PUBLIC ${CMAKE_SOURCE_DIR}/src/common)
target_link_libraries(vkx_common PUBLIC ${VKMR_WIN_LIBS})

include(cmake/known_inputs.cmake)

# The launcher's modules except the entry point, so that the unit tests can call them.
file(GLOB_RECURSE VKMR_LAUNCHER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/launcher/*.cpp)
list(FILTER VKMR_LAUNCHER_SOURCES EXCLUDE REGEX "/src/launcher/main\\.cpp$")
add_library(launcher_core STATIC ${VKMR_LAUNCHER_SOURCES})
target_include_directories(launcher_core PUBLIC ${CMAKE_SOURCE_DIR}/src/launcher)
target_link_libraries(launcher_core PUBLIC vkx_common vkx_known_inputs)

add_executable(VKMR-Launcher WIN32
  src/launcher/main.cpp
  src/launcher/launcher.rc)
target_link_libraries(VKMR-Launcher PRIVATE launcher_core)
target_link_options(VKMR-Launcher PRIVATE -municode -mwindows)
set_source_files_properties(src/launcher/launcher.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/launcher/launcher.manifest)

add_subdirectory(testbed)
add_subdirectory(tests)
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()

add_executable(window-tool tools/window-tool.cpp)
target_link_options(window-tool PRIVATE -municode)
