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

# The release launcher: the same program carrying a zip of the port's sources as RCDATA 2
# (release/VKMR-Launcher.exe). Test builds carry the testbed's stand-in port.
set(VKMR_SOURCES_ZIP "" CACHE FILEPATH
  "zip of the port's sources for the release launcher; empty: the testbed's stand-in port")
set(vkmr_sources_zip ${VKMR_SOURCES_ZIP})
if(NOT vkmr_sources_zip AND VKMR_RELEASE_SOURCES_ZIP)
  set(vkmr_sources_zip ${VKMR_RELEASE_SOURCES_ZIP})
endif()
if(vkmr_sources_zip)
  set(vkmr_sources_rc ${CMAKE_BINARY_DIR}/release/sources.rc)
  file(WRITE ${vkmr_sources_rc}.in
    "// The port's sources, carried by the release launcher.\n"
    "#include \"${CMAKE_SOURCE_DIR}/src/launcher/base/resource.h\"\n"
    "IDR_SOURCES RCDATA \"${vkmr_sources_zip}\"\n")
  configure_file(${vkmr_sources_rc}.in ${vkmr_sources_rc} COPYONLY)
  add_executable(VKMR-Launcher-release WIN32
    src/launcher/main.cpp
    src/launcher/launcher.rc
    ${vkmr_sources_rc})
  set_target_properties(VKMR-Launcher-release PROPERTIES
    OUTPUT_NAME VKMR-Launcher
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/release)
  target_link_libraries(VKMR-Launcher-release PRIVATE launcher_core)
  target_link_options(VKMR-Launcher-release PRIVATE -municode -mwindows)
  set_source_files_properties(${vkmr_sources_rc} PROPERTIES OBJECT_DEPENDS ${vkmr_sources_zip})
  if(TARGET vkmr-release-sources)
    add_dependencies(VKMR-Launcher-release vkmr-release-sources)
  endif()
endif()

add_subdirectory(tests)
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()

add_executable(window-tool tools/window-tool.cpp)
target_link_options(window-tool PRIVATE -municode)
