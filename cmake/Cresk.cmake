# Cresk.cmake: register .cresk transcripts as CTest tests, one test per file.
#
#   include(Cresk)            # or find_package(cresk), which includes this file
#   cresk_add_tests(DIRECTORY tests/cli
#                   [PATH dir...]          # --path for each dir (relative: to this source dir)
#                   [TIMEOUT 30s]          # --timeout, per command; also a CTest TIMEOUT
#                                          # above the file's budget (see below)
#                   [PORT_FROM 20000]      # file k gets --port-from 20000+k
#                   [ENVIRONMENT K=V...]   # environment of the cresk process
#                   [EXTRA_ARGS arg...]    # more arguments for "cresk test"
#                   [LABELS label...]      # CTest labels
#                   [NAME_PREFIX text]     # put in front of every test name
#                   [WORKING_DIRECTORY d]  # where cresk runs; default: this source dir
#                   [JUNIT_DIR dir])       # a JUnit report per test: dir/<test name>.xml
#
# Each test is a run of one file, so the variables with which an outer runner
# shards, filters or collects reports (TEST_TOTAL_SHARDS, TEST_SHARD_INDEX,
# TEST_SHARD_STATUS_FILE, TESTBRIDGE_TEST_ONLY, XML_OUTPUT_FILE, CRESK_JUNIT)
# are removed from its environment unless ENVIRONMENT sets them: inherited,
# they would make most tests empty runs that pass, and every test replace
# the same report.
#
# With TIMEOUT, each test gets a CTest TIMEOUT property above what cresk
# itself allows the file (the duration times its commands, those of its
# @setup files included), so that cresk's own time-out, which reports the
# command that hung, comes first. On CMake 3.27 and later CTest then ends a
# test that overruns with SIGTERM (TIMEOUT_SIGNAL_NAME) and a grace period
# before SIGKILL, in which cresk writes its report and cleans up.
#
# The cresk executable is, in this order: the variable CRESK_EXECUTABLE (a path
# or a generator expression such as $<TARGET_FILE:cresk>), the imported target
# cresk::cresk, or "cresk" found on PATH.

include_guard(GLOBAL)

# Picked when cresk_add_tests runs, not at include time, so that a project may
# set CRESK_EXECUTABLE after including this file.
function(_cresk_executable out)
  if(CRESK_EXECUTABLE)
    set(${out} "${CRESK_EXECUTABLE}" PARENT_SCOPE)
  elseif(TARGET cresk::cresk)
    set(${out} "$<TARGET_FILE:cresk::cresk>" PARENT_SCOPE)
  else()
    find_program(CRESK_PROGRAM cresk DOC "The cresk shell transcript tester")
    if(NOT CRESK_PROGRAM)
      message(FATAL_ERROR "cresk_add_tests: cresk not found; set CRESK_EXECUTABLE "
                          "or use find_package(cresk)")
    endif()
    set(${out} "${CRESK_PROGRAM}" PARENT_SCOPE)
  endif()
endfunction()

# A duration as cresk reads it ("30s", "1m30s", "1.5s", "250ms") in whole
# seconds, rounded up; 0 for none or one that cresk would refuse.
function(_cresk_duration_seconds text out)
  set(ns 0)
  set(rest "${text}")
  if(rest STREQUAL "" OR NOT rest MATCHES "^([0-9]*(\\.[0-9]*)?(ns|us|ms|s|m|h))+$")
    set(${out} 0 PARENT_SCOPE)
    return()
  endif()
  while(rest MATCHES "^([0-9]*)(\\.([0-9]*))?(ns|us|ms|s|m|h)(.*)$")
    set(whole "${CMAKE_MATCH_1}")
    set(fraction "${CMAKE_MATCH_3}")
    set(unit "${CMAKE_MATCH_4}")
    set(rest "${CMAKE_MATCH_5}")
    if(whole STREQUAL "")
      set(whole 0)
    endif()
    set(unit_ns_ns 1)
    set(unit_ns_us 1000)
    set(unit_ns_ms 1000000)
    set(unit_ns_s 1000000000)
    set(unit_ns_m 60000000000)
    set(unit_ns_h 3600000000000)
    set(per "${unit_ns_${unit}}")
    math(EXPR ns "${ns} + ${whole} * ${per}")
    # The fraction to nine digits, of which the unit's nanoseconds take
    # what they can.
    string(SUBSTRING "${fraction}000000000" 0 9 digits)
    string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${digits}")
    math(EXPR ns "${ns} + ${digits} * (${per} / 1000) / 1000000")
  endwhile()
  math(EXPR seconds "(${ns} + 999999999) / 1000000000")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# The commands cresk runs for `file`: its own and those of its @setup files.
function(_cresk_command_count file out)
  file(STRINGS "${file}" lines REGEX "^(\\$ |@setup )")
  set(count 0)
  get_filename_component(dir "${file}" DIRECTORY)
  foreach(line IN LISTS lines)
    if(line MATCHES "^@setup +(.*[^ ])")
      if(EXISTS "${dir}/${CMAKE_MATCH_1}")
        file(STRINGS "${dir}/${CMAKE_MATCH_1}" setup REGEX "^\\$ ")
        list(LENGTH setup n)
        math(EXPR count "${count} + ${n}")
      endif()
    else()
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

#[[ Registers one CTest test per .cresk file below DIRECTORY. Each test runs
    "cresk test [--path dir]... [--timeout t] [--port-from n] [extra...] <file>"
    and is named after the file's path relative to the current source directory
    (relative to DIRECTORY when the file lies outside it). ]]
function(cresk_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg
    ""
    "DIRECTORY;TIMEOUT;PORT_FROM;NAME_PREFIX;WORKING_DIRECTORY;JUNIT_DIR"
    "PATH;ENVIRONMENT;EXTRA_ARGS;LABELS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cresk_add_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_DIRECTORY)
    message(FATAL_ERROR "cresk_add_tests: DIRECTORY is required")
  endif()
  if(DEFINED arg_PORT_FROM AND NOT arg_PORT_FROM MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cresk_add_tests: PORT_FROM must be a number, got '${arg_PORT_FROM}'")
  endif()

  get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "cresk_add_tests: no such directory: ${dir}")
  endif()
  if(arg_WORKING_DIRECTORY)
    get_filename_component(workdir "${arg_WORKING_DIRECTORY}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  else()
    set(workdir "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()

  if(DEFINED arg_JUNIT_DIR)
    get_filename_component(junit_dir "${arg_JUNIT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()

  _cresk_executable(exe)

  # The outer runner's variables that each test drops, less those that the
  # caller sets on purpose.
  set(dropped TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE TESTBRIDGE_TEST_ONLY
              XML_OUTPUT_FILE CRESK_JUNIT)
  foreach(entry IN LISTS arg_ENVIRONMENT)
    string(REGEX REPLACE "=.*" "" var "${entry}")
    list(REMOVE_ITEM dropped "${var}")
  endforeach()
  if(DEFINED junit_dir)
    list(REMOVE_ITEM dropped CRESK_JUNIT)
  endif()
  # ENVIRONMENT_MODIFICATION came with CMake 3.22; before it, "cmake -E env"
  # runs cresk with the variables removed. (_CRESK_ENV_WRAPPER picks that way
  # on any CMake, for the module's own tests.)
  if(CMAKE_VERSION VERSION_LESS 3.22 OR _CRESK_ENV_WRAPPER)
    set(wrapper "${CMAKE_COMMAND}" -E env)
    foreach(var IN LISTS dropped)
      list(APPEND wrapper "--unset=${var}")
    endforeach()
  else()
    set(wrapper "")
  endif()

  # cresk puts --path entries into PATH as given, and the shell would look a
  # relative one up from its scratch directory; so make them absolute here.
  set(options "")
  foreach(p IN LISTS arg_PATH)
    if(NOT p MATCHES "^\\$<")
      get_filename_component(p "${p}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND options --path "${p}")
  endforeach()
  set(per_command 0)
  if(DEFINED arg_TIMEOUT)
    list(APPEND options --timeout "${arg_TIMEOUT}")
    _cresk_duration_seconds("${arg_TIMEOUT}" per_command)
  endif()

  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cresk")
  list(SORT files)
  if(NOT files)
    message(WARNING "cresk_add_tests: no .cresk files below ${dir}")
  endif()

  set(index 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${CMAKE_CURRENT_SOURCE_DIR}" "${file}")
    if(name MATCHES "^\\.\\./")
      file(RELATIVE_PATH name "${dir}" "${file}")
    endif()
    set(name "${arg_NAME_PREFIX}${name}")

    set(port_option "")
    if(DEFINED arg_PORT_FROM)
      math(EXPR port "${arg_PORT_FROM} + ${index}")
      set(port_option --port-from ${port})
    endif()

    # Named after the test, which is unique, so that ctest -j never has two
    # tests write one report.
    set(report "")
    set(report_var "")
    if(DEFINED junit_dir)
      set(report "${junit_dir}/${name}.xml")
      get_filename_component(report_dir "${report}" DIRECTORY)
      file(MAKE_DIRECTORY "${report_dir}")
      if(wrapper)
        set(report_var "CRESK_JUNIT=${report}")
      endif()
    endif()

    add_test(NAME "${name}"
             COMMAND ${wrapper} ${report_var}
                     "${exe}" test ${options} ${port_option} ${arg_EXTRA_ARGS} "${file}"
             WORKING_DIRECTORY "${workdir}")
    if(arg_ENVIRONMENT)
      set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    if(NOT wrapper)
      set(changes "")
      foreach(var IN LISTS dropped)
        list(APPEND changes "${var}=unset:")
      endforeach()
      if(report)
        list(APPEND changes "CRESK_JUNIT=set:${report}")
      endif()
      set_tests_properties("${name}" PROPERTIES ENVIRONMENT_MODIFICATION "${changes}")
    endif()
    if(arg_LABELS)
      set_tests_properties("${name}" PROPERTIES LABELS "${arg_LABELS}")
    endif()
    if(per_command GREATER 0)
      # Above cresk's own budget by what starting, removing and reporting
      # may take besides, so that its time-out, not CTest's, ends a hang.
      _cresk_command_count("${file}" commands)
      math(EXPR budget "${per_command} * (${commands} + 1) + 10")
      set_tests_properties("${name}" PROPERTIES TIMEOUT ${budget})
      if(NOT CMAKE_VERSION VERSION_LESS 3.27)
        set_tests_properties("${name}" PROPERTIES TIMEOUT_SIGNAL_NAME SIGTERM
                                                  TIMEOUT_SIGNAL_GRACE_PERIOD 10)
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
