# Holds the sources to the project's layers:
#
#   formats/            includes only formats/
#   engine/classic/     formats/ and itself
#   engine/fidelity/    formats/ and itself (the two engines never meet)
#   cartridge/          formats/ and itself (the cartridge maker: the viewer's
#                       bytes and the ROM layout)
#   tools/<program>/    formats/, engine/, cartridge/ and its own folder, never
#                       another program's
#   web/                formats/, engine/, cartridge/ and itself
#
# Both spellings of an include count: "formats/x.hpp" and <formats/x.hpp>.
# Run as a script: cmake -DROOT=<source folder> -P check_layers.cmake.
# Every build runs it, and a test runs it on a tree with a forbidden include.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake: pass -DROOT=<source folder>")
endif()

# The project's own top-level folders that an include can name.
set(project_folders "formats|engine|cartridge|tools|msx|web")

function(allowed_prefixes folder out)
  if(folder MATCHES "^formats/")
    set(allowed "formats/")
  elseif(folder MATCHES "^engine/([a-z0-9_]+)/")
    set(allowed "formats/;engine/${CMAKE_MATCH_1}/")
  elseif(folder MATCHES "^cartridge/")
    set(allowed "formats/;cartridge/")
  elseif(folder MATCHES "^tools/([a-z0-9_]+)/")
    set(allowed "formats/;engine/classic/;engine/fidelity/;cartridge/;tools/${CMAKE_MATCH_1}/")
  elseif(folder MATCHES "^web/")
    # The page makes cartridges as kiv2rom does, with the same library.
    set(allowed "formats/;engine/classic/;engine/fidelity/;cartridge/;web/")
  else()
    set(allowed "")
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/formats/*.hpp" "${ROOT}/formats/*.cpp"
  "${ROOT}/engine/*.hpp" "${ROOT}/engine/*.cpp"
  "${ROOT}/cartridge/*.hpp" "${ROOT}/cartridge/*.cpp"
  "${ROOT}/tools/*.hpp" "${ROOT}/tools/*.cpp"
  "${ROOT}/web/*.hpp" "${ROOT}/web/*.cpp")
list(FILTER sources EXCLUDE REGEX "/node_modules/")
set(breaches "")
foreach(source IN LISTS sources)
  allowed_prefixes("${source}" allowed)
  file(STRINGS "${ROOT}/${source}" includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${project_folders})/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    set(ok FALSE)
    foreach(prefix IN LISTS allowed)
      string(FIND "${target}" "${prefix}" at)
      if(at EQUAL 0)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      string(APPEND breaches "  ${source} includes ${target}\n")
    endif()
  endforeach()
endforeach()
if(breaches)
  message(FATAL_ERROR "Includes that cross the layers:\n${breaches}")
endif()
