# ts_unity(target): compiles a target's sources (a library's, a test's) as a
# few batches, each one file that includes several of them, so the standard
# and system headers they share are compiled once a batch instead of once a
# source (about half a build's processor time). CMake's own UNITY_BUILD would
# do it, but it includes each source by its absolute path, so a clone
# elsewhere (the README test's) would miss the compiler cache for all of
# them; these files include each source by its path below the source folder.
#
# A source with options, definitions or include folders of its own, or marked
# SKIP_UNITY_BUILD_INCLUSION, is compiled alone as before. Sources of a batch
# share one translation unit: names in their anonymous namespaces must differ,
# and a macro a source defines must be undefined at its end.
option(TS_UNITY_BUILD "compile each library's sources in a few batches" ON)
set(TS_UNITY_BATCH 16 CACHE STRING "most sources in one batch of a library")

function(ts_unity target)
  if(NOT TS_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batched)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    set(own FALSE)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND batched ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # Batches as even as the count allows: on many processors the largest one
  # is the library's build time.
  math(EXPR batches "(${count} + ${TS_UNITY_BATCH} - 1) / ${TS_UNITY_BATCH}")
  set(index 0)
  foreach(batch RANGE 1 ${batches})
    math(EXPR last "(${count} * ${batch}) / ${batches} - 1")
    set(content "// made by cmake/unity.cmake: one batch of ${target}'s sources\n")
    foreach(i RANGE ${index} ${last})
      list(GET batched ${i} source)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
      string(APPEND content "#include \"${path}\"\n")
    endforeach()
    math(EXPR index "${last} + 1")
    # Written only when it changes, so a new configure rebuilds nothing.
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch${batch}.cpp)
    set(old "")
    if(EXISTS ${file})
      file(READ ${file} old)
    endif()
    if(NOT old STREQUAL content)
      file(WRITE ${file} "${content}")
    endif()
    target_sources(${target} PRIVATE ${file})
    # GCC takes an included source for a header and warns where one of its
    # types holds a type of its anonymous namespace; in a batch that is as
    # sound as in the source alone.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
  endforeach()
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()
