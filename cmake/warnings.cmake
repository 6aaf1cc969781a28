# The warning policy of every build of the project's sources: the programs'
# (CMakeLists.txt) and the page's (web/CMakeLists.txt) alike, so a source
# that builds cleanly for one builds cleanly for the other. Warnings become
# errors only when asked (LINPAL7_WERROR, as the test presets and CI ask):
# a newer compiler's new warning then never stops someone's plain build.
option(LINPAL7_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(LINPAL7_WERROR)
  add_compile_options(-Werror)
endif()
