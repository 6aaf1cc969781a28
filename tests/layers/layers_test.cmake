# Runs the layer check on the real tree (it must pass), then on small trees
# that each hold one include the layers forbid (each must be refused, naming
# the file), and one that holds only allowed includes (it must pass).
function(run_check root expect_ok what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: refused, but it keeps the layers:\n${err}")
  endif()
  if(NOT expect_ok)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${what}: accepted, but it crosses a layer")
    endif()
    if(NOT err MATCHES "includes")
      message(FATAL_ERROR "${what}: refused without naming the include:\n${err}")
    endif()
  endif()
endfunction()

run_check(${ROOT} TRUE "the project's own tree")

# file|include line|accepted?
set(cases
  "formats/a.cpp|#include \"engine/classic/line_state.hpp\"|FALSE"
  "formats/a.cpp|#include <tools/img2kiv/batch.hpp>|FALSE"
  "engine/fidelity/a.cpp|#include \"engine/classic/line_state.hpp\"|FALSE"
  "engine/classic/a.hpp|  #  include <engine/fidelity/line_cells.hpp>|FALSE"
  "engine/classic/a.cpp|#include \"tools/linpal7/failure.hpp\"|FALSE"
  "tools/kiv2bmp/a.cpp|#include \"tools/img2kiv/picture_source.hpp\"|FALSE"
  "tools/img2kiv/a.cpp|#include <tools/kiv2rom/main.hpp>|FALSE"
  "cartridge/a.cpp|#include \"engine/classic/line_state.hpp\"|FALSE"
  "cartridge/a.cpp|#include <tools/kiv2rom/main.hpp>|FALSE"
  "formats/a.cpp|#include \"cartridge/cartridge.hpp\"|FALSE"
  "engine/classic/a.cpp|#include <cartridge/cartridge.hpp>|FALSE"
  "engine/fidelity/a.cpp|#include \"formats/colour_code.hpp\"|TRUE"
  "tools/img2kiv/a.cpp|#include <engine/classic/convert_picture.hpp>|TRUE"
  "tools/kiv2rom/a.cpp|#include \"cartridge/cartridge.hpp\"|TRUE"
  "cartridge/a.cpp|#include \"formats/kiv_container.hpp\"|TRUE"
  "web/wasm/a.cpp|#include \"tools/img2kiv/picture_source.hpp\"|FALSE"
  "web/wasm/a.cpp|#include <tools/kiv2rom/main.hpp>|FALSE"
  "web/wasm/a.cpp|#include \"tools/kiv2rom/cartridge.hpp\"|FALSE"
  "web/wasm/a.cpp|#include \"cartridge/cartridge.hpp\"|TRUE"
  "web/wasm/a.cpp|#include <engine/fidelity/fidelity_picture.hpp>|TRUE"
  "bench/a.cpp|#include \"tools/img2kiv/picture_source.hpp\"|FALSE"
  "bench/a.cpp|#include \"engine/fidelity/fidelity_picture.hpp\"|TRUE"
  "fuzz/a.cpp|#include <tools/linpal7/failure.hpp>|FALSE"
  "fuzz/a.cpp|#include \"formats/bitmap_reader.hpp\"|TRUE"
  "formats/a.cpp|#include \"conversion/picture_conversion.hpp\"|FALSE"
  "engine/classic/a.cpp|#include <conversion/conversion_options.hpp>|FALSE"
  "engine/fidelity/a.cpp|#include \"conversion/picture_conversion.hpp\"|FALSE"
  "cartridge/a.cpp|#include \"conversion/picture_conversion.hpp\"|FALSE"
  "conversion/a.cpp|#include \"tools/img2kiv/options.hpp\"|FALSE"
  "conversion/a.cpp|#include <cartridge/cartridge.hpp>|FALSE"
  "conversion/a.cpp|#include \"engine/classic/convert_picture.hpp\"|TRUE"
  "conversion/a.cpp|#include <engine/fidelity/fidelity_picture.hpp>|TRUE"
  "tools/img2kiv/a.cpp|#include \"conversion/picture_conversion.hpp\"|TRUE"
  "web/wasm/a.cpp|#include <conversion/picture_conversion.hpp>|TRUE"
  "tests/formats/a_test.cpp|#include \"conversion/conversion_options.hpp\"|FALSE"
  "tests/conversion/a_test.cpp|#include \"tools/img2kiv/options.hpp\"|FALSE"
  "tests/conversion/a_test.cpp|#include \"conversion/picture_conversion.hpp\"|TRUE"
  "tests/formats/a_test.cpp|#include \"engine/classic/line_state.hpp\"|FALSE"
  "tests/formats/a_test.cpp|#include \"support/bitmap_builder.hpp\"|TRUE"
  "tests/engine/fidelity/a_test.cpp|#include \"tools/img2kiv/picture_source.hpp\"|FALSE"
  "tests/engine/fidelity/a_test.cpp|#include \"engine/classic/convert_picture.hpp\"|TRUE"
  "tests/tools/kiv2bmp/a_test.cpp|#include \"tools/img2kiv/options.hpp\"|FALSE"
  "tests/e2e/a_test.cpp|#include \"tools/img2kiv/options.hpp\"|TRUE"
  "formats/a.cpp|#include \"../engine/classic/line_state.hpp\"|FALSE"
  "tools/img2kiv/a.cpp|#include \"../kiv2rom/cartridge.hpp\"|FALSE"
  "tests/support/a.cpp|#include <formats/../tools/img2kiv/batch.hpp>|FALSE"
  "formats/a.cpp|#include \"system/file_output.hpp\"|FALSE"
  "engine/classic/a.cpp|#include <system/temporary_files.hpp>|FALSE"
  "engine/fidelity/a.cpp|#include \"system/file_input.hpp\"|FALSE"
  "conversion/a.cpp|#include \"system/file_output.hpp\"|FALSE"
  "cartridge/a.cpp|#include <system/file_input.hpp>|FALSE"
  "web/wasm/a.cpp|#include \"system/file_output.hpp\"|FALSE"
  "system/a.cpp|#include \"engine/classic/convert_picture.hpp\"|FALSE"
  "system/a.cpp|#include <conversion/picture_conversion.hpp>|FALSE"
  "system/a.cpp|#include \"tools/img2kiv/options.hpp\"|FALSE"
  "system/a.cpp|#include \"formats/outcome.hpp\"|TRUE"
  "tools/kiv2rom/a.cpp|#include <system/file_output.hpp>|TRUE"
  "bench/a.cpp|#include \"system/file_output.hpp\"|TRUE"
  "tests/formats/a_test.cpp|#include \"system/file_input.hpp\"|FALSE"
  "tests/engine/classic/a_test.cpp|#include \"system/file_output.hpp\"|FALSE"
  "tests/system/a_test.cpp|#include \"engine/classic/convert_picture.hpp\"|FALSE"
  "tests/system/a_test.cpp|#include \"system/file_output.hpp\"|TRUE"
  "tests/e2e/a_test.cpp|#include <system/shown_name.hpp>|TRUE"
)
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 ok)
  math(EXPR n "${n} + 1")
  set(tree ${WORK}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "${line}\nint x;\n")
  run_check(${tree} ${ok} "${file} with '${line}'")
endforeach()
