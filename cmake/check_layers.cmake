# Holds the sources to the project's layers:
#
#   formats/            includes only formats/
#   engine/classic/     formats/ and itself
#   engine/fidelity/    formats/ and itself (the two engines never meet)
#   conversion/         formats/, engine/ and itself (one picture through
#                       either engine: what img2kiv and the page share)
#   cartridge/          formats/ and itself (the cartridge maker: the viewer's
#                       bytes and the ROM layout)
#   system/             formats/ and itself (the programs' work with the
#                       system: files, locks, signals, option suggestions)
#   tools/<program>/    formats/, engine/, conversion/, cartridge/, system/
#                       and its own folder, never another program's
#   web/                formats/, engine/, conversion/, cartridge/ and itself,
#                       never system/: the page does no system work
#   bench/, fuzz/       formats/, engine/, conversion/, cartridge/, system/
#                       and their own folder: beside the programs, never
#                       inside one
#
# and the tests, which mirror the sources (tests/ is their include folder,
# so "support/x.hpp" is tests/support/x.hpp):
#
#   tests/formats/            formats/ and support/
#   tests/system/             formats/, system/ and support/
#   tests/engine/<engine>/    formats/, engine/ (an engine's tests may judge
#                             it beside the other) and support/
#   tests/cartridge/          formats/, cartridge/ and support/
#   tests/conversion/         formats/, engine/, conversion/ and support/
#   tests/tools/<program>/    formats/, engine/, conversion/, cartridge/,
#                             system/, that program's folder and support/
#   tests/support/            formats/, engine/, conversion/, cartridge/,
#                             system/ and support/
#   tests/e2e/, tests/msx/,   the whole project: they test the programs
#   tests/web/                together
#
# Both spellings of an include count: "formats/x.hpp" and <formats/x.hpp>.
# An include that climbs out of its folder ("../x.hpp", "a/../b.hpp") is
# refused wherever it is: it would reach past these rules.
# Run as a script: cmake -DROOT=<source folder> -P check_layers.cmake.
# Every build runs it, and a test runs it on a tree with a forbidden include.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake: pass -DROOT=<source folder>")
endif()

# The folders an include can name: the project's own top-level ones, and
# the tests' support/.
set(project_folders "formats|engine|conversion|cartridge|system|tools|msx|web|bench|fuzz|support")
# The layers the page compiles, and those below the programs.
set(any_layer "formats/;engine/;conversion/;cartridge/")
set(program_layers "${any_layer};system/")

function(allowed_prefixes folder out)
  if(folder MATCHES "^formats/")
    set(allowed "formats/")
  elseif(folder MATCHES "^engine/([a-z0-9_]+)/")
    set(allowed "formats/;engine/${CMAKE_MATCH_1}/")
  elseif(folder MATCHES "^conversion/")
    set(allowed "formats/;engine/;conversion/")
  elseif(folder MATCHES "^cartridge/")
    set(allowed "formats/;cartridge/")
  elseif(folder MATCHES "^system/")
    set(allowed "formats/;system/")
  elseif(folder MATCHES "^tools/([a-z0-9_]+)/")
    set(allowed "${program_layers};tools/${CMAKE_MATCH_1}/")
  elseif(folder MATCHES "^web/")
    # The page makes cartridges as kiv2rom does, with the same library.
    set(allowed "${any_layer};web/")
  elseif(folder MATCHES "^(bench|fuzz)/")
    set(allowed "${program_layers};${CMAKE_MATCH_1}/")
  elseif(folder MATCHES "^tests/formats/")
    set(allowed "formats/;support/")
  elseif(folder MATCHES "^tests/system/")
    set(allowed "formats/;system/;support/")
  elseif(folder MATCHES "^tests/cartridge/")
    set(allowed "formats/;cartridge/;support/")
  elseif(folder MATCHES "^tests/conversion/")
    set(allowed "formats/;engine/;conversion/;support/")
  elseif(folder MATCHES "^tests/engine/")
    set(allowed "${any_layer};support/")
  elseif(folder MATCHES "^tests/support/")
    set(allowed "${program_layers};support/")
  elseif(folder MATCHES "^tests/tools/([a-z0-9_]+)/")
    set(allowed "${program_layers};tools/${CMAKE_MATCH_1}/;support/")
  elseif(folder MATCHES "^tests/(e2e|msx|web)/")
    set(allowed "${program_layers};tools/;support/")
  else()
    set(allowed "")
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

set(globs "")
foreach(folder formats engine conversion cartridge system tools web bench fuzz tests)
  list(APPEND globs "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
endforeach()
file(GLOB_RECURSE sources RELATIVE "${ROOT}" ${globs})
list(FILTER sources EXCLUDE REGEX "/node_modules/")
set(breaches "")
foreach(source IN LISTS sources)
  allowed_prefixes("${source}" allowed)
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    if(target MATCHES "(^|/)\\.\\.(/|$)")
      string(APPEND breaches "  ${source} includes ${target}, which climbs out of its folder\n")
      continue()
    endif()
    if(NOT target MATCHES "^(${project_folders})/")
      continue()
    endif()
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
