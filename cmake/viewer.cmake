# add_viewer_image(SOURCE_ROOT OUT_CPP): the MSX viewer, assembled from
# msx/viewer.asm with pasmo (a plain, exact Z80 assembler whose output is the
# bytes it is given, no linker), then embedded as a byte array in a C++ source
# whose path goes to OUT_CPP. The programs' build and the web page's share it,
# so both cartridges hold the same viewer bytes.
function(add_viewer_image source_root out_cpp)
  find_program(PASMO pasmo REQUIRED)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/msx/viewer.bin)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/msx/viewer_image.cpp)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/msx
    COMMAND ${PASMO} ${source_root}/msx/viewer.asm ${bin}
    DEPENDS ${source_root}/msx/viewer.asm
    VERBATIM)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${cpp} -DNAME=kiv_viewer
            -P ${source_root}/cmake/embed.cmake
    DEPENDS ${bin} ${source_root}/cmake/embed.cmake
    VERBATIM)
  set(${out_cpp} ${cpp} PARENT_SCOPE)
endfunction()
