# The layer table (cmake/layers.txt) for CMake: skyrelay_layer() makes a layer's library from
# its sources; skyrelay_link_layers(), called once every library exists, links each layer's
# library to the libraries of the layers it may use and gives all of them the same include root,
# warnings and threads. scripts/check-layers reads the same table for the includes.

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt _skyrelay_rows)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
set(SKYRELAY_LAYERS "")  # the rows with a library
set(_skyrelay_names "")  # every row so far
foreach(_row IN LISTS _skyrelay_rows)
  string(STRIP "${_row}" _row)
  if(_row STREQUAL "" OR _row MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" _row "${_row}")
  list(LENGTH _row _n)
  if(_n LESS 4)
    message(FATAL_ERROR "cmake/layers.txt: a row needs a layer, a folder, a library and uses: ${_row}")
  endif()
  list(GET _row 0 _name)
  list(GET _row 2 _library)
  list(SUBLIST _row 3 -1 _uses)
  set(_libraries "")
  foreach(_use IN LISTS _uses)
    if(_use STREQUAL "-")
      continue()
    elseif(_use STREQUAL "*")
      foreach(_layer IN LISTS SKYRELAY_LAYERS)
        list(APPEND _libraries ${SKYRELAY_LAYER_${_layer}_LIBRARY})
      endforeach()
    elseif(NOT _use IN_LIST _skyrelay_names)
      message(FATAL_ERROR "cmake/layers.txt: ${_name} uses ${_use}, which is not a layer above it")
    elseif(DEFINED SKYRELAY_LAYER_${_use}_LIBRARY)
      list(APPEND _libraries ${SKYRELAY_LAYER_${_use}_LIBRARY})
    endif()
  endforeach()
  list(APPEND _skyrelay_names ${_name})
  if(NOT _library STREQUAL "-")
    list(APPEND SKYRELAY_LAYERS ${_name})
    set(SKYRELAY_LAYER_${_name}_LIBRARY ${_library})
    set(SKYRELAY_LAYER_${_name}_USES ${_libraries})
  endif()
endforeach()

# Makes the library of the layer `name` (a row of cmake/layers.txt) from SOURCES.
function(skyrelay_layer name)
  cmake_parse_arguments(L "" "" "SOURCES" ${ARGN})
  if(NOT DEFINED SKYRELAY_LAYER_${name}_LIBRARY)
    message(FATAL_ERROR "skyrelay_layer: ${name} is not a layer with a library in cmake/layers.txt")
  endif()
  add_library(${SKYRELAY_LAYER_${name}_LIBRARY} STATIC ${L_SOURCES})
endfunction()

# Links every layer's library as the table says. Each library sees the source root, so an include
# that runs upward compiles; scripts/check-layers rejects it, and the link fails for any symbol
# used against the order.
function(skyrelay_link_layers)
  foreach(name IN LISTS SKYRELAY_LAYERS)
    set(library ${SKYRELAY_LAYER_${name}_LIBRARY})
    if(NOT TARGET ${library})
      message(FATAL_ERROR "cmake/layers.txt names ${library} for ${name}, but no such library is built")
    endif()
    target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${library} PRIVATE ${SKYRELAY_WARNINGS})
    target_link_libraries(${library} PUBLIC skyrelay_version Threads::Threads
                          ${SKYRELAY_LAYER_${name}_USES})
  endforeach()
endfunction()
