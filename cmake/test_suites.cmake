# The tests of a test program as ctest sees them: one ctest test per test suite
# of the program ("layer:Suite.*", run as --gtest_filter=Suite.*), so that the
# program starts once for each suite instead of once for each test (a sanitizer
# build spends more starting a test program than running most of its tests).
# The tests named long ("Suite.Test") run alone and first; the suites named
# long ("Suite.*") run first. Both carry the label "long", which the quick
# tier of make check leaves out (ctest -LE long).
#
# Long tests also named RELEASE carry the label "release" too: the sanitizer
# run of make test leaves them to the release run (ctest -LE release).
#
# The tests and suites named ONLINE (those that install npm packages or run a
# program fetched at test time) carry the label "online", which make check
# leaves out too, so that it runs offline; a test named so runs alone, like a
# long one.
#
# pelg_suite_tests(TARGET LAYER LONG test... [RELEASE test...] [ONLINE test...])
# is called from CMakeLists.txt: it makes ctest list the suites when it runs
# (after a build, never during one), again whenever the program is newer than
# the list.

set(PELG_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(pelg_suite_tests target layer)
  cmake_parse_arguments(arg "" "" "LONG;RELEASE;ONLINE" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${base}.cmake\" OR NOT \"${base}.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\"\n"
    "     OR NOT \"${base}.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include(\"${PELG_TEST_SUITES_SCRIPT}\")\n"
    "    pelg_write_suite_tests([==[$<TARGET_FILE:${target}>]==] [==[${layer}]==] [==[${base}.cmake]==]\n"
    "                           [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${arg_LONG}]==] [==[${arg_RELEASE}]==]\n"
    "                           [==[${arg_ONLINE}]==])\n"
    "  endif()\n"
    "  include(\"${base}.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# Sets out to whether item is in the list (ctest, which reads this file, knows
# no if(IN_LIST)).
function(pelg_listed out item)
  list(FIND ARGN "${item}" found)
  if(found EQUAL -1)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Run by ctest: lists the program's suites and writes their tests into file.
function(pelg_write_suite_tests program layer file directory long release online)
  execute_process(COMMAND "${program}" --gtest_list_tests
                  WORKING_DIRECTORY "${directory}" TIMEOUT 120
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${status}):\n${listed}")
  endif()
  # A suite's line is its name and a dot (a typed suite's adds "# TypeParam = ...");
  # its tests follow, indented.
  string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_/]+\\." lines "${listed}")
  set(suites "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n?(.*)\\.$" "\\1" suite "${line}")
    list(APPEND suites "${suite}")
  endforeach()
  list(REMOVE_DUPLICATES suites)

  set(script "")
  foreach(suite IN LISTS suites)
    pelg_listed(longSuite "${suite}.*" ${long})
    pelg_listed(onlineSuite "${suite}.*" ${online})
    set(alone "")
    foreach(test IN LISTS long online)
      pelg_listed(seen "${test}" ${alone})
      if(test MATCHES "^${suite}\\.[^.*]+$" AND NOT seen)
        list(APPEND alone "${test}")
        pelg_listed(longTest "${test}" ${long})
        pelg_listed(releaseTest "${test}" ${release})
        pelg_listed(onlineTest "${test}" ${online})
        set(labels "")
        set(cost "")
        if(longTest OR longSuite)
          list(APPEND labels long)
          set(cost " COST 1000")
          if(releaseTest)
            list(APPEND labels release)
          endif()
        endif()
        if(onlineTest OR onlineSuite)
          list(APPEND labels online)
        endif()
        string(REPLACE ";" "\\;" labels "${labels}")
        string(APPEND script
          "add_test([==[${layer}:${test}]==] [==[${program}]==] [==[--gtest_filter=${test}]==])\n"
          "set_tests_properties([==[${layer}:${test}]==] PROPERTIES WORKING_DIRECTORY [==[${directory}]==]"
          " TIMEOUT 900${cost} LABELS ${labels})\n")
      endif()
    endforeach()
    set(filter "${suite}.*")
    if(alone)
      list(JOIN alone ":" others)
      string(APPEND filter "-${others}")
    endif()
    set(labels "")
    set(cost "")
    if(longSuite)
      list(APPEND labels long)
      set(cost " COST 1000")
    endif()
    if(onlineSuite)
      list(APPEND labels online)
    endif()
    if(labels)
      string(REPLACE ";" "\\;" labels "${labels}")
      string(APPEND cost " LABELS ${labels}")
    endif()
    string(APPEND script
      "add_test([==[${layer}:${suite}.*]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${layer}:${suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${directory}]==]"
      " TIMEOUT 900${cost})\n")
  endforeach()
  file(WRITE "${file}" "${script}")
endfunction()
