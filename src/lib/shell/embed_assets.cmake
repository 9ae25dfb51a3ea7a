# Builds the front end (npm run build in ui/, output ui/dist) and compiles ui/dist and the app icons into
# one GResource bundle as C source.
# Inputs: UI_DIR, ICONS_DIR, OUTPUT (the .c file), NPM, GLIB_COMPILE_RESOURCES.

if(NOT EXISTS "${UI_DIR}/package.json")
  message(FATAL_ERROR "The front end is missing: ${UI_DIR}/package.json not found")
endif()
if(NOT EXISTS "${UI_DIR}/node_modules")
  message(FATAL_ERROR "The front end's packages are not installed (${UI_DIR}/node_modules is missing): run `make deps` first")
endif()

execute_process(
  COMMAND "${NPM}" run build
  WORKING_DIRECTORY "${UI_DIR}"
  RESULT_VARIABLE build_status)
if(NOT build_status EQUAL 0)
  message(FATAL_ERROR "The front end's build (npm run build in ${UI_DIR}) failed: ${build_status}")
endif()
if(NOT EXISTS "${UI_DIR}/dist/index.html")
  message(FATAL_ERROR "The front end's build left no ${UI_DIR}/dist/index.html")
endif()

function(xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/io/kestrune/app\">\n")
file(GLOB_RECURSE ui_files RELATIVE "${UI_DIR}/dist" "${UI_DIR}/dist/*")
list(SORT ui_files)
foreach(name IN LISTS ui_files)
  xml_escape("ui/${name}" alias)
  xml_escape("${UI_DIR}/dist/${name}" file)
  string(APPEND xml "    <file alias=\"${alias}\">${file}</file>\n")
endforeach()
file(GLOB icon_files RELATIVE "${ICONS_DIR}" "${ICONS_DIR}/*.png")
list(SORT icon_files)
foreach(name IN LISTS icon_files)
  xml_escape("icons/${name}" alias)
  xml_escape("${ICONS_DIR}/${name}" file)
  string(APPEND xml "    <file alias=\"${alias}\">${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(xml_path "${out_dir}/kestrune_assets.gresource.xml")
file(WRITE "${xml_path}" "${xml}")
execute_process(
  COMMAND "${GLIB_COMPILE_RESOURCES}" --generate-source --manual-register --c-name kestrune_assets
    "--target=${OUTPUT}.tmp" "${xml_path}"
  RESULT_VARIABLE compile_status)
if(NOT compile_status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed: ${compile_status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
