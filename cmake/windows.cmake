# The Windows build: GoogleTest from Debian's sources, the resource script made from
# resources/resources.txt, and quiro_windows_program() for every .exe.
enable_language(RC)
# GCC 12 warns about std::string::insert(0, ...) where nothing overlaps (GCC PR 105329).
add_compile_options(-Wno-restrict)

if(NOT TARGET GTest::gtest)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest and GTest::gtest_main.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# resources/resources.txt names every file the executable carries. Here they become
# RCDATA entries of a resource script; 101 is also the icon group, the same picture
# as resources/icon.png at 16 to 256 pixels (resources/icon.ico). The page table
# and the engine archive are made as on Linux (resources/embed.cmake). The
# manifest gives the process UTF-8 as its code page, so narrow paths are UTF-8 as
# everywhere else in the host.
include(${CMAKE_SOURCE_DIR}/resources/embed.cmake)
function(quiro_windows_resources table)
  quiro_read_resource_table(${table})
  set(rc "// Generated from resources/resources.txt by cmake/windows.cmake.\n")
  string(APPEND rc "#include <winres.h>\n\n1 RT_MANIFEST \"${CMAKE_SOURCE_DIR}/resources/quiro.manifest\"\n")
  set(files ${CMAKE_SOURCE_DIR}/resources/quiro.manifest)
  foreach(id ${QUIRO_RESOURCE_IDS})
    # Of what the build makes, Windows makes the engine archive; the web process's
    # modules (the other "build:" entries) are Linux's.
    if(NOT QUIRO_RESOURCE_BUILT_${id} STREQUAL "" AND NOT QUIRO_RESOURCE_BUILT_${id} STREQUAL "engine.zip")
      continue()
    endif()
    set(path ${QUIRO_RESOURCE_PATH_${id}})
    list(APPEND files ${path})
    string(APPEND rc "${id} RCDATA \"${path}\"\n")
    if(id EQUAL 101)
      string(REGEX REPLACE "\\.png$" ".ico" icon "${path}")
      list(APPEND files ${icon})
      string(APPEND rc "${id} ICON \"${icon}\"\n")
    endif()
  endforeach()
  # The version the host runs as (QUIRO_HOST_VERSION), as Explorer shows it.
  string(REPLACE "." "," v "${QUIRO_HOST_VERSION}")
  set(v ${v},0)
  string(APPEND rc "
VS_VERSION_INFO VERSIONINFO
FILEVERSION ${v}
PRODUCTVERSION ${v}
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"041204B0\"
    BEGIN
      VALUE \"CompanyName\", \"QUIRO\"
      VALUE \"FileDescription\", \"QUIRO\"
      VALUE \"FileVersion\", \"${QUIRO_HOST_VERSION}\"
      VALUE \"ProductName\", \"QUIRO\"
      VALUE \"ProductVersion\", \"${QUIRO_HOST_VERSION}\"
      VALUE \"OriginalFilename\", \"quiro.exe\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x0412, 1200
  END
END
")
  set(generated ${CMAKE_BINARY_DIR}/generated/quiro.rc)
  quiro_write_if_changed(${generated} "${rc}")
  quiro_write_if_changed(${CMAKE_BINARY_DIR}/generated/page_resources.inc
    "// Generated from resources/resources.txt by cmake/windows.cmake: page name, resource id.\n${QUIRO_RESOURCE_PAGES}")
  set_source_files_properties(${generated} PROPERTIES OBJECT_DEPENDS "${files}")
  add_library(quiro_resources OBJECT ${generated})
  quiro_engine_archive(quiro_resources)
endfunction()

# Resources belong to the module that carries them, so every program (the host and
# each test) links the compiled script itself; a static library would drop it.
function(quiro_windows_program target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:quiro_resources>)
  add_dependencies(${target} quiro_resources)
endfunction()
