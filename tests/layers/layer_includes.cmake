# cmake -DROOT=<folder> -P layer_includes.cmake
# The stack from the bottom: core, platform, sound, shell. Each #include in
# ROOT's four folders must point at its own folder or one below ("core/url.h",
# "../core/url.h" alike), and core, the pure code, includes nothing but the
# standard library and nlohmann-json: no SDL, libcurl, FLAC or system headers.
# Prints every include that breaks this, "file:line: reason", and fails if any.
if(NOT ROOT)
  message(FATAL_ERROR "layer_includes: ROOT not given (cmake -DROOT=<source folder> -P ...)")
endif()
set(layers core platform sound shell)

set(breaks "")
foreach(folder IN LISTS layers)
  list(FIND layers ${folder} rank)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*)
  list(SORT sources)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(h|hpp|cpp|cc|in)$")
      continue()
    endif()
    file(STRINGS ${ROOT}/${source} lines)
    get_filename_component(source_dir ${ROOT}/${source} DIRECTORY)
    set(line_number 0)
    foreach(line IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(bracket "${CMAKE_MATCH_1}")
      set(header "${CMAKE_MATCH_2}")
      # Where the header lies: beside the file or a folder up, written as a path
      # from there, or a path from the source root.
      set(target_layer "")
      if(header MATCHES "^\\.")
        get_filename_component(resolved ${header} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH resolved ${ROOT} ${resolved})
        string(REGEX MATCH "^[^/]+" target_layer "${resolved}")
      elseif(header MATCHES "^([^/]+)/")
        set(target_layer "${CMAKE_MATCH_1}")
      endif()
      list(FIND layers "${target_layer}" target_rank)
      if(target_rank GREATER rank)
        list(APPEND breaks "${source}:${line_number}: ${folder}/ includes ${header}, from ${target_layer}/ above it")
      elseif(folder STREQUAL "core" AND bracket STREQUAL "<" AND NOT header MATCHES "^[a-z_]+$|^nlohmann/")
        list(APPEND breaks "${source}:${line_number}: core/ is pure code, yet includes <${header}>")
      endif()
    endforeach()
  endforeach()
endforeach()

if(breaks)
  list(LENGTH breaks count)
  list(JOIN breaks "\n" text)
  message("${text}")
  message(FATAL_ERROR "layer_includes: ${count} include(s) against the stack shell -> sound -> platform -> core; "
    "move the code to the folder whose headers it needs, or pass what it needs in from above")
endif()
message(STATUS "layer_includes: every include of ${ROOT}'s core/ platform/ sound/ shell/ points down")
