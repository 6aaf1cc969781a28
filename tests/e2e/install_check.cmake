# Installs the build into a fresh prefix and checks what lands there: each
# program in bin/, runnable, and its man page in share/man/man1.
#   cmake -DBUILD=... -DPREFIX=... -DPROGRAMS="a;b" -DVERSION=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --version
                  OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version gave ${status}: ${version}")
  endif()
  set(page "${PREFIX}/share/man/man1/${program}.1")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "no man page ${page}")
  endif()
  file(READ "${page}" text)
  string(TOUPPER "${program}" upper)
  if(NOT text MATCHES "\\.TH ${upper} \"?1")
    message(FATAL_ERROR "${page} is not the man page of ${program}")
  endif()
  # A page a user can work from, in the sections a man page has.
  foreach(section "NAME" "SYNOPSIS" "DESCRIPTION" "OPTIONS" "\"EXIT STATUS\"" "EXAMPLES"
          "\"SEE ALSO\"")
    if(NOT text MATCHES "\n\\.SH ${section}\n")
      message(FATAL_ERROR "${page} has no section ${section}")
    endif()
  endforeach()
  foreach(part "version" "help")
    if(NOT text MATCHES "${part}")
      message(FATAL_ERROR "${page} does not tell the ${part}")
    endif()
  endforeach()
endforeach()
# img2kiv reads pictures other than bitmaps through its libvips module,
# installed apart from the program: the installed program finds it (a
# damaged PNG gets the decoder's own reason, not "cannot find").
list(FIND PROGRAMS img2kiv img2kiv_at)
if(NOT img2kiv_at EQUAL -1)
  execute_process(COMMAND "${PREFIX}/bin/img2kiv" -q -o "${PREFIX}/sample.KIV" "${PNG_SAMPLE}"
                  ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 1 OR NOT errors MATCHES "not enough data")
    message(FATAL_ERROR "installed img2kiv on ${PNG_SAMPLE} gave ${status}: ${errors}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
