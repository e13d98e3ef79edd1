# Run by ctest before it runs anything (a TEST_INCLUDE_FILES script of the test folder): the
# CTest entries of one QtTest program, one per test function, or one per data row of each
# function where rows are split, as the program itself lists them (`-datatags`). Set by the
# caller: exe, prefix (<folder>.<test>), rows (ON/OFF), environment, timeout, cache_root, runner
# (cmake/run-test-entry.sh), listing.
if(NOT EXISTS "${listing}" OR "${exe}" IS_NEWER_THAN "${listing}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN
                                                                       "${listing}")
  # Listing runs only the data tables: no window, no leak check.
  set(saved_platform "$ENV{QT_QPA_PLATFORM}")
  set(saved_asan "$ENV{ASAN_OPTIONS}")
  set(ENV{QT_QPA_PLATFORM} offscreen)
  set(ENV{ASAN_OPTIONS} detect_leaks=0)
  execute_process(COMMAND "${exe}" -datatags OUTPUT_VARIABLE listed ERROR_QUIET RESULT_VARIABLE result TIMEOUT 300)
  set(ENV{QT_QPA_PLATFORM} "${saved_platform}")
  set(ENV{ASAN_OPTIONS} "${saved_asan}")

  set(names)
  set(arguments)
  if(result EQUAL 0)
    string(REPLACE ";" "," listed "${listed}")
    string(REPLACE "\n" ";" lines "${listed}")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[^ ]+ ([A-Za-z0-9_]+)( (.+))?$")
        continue()
      endif()
      set(function "${CMAKE_MATCH_1}")
      set(tag "${CMAKE_MATCH_3}")
      if(rows AND NOT tag STREQUAL "")
        # ctest reads its file of recent times one space-separated name per line: a name with a
        # space in it was given a number from its own words.
        string(REPLACE " " "_" entry "${tag}")
        set(name "${prefix}.${function}:${entry}")
        set(argument "${function}:${tag}")
      else()
        set(name "${prefix}.${function}")
        set(argument "${function}")
      endif()
      list(FIND names "${name}" known)
      if(known EQUAL -1)
        list(APPEND names "${name}")
        list(APPEND arguments "${argument}")
      endif()
    endforeach()
  endif()
  set(content "")
  if(NOT names)
    # The program as one entry, which fails there saying why it could not list itself.
    list(APPEND names "${prefix}")
    list(APPEND arguments "")
  endif()
  foreach(name argument IN ZIP_LISTS names arguments)
    string(MAKE_C_IDENTIFIER "${name}" folder)
    set(run "[==[${runner}]==]" "[==[${cache_root}/${folder}]==]" "[==[${exe}]==]")
    if(NOT argument STREQUAL "")
      list(APPEND run "[==[${argument}]==]")
    endif()
    list(JOIN run " " run)
    string(APPEND content "add_test([==[${name}]==] ${run})\n")
    # No COST of their own: ctest orders every entry by the times of a recent run (a fixed cost
    # put the long programs that are not split after every split entry, so they ended the run).
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${environment}]==]"
                          " TIMEOUT ${timeout})\n")
  endforeach()
  file(WRITE "${listing}" "${content}")
endif()
include("${listing}")
