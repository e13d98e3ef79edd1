# Precompiled headers: the libraries' and the test programs' (whose flags differ: -Og) are each
# parsed once, in a target of their own, and every target of the kind reuses them. The compiler
# checks that a reusing target's flags and macros suit the parsed copy (-Winvalid-pch, an error
# under -Werror), so a target that does not suit fails its build instead of parsing again: the
# copy is made with no macro that some target lacks (Qt Concurrent's headers, not its *_LIB).
# Qt's test library names each program's source and build folder in a macro; as they differ
# between folders, no test program could share the parsed copy. No test reads them.
set(melvaron_test_folder_macros -UQT_TESTCASE_SOURCEDIR -UQT_TESTCASE_BUILDDIR)
# A test's own code is mostly checks and waits: compiled for debugging (-Og), a window test
# builds in 70 % of the time -O1 takes, and the code under test keeps its optimisation. The
# audio tests that render whole songs are optimised as the engine is.
set(melvaron_test_options $<$<CONFIG:RelWithDebInfo>:-Og>)
set(melvaron_optimized_test_options -O2)

function(melvaron_add_precompiled_headers kind header)
  add_library(melvaron_pch_${kind} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/Precompiled.cpp)
  target_link_libraries(melvaron_pch_${kind} PRIVATE Qt6::Core QCoro6::Core melvaron_warnings ${ARGN})
  target_include_directories(melvaron_pch_${kind} PRIVATE $<TARGET_PROPERTY:Qt6::Concurrent,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(melvaron_pch_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
endfunction()
melvaron_add_precompiled_headers(library Common.h)
foreach(kind test optimized_test)
  melvaron_add_precompiled_headers(${kind} Test.h Qt6::Test)
  target_compile_options(melvaron_pch_${kind} PRIVATE ${melvaron_test_folder_macros} ${melvaron_${kind}_options})
endforeach()

# melvaron_precompile(TARGET library|test|optimized_test): TARGET's sources start from that
# kind's headers.
function(melvaron_precompile target kind)
  target_precompile_headers(${target} REUSE_FROM melvaron_pch_${kind})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  # Loading the parsed copy costs a second of CPU per source. The file that gathers a target's
  # header mocs is empty where moc finds no header to scan (most test programs and many
  # libraries), and it then compiles without the copy. Decided once the folder has added all
  # of the target's sources.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL melvaron_skip_precompiling_empty_mocs [[${target}]])")
endfunction()

# melvaron_skip_precompiling_empty_mocs(TARGET): when moc finds nothing to scan for TARGET (it
# scans the target's headers and each source's sibling header), its gathering file goes without.
function(melvaron_skip_precompiling_empty_mocs target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    if(source MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
    if(header MATCHES "\\.h$" AND EXISTS ${header})
      file(STRINGS ${header} found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(found)
        return()
      endif()
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# melvaron_add_module(NAME [LIBS ...] [EXCLUDE_DIRS ...] [WITHOUT_QT])
# A module is a static library whose sources are every .cpp/.h under its folder
# (listed by glob so that parallel work on one module never fights over a list),
# except the subfolders named in EXCLUDE_DIRS, which are modules of their own.
# Headers are included by their path from the repository root: "Core/Entity/V3Project.h".
# A module WITHOUT_QT gets no precompiled headers, which are Qt's.
function(melvaron_add_module name)
  cmake_parse_arguments(ARG "WITHOUT_QT" "" "LIBS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(dir ${ARG_EXCLUDE_DIRS})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE melvaron_warnings)
  if(NOT ARG_WITHOUT_QT)
    melvaron_precompile(${name} library)
  endif()
endfunction()

# melvaron_add_tests([OPTIMIZED] LIBS ... [SPLIT tst_Name ...] [SPLIT_ROWS tst_Name ...])
# Every tst_*.cpp in the calling folder becomes one QtTest executable and one CTest test. A test
# named in SPLIT becomes one CTest test per test function instead (<folder>.<test>.<function>),
# one named in SPLIT_ROWS one per data row of each function (<folder>.<test>.<function>:<row>),
# listed by the program when ctest starts: the long window tests then run side by side and none
# holds the suite up alone. Split rows suit functions whose every row starts from nothing.
function(melvaron_add_tests)
  cmake_parse_arguments(ARG "OPTIMIZED" "" "LIBS;SPLIT;SPLIT_ROWS" ${ARGN})
  set(kind test)
  if(ARG_OPTIMIZED)
    set(kind optimized_test)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${folder}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test melvaron_warnings)
    target_compile_options(${target} PRIVATE ${melvaron_${kind}_options} ${melvaron_test_folder_macros})
    melvaron_precompile(${target} ${kind})
    # Engines on the default output play silently through the null device (build machines have
    # no sound server; the live output has tests of its own, which clear this).
    set(environment "QT_QPA_PLATFORM=offscreen;MELVARON_AUDIO_DEVICE=null;MELVARON_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    set(timeout 300)
    if(MELVARON_SANITIZE)
      list(APPEND environment ${MELVARON_SANITIZER_ENVIRONMENT})
      set(timeout ${MELVARON_SANITIZER_TEST_TIMEOUT})
    endif()
    set(cache_root ${CMAKE_BINARY_DIR}/test-cache)
    set(runner ${PROJECT_SOURCE_DIR}/cmake/run-test-entry.sh)
    if(test_name IN_LIST ARG_SPLIT OR test_name IN_LIST ARG_SPLIT_ROWS)
      set(rows OFF)
      if(test_name IN_LIST ARG_SPLIT_ROWS)
        set(rows ON)
      endif()
      set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
      file(GENERATE OUTPUT ${include_file} CONTENT "set(exe [==[$<TARGET_FILE:${target}>]==])
set(prefix [==[${folder}.${test_name}]==])
set(rows ${rows})
set(environment [==[${environment}]==])
set(timeout ${timeout})
set(cache_root [==[${cache_root}]==])
set(runner [==[${runner}]==])
set(listing [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/MelvaronTestEntries.cmake]==])
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    else()
      add_test(NAME ${folder}.${test_name} COMMAND ${runner} ${cache_root}/${folder}.${test_name}
                                                     $<TARGET_FILE:${target}>)
      set_tests_properties(${folder}.${test_name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${timeout})
    endif()
  endforeach()
endfunction()

# melvaron_use_window_test_support(TARGET)
# A window test (tests/support/WindowTestSupport.h) starts the development service and
# a second start of the program for the sign-in callback.
function(melvaron_use_window_test_support target)
  target_compile_definitions(${target} PRIVATE DEVSERVICE_COMMAND="$<TARGET_FILE:devservice>"
                             MELVARON_COMMAND="$<TARGET_FILE:melvaron>")
  add_dependencies(${target} devservice melvaron)
endfunction()

# melvaron_keep_tests_below_ui(EXCEPT <tst_Name>...)
# The test programs of this folder, but those named, link neither the UI kit nor Qt Quick:
# model tests stay below the UI kit, as the models do.
function(melvaron_keep_tests_below_ui)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(model_tests)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    if(NOT test_name IN_LIST ARG_EXCEPT)
      list(APPEND model_tests ${folder}_${test_name})
    endif()
  endforeach()
  melvaron_forbid_links(TARGETS ${model_tests} FORBIDDEN CoreUI Qt6::Quick)
endfunction()

# melvaron_forbid_links(TARGETS <target>... FORBIDDEN <target>...)
# Stops the configuration when one of TARGETS links one of FORBIDDEN, directly or through the
# libraries it links (imported ones too): the model libraries stay below the UI kit.
function(melvaron_forbid_links)
  cmake_parse_arguments(ARG "" "" "TARGETS;FORBIDDEN" ${ARGN})
  foreach(start ${ARG_TARGETS})
    # Breadth first; `via_<target>` is how `start` reaches it, for the message.
    set(queue ${start})
    set(seen)
    set(keys)
    string(MAKE_C_IDENTIFIER "via_${start}" key)
    set(${key} ${start})
    list(APPEND keys ${key})
    while(queue)
      list(POP_FRONT queue current)
      if(current IN_LIST seen OR NOT TARGET ${current})
        continue()
      endif()
      list(APPEND seen ${current})
      string(MAKE_C_IDENTIFIER "via_${current}" current_key)
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        set(linked ${aliased})
      else()
        get_target_property(linked ${current} INTERFACE_LINK_LIBRARIES)
        get_target_property(type ${current} TYPE)
        get_target_property(imported ${current} IMPORTED)
        if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(own ${current} LINK_LIBRARIES)
          list(APPEND linked ${own})
        endif()
      endif()
      foreach(entry ${linked})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" entry "${entry}")
        if(entry MATCHES "^\\$<" OR entry MATCHES "-NOTFOUND$" OR NOT TARGET ${entry})
          continue()
        endif()
        foreach(forbidden ${ARG_FORBIDDEN})
          if(entry STREQUAL forbidden)
            message(FATAL_ERROR "${start} must not link ${forbidden}: ${${current_key}} -> ${entry}")
          endif()
        endforeach()
        string(MAKE_C_IDENTIFIER "via_${entry}" entry_key)
        if(NOT DEFINED ${entry_key})
          set(${entry_key} "${${current_key}} -> ${entry}")
          list(APPEND keys ${entry_key})
        endif()
        list(APPEND queue ${entry})
      endforeach()
    endwhile()
    foreach(key ${keys})
      unset(${key})
    endforeach()
  endforeach()
endfunction()
