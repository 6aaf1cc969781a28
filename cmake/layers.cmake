# The library layers below the programs, each a static library that links
# only what lies below it:
#
#   formats (the file formats: bitmaps, the KIV container, the colour code,
#   field streams, the rules checker, PNG; the screen model and its figures;
#   the fit, the picture controls, the outcomes and their words): pure, no
#   system call of its own
#   <- engine/classic and engine/fidelity (never each other)
#   <- conversion (one fitted picture through the chosen engine into its KIV
#   file, the failure or the figures; the options' words and ranges), which
#   img2kiv and the page both convert through
#   formats <- the cartridge maker (cartridge/: the viewer's bytes and the
#   ROM layout), beside the engines
#   formats <- system (the programs' work with the system: files read once
#   and written whole under a folder's lock, temporaries removed on a signal,
#   option suggestions, file names shown in a message), below the programs
#   and never in the page
#
# The programs' build (CMakeLists.txt) and the page's (web/CMakeLists.txt,
# through emscripten) both include this file, so both build the same
# sources the same way; a new source joins both by being listed here.
# LINPAL7_ROOT is the source root; LINPAL7_CARTRIDGE asks for the cartridge
# maker, whose viewer needs the pasmo assembler; LINPAL7_SYSTEM for the
# system layer, which only the programs' build asks for.
if(NOT LINPAL7_ROOT)
  message(FATAL_ERROR "layers.cmake: set LINPAL7_ROOT to the source root first")
endif()

function(linpal7_layer name)
  list(TRANSFORM ARGN PREPEND ${LINPAL7_ROOT}/)
  add_library(${name} STATIC ${ARGN})
endfunction()

linpal7_layer(linpal7_formats
  formats/bitmap_decoder.cpp
  formats/bitmap_reader.cpp
  formats/bitmap_writer.cpp
  formats/field_stream.cpp
  formats/outcome.cpp
  formats/kiv_container.cpp
  formats/kiv_rules.cpp
  formats/picture_controls.cpp
  formats/picture_fit.cpp
  formats/screen_metrics.cpp
  formats/screen_model.cpp
)
target_include_directories(linpal7_formats PUBLIC ${LINPAL7_ROOT})

# The classic engine: linpal7's line-by-line palette engine.
linpal7_layer(linpal7_classic
  engine/classic/line_state.cpp
  engine/classic/line_census.cpp
  engine/classic/colour_merge.cpp
  engine/classic/opening_palette.cpp
  engine/classic/palette_carry.cpp
  engine/classic/pixel_packing.cpp
  engine/classic/convert_line.cpp
  engine/classic/convert_picture.cpp
)
target_link_libraries(linpal7_classic PUBLIC linpal7_formats)

# The fidelity engine, beside the classic engine and independent of it.
linpal7_layer(linpal7_fidelity
  engine/fidelity/perceptual.cpp
  engine/fidelity/line_cells.cpp
  engine/fidelity/candidates.cpp
  engine/fidelity/opening_choice.cpp
  engine/fidelity/line_choice.cpp
  engine/fidelity/pixel_mapping.cpp
  engine/fidelity/held_colours.cpp
  engine/fidelity/field_refinement.cpp
  engine/fidelity/fidelity_picture.cpp
  engine/fidelity/worker_pool.cpp
)
target_link_libraries(linpal7_fidelity PUBLIC linpal7_formats)
# The same picture gives the same bytes on every machine: no multiply-add
# fused where the source has two roundings.
target_compile_options(linpal7_fidelity PRIVATE -ffp-contract=off)
# The engine's loops are most of a conversion's time: -O3 (its
# vectorising and unrolling) takes about a sixth off its instructions, for
# the same bytes (the engine's sums are in integers, and floating point
# keeps its roundings above). Its sources trip no warning at -O3.
target_compile_options(linpal7_fidelity PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O3>)

# One conversion, above both engines: what img2kiv and the page share.
linpal7_layer(linpal7_conversion
  conversion/conversion_options.cpp
  conversion/picture_conversion.cpp
)
target_link_libraries(linpal7_conversion PUBLIC linpal7_classic linpal7_fidelity)

# The cartridge maker, with the viewer (cmake/viewer.cmake) embedded.
if(LINPAL7_CARTRIDGE)
  include(${LINPAL7_ROOT}/cmake/viewer.cmake)
  add_viewer_image(${LINPAL7_ROOT} VIEWER_CPP)
  linpal7_layer(linpal7_cartridge cartridge/cartridge.cpp)
  target_sources(linpal7_cartridge PRIVATE ${VIEWER_CPP})
  target_link_libraries(linpal7_cartridge PUBLIC linpal7_formats)
endif()

# The programs' system work, above formats and below the programs.
if(LINPAL7_SYSTEM)
  linpal7_layer(linpal7_system
    system/file_input.cpp
    system/file_output.cpp
    system/temporary_files.cpp
    system/option_suggestion.cpp
    system/shown_name.cpp
  )
  target_link_libraries(linpal7_system PUBLIC linpal7_formats)
endif()
