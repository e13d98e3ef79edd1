# melvaron_add_module(NAME [LIBS ...] [EXCLUDE_DIRS ...])
# A module is a static library whose sources are every .cpp/.h under its folder
# (listed by glob so that parallel work on one module never fights over a list),
# except the subfolders named in EXCLUDE_DIRS, which are modules of their own.
# Headers are included by their path from the repository root: "Core/Entity/V3Project.h".
function(melvaron_add_module name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(dir ${ARG_EXCLUDE_DIRS})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE melvaron_warnings)
endfunction()

# melvaron_add_tests(LIBS ...)
# Every tst_*.cpp in the calling folder becomes one QtTest executable and one CTest test.
function(melvaron_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${folder}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test melvaron_warnings)
    add_test(NAME ${folder}.${test_name} COMMAND ${target})
    # Engines on the default output play silently through the null device (build machines have
    # no sound server; the live output has tests of its own, which clear this).
    # Each test its own cache folder: tests run side by side, and one process trimming the
    # shared audio cache to its size limit removed files another had just fetched.
    set(environment "QT_QPA_PLATFORM=offscreen;MELVARON_AUDIO_DEVICE=null;MELVARON_SOURCE_DIR=${PROJECT_SOURCE_DIR};XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache/${folder}.${test_name}")
    set(timeout 300)
    if(MELVARON_SANITIZE)
      list(APPEND environment ${MELVARON_SANITIZER_ENVIRONMENT})
      set(timeout ${MELVARON_SANITIZER_TEST_TIMEOUT})
    endif()
    set_tests_properties(${folder}.${test_name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${timeout})
  endforeach()
endfunction()

# melvaron_use_window_test_support(TARGET)
# A window test (tests/app/WindowTestSupport.h) starts the development service and
# a second start of the program for the sign-in callback.
function(melvaron_use_window_test_support target)
  target_compile_definitions(${target} PRIVATE DEVSERVICE_COMMAND="$<TARGET_FILE:devservice>"
                             MELVARON_COMMAND="$<TARGET_FILE:melvaron>")
  add_dependencies(${target} devservice melvaron)
endfunction()
