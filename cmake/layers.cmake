# check_layer(FOLDER FORBIDDEN): stops the configuration if a source in
# FOLDER includes a header from a folder matching the FORBIDDEN regex.
function(check_layer folder forbidden)
  file(GLOB_RECURSE sources "${PROJECT_SOURCE_DIR}/${folder}/*.hpp" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" wrong REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden})/")
    if(wrong)
      file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${source}")
      message(FATAL_ERROR "${name} reaches up a layer: ${wrong}")
    endif()
  endforeach()
endfunction()
