# list_corpus_cases.cmake - read by CTest each time it starts, once for each
# test program: registers a test for every case of the program's suites
# instantiated over the corpus (those named Corpus/...), as the program lists
# them now, so that they follow the corpus folder of this run (KEL_CORPUS_DIR
# in the environment). The program's other tests are discovered once, when
# it is built. Set by the file that includes this one: KEL_TEST_PROGRAM, the
# program, KEL_TEST_DIR, the folder its tests run in, and KEL_TEST_PREFIX,
# what leads each test's name.
if(NOT EXISTS "${KEL_TEST_PROGRAM}")
  return()
endif()
execute_process(
  COMMAND "${KEL_TEST_PROGRAM}" --gtest_list_tests "--gtest_filter=Corpus/*"
  WORKING_DIRECTORY "${KEL_TEST_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR
    "cannot list the corpus cases of ${KEL_TEST_PROGRAM} (${status}):\n"
    "${listing}${errors}")
endif()

# The listing has a line "Suite." per suite and a line "  case  # GetParam()
# = value" per case; the values are dropped before the split into lines.
string(REGEX REPLACE "  +#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(Corpus/[^ ]*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([^ ]+)$")
    set(name "${suite}${CMAKE_MATCH_1}")
    add_test("${KEL_TEST_PREFIX}${name}" "${KEL_TEST_PROGRAM}"
             "--gtest_filter=${name}")
    set_tests_properties("${KEL_TEST_PREFIX}${name}" PROPERTIES
      WORKING_DIRECTORY "${KEL_TEST_DIR}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  else()
    set(suite "")
  endif()
endforeach()
