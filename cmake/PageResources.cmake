# Builds the page (ui/, Vite) into the build tree and compiles its files into a C++ source
# that the Linux shell serves from its own URI scheme. The page is rebuilt only when its
# inputs change; without ui/ a placeholder page that boots like the real one is embedded.
#
# Sets TQ_PAGE_RESOURCES_CPP to the generated source.

set(TQ_UI_DIR "${PROJECT_SOURCE_DIR}/ui" CACHE PATH "The page's source directory (Vite project)")

set(_page_out "${CMAKE_BINARY_DIR}/page")
set(TQ_PAGE_RESOURCES_CPP "${_page_out}/page_resources.cpp")
set(_page_script "${PROJECT_SOURCE_DIR}/cmake/build_page.cmake")

# Watching for package.json also notices ui/ appearing later (a merge), which re-runs the
# configuration and switches from the placeholder to the real page.
file(GLOB _ui_manifest CONFIGURE_DEPENDS "${TQ_UI_DIR}/package.json")
set(_page_inputs "${_page_script}")
if(_ui_manifest)
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS
       "${TQ_UI_DIR}/src/*" "${TQ_UI_DIR}/public/*")
  foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS "${TQ_UI_DIR}/${f}")
      list(APPEND _ui_sources "${TQ_UI_DIR}/${f}")
    endif()
  endforeach()
  list(APPEND _page_inputs ${_ui_sources})
  set(_page_comment "Building the page (npm run build) and embedding it")
else()
  file(GLOB _placeholder_files "${PROJECT_SOURCE_DIR}/cmake/page-placeholder/*")
  list(APPEND _page_inputs ${_placeholder_files})
  set(_page_comment "Embedding the placeholder page (no ui/ in this tree)")
endif()

add_custom_command(
  OUTPUT "${TQ_PAGE_RESOURCES_CPP}"
  COMMAND ${CMAKE_COMMAND}
          -DUI_DIR=${TQ_UI_DIR}
          -DPLACEHOLDER_DIR=${PROJECT_SOURCE_DIR}/cmake/page-placeholder
          -DOUT_DIR=${_page_out}
          -DOUT_CPP=${TQ_PAGE_RESOURCES_CPP}
          -P "${_page_script}"
  DEPENDS ${_page_inputs}
  COMMENT "${_page_comment}"
  VERBATIM)
