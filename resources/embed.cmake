# quiro_embed_resources(<target> <table>): compiles every file the table names
# into <target> as read-only data, with the lookup table the platform's
# LoadResource reads, and writes the interface's page table (the files under
# web/, by name) as generated/page_resources.inc for the page server. The bytes
# are included by the assembler, so large files cost no build time; touching a
# file rebuilds only the generated source.
function(quiro_write_if_changed path text)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

# quiro_read_resource_table(<table>): the table's entries for the generators:
# QUIRO_RESOURCE_IDS in order, QUIRO_RESOURCE_PATH_<id> the file of each,
# QUIRO_RESOURCE_BUILT_<id> the name after "build:" (empty for a source file), and
# QUIRO_RESOURCE_PAGES the lines of the interface's page table.
function(quiro_read_resource_table table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^[0-9]+[ \t]+")
  set(ids "")
  set(pages "")
  foreach(line ${lines})
    string(REGEX MATCH "^([0-9]+)[ \t]+(.+)$" unused "${line}")
    set(id ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" rel)
    set(built "")
    if(rel MATCHES "^build:(.+)$")
      # Made by the build (see quiro_engine_archive); not there at configure time.
      set(built ${CMAKE_MATCH_1})
      set(path ${CMAKE_BINARY_DIR}/resources/${CMAKE_MATCH_1})
    else()
      set(path ${CMAKE_SOURCE_DIR}/${rel})
      if(NOT EXISTS ${path})
        message(FATAL_ERROR "resource ${id}: ${rel} is missing")
      endif()
    endif()
    if(rel MATCHES "^web/(.+)$")
      string(APPEND pages "    {\"${CMAKE_MATCH_1}\", ${id}},\n")
    endif()
    list(APPEND ids ${id})
    set(QUIRO_RESOURCE_PATH_${id} ${path} PARENT_SCOPE)
    set(QUIRO_RESOURCE_BUILT_${id} "${built}" PARENT_SCOPE)
  endforeach()
  set(QUIRO_RESOURCE_IDS ${ids} PARENT_SCOPE)
  set(QUIRO_RESOURCE_PAGES "${pages}" PARENT_SCOPE)
endfunction()

function(quiro_embed_resources target table)
  quiro_read_resource_table(${table})
  set(generated ${CMAKE_BINARY_DIR}/generated/resources.cpp)
  set(pageTable ${CMAKE_BINARY_DIR}/generated/page_resources.inc)
  set(asm "")
  set(entries "")
  set(decls "")
  set(pages "${QUIRO_RESOURCE_PAGES}")
  set(files "")
  foreach(id ${QUIRO_RESOURCE_IDS})
    set(path ${QUIRO_RESOURCE_PATH_${id}})
    list(APPEND files ${path})
    string(REPLACE "\\" "\\\\\\\\" quoted "${path}")
    string(REPLACE "\"" "\\\\\\\"" quoted "${quoted}")
    string(APPEND asm "    \".balign 16\\n\"\n    \"quiro_resource_${id}:\\n\"\n"
                      "    \".incbin \\\"${quoted}\\\"\\n\"\n    \"quiro_resource_${id}_end:\\n\"\n")
    string(APPEND entries "    {${id}, quiro_resource_${id}, quiro_resource_${id}_end},\n")
    string(APPEND decls "extern \"C\" const unsigned char quiro_resource_${id}[], quiro_resource_${id}_end[];\n")
  endforeach()
  set(text "// Generated from resources/resources.txt by resources/embed.cmake.\n#include <cstddef>\n\n")
  string(APPEND text "__asm__(\n    \".pushsection .rodata.quiro_resources,\\\"a\\\"\\n\"\n${asm}    \".popsection\\n\");\n\n")
  string(APPEND text "${decls}\nnamespace quiro::platform {\n\nstruct EmbeddedResource {\n  int id;\n  const unsigned char* begin;\n  const unsigned char* end;\n};\n\n")
  string(APPEND text "extern const EmbeddedResource kEmbeddedResources[];\nextern const size_t kEmbeddedResourceCount;\n")
  string(APPEND text "const EmbeddedResource kEmbeddedResources[] = {\n${entries}};\n")
  string(APPEND text "const size_t kEmbeddedResourceCount = sizeof kEmbeddedResources / sizeof kEmbeddedResources[0];\n\n}  // namespace quiro::platform\n")
  quiro_write_if_changed(${generated} "${text}")
  quiro_write_if_changed(${pageTable}
    "// Generated from resources/resources.txt by resources/embed.cmake: page name, resource id.\n${pages}")
  target_sources(${target} PRIVATE ${generated})
  set_source_files_properties(${generated} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()

# quiro_engine_archive(<target>): makes resources/engine.zip in the build tree
# from engine/quiro (an empty archive while there is none), and
# resources/service.zip from tools/service (the local service, without its test
# key and test helpers), before <target> is built. It runs at every build, since a removed file must count as a change,
# and rewrites the archive only when its bytes change.
function(quiro_engine_archive target)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(archive ${CMAKE_BINARY_DIR}/resources/engine.zip)
  set(service ${CMAKE_BINARY_DIR}/resources/service.zip)
  add_custom_target(quiro_engine_archive
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/engine_archive.py
            ${CMAKE_SOURCE_DIR}/engine/quiro ${archive}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/engine_archive.py
            ${CMAKE_SOURCE_DIR}/tools/service ${service} test-release-key.hex double.py README.md
    BYPRODUCTS ${archive} ${service}
    COMMENT "Packing the highlight engine"
    VERBATIM)
  add_dependencies(${target} quiro_engine_archive)
endfunction()
