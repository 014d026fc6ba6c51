# run.cmake - the packaging test: installs the built kel into a scratch
# prefix, then configures, builds and runs the consumer project against it,
# once with find_package(kel) and once with pkg-config, and last compiles the
# C consumer with nothing but `cc main.c $(pkg-config --cflags --libs kel)`
# and runs it with no LD_LIBRARY_PATH: the link line alone must let the
# program find the library. Run as
#   cmake -DKEL_BUILD_DIR=... -DWORK_DIR=... -DLIBDIR=... -DGENERATOR=...
#         -DC_COMPILER=... -P run.cmake
foreach(var KEL_BUILD_DIR WORK_DIR LIBDIR GENERATOR C_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

if(NOT DEFINED INCLUDEDIR)
  set(INCLUDEDIR include)
endif()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${step}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${KEL_BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/${LIBDIR}/pkgconfig/kel.pc)
  message(FATAL_ERROR "kel.pc not installed under ${prefix}/${LIBDIR}")
endif()
foreach(header kel.h kel.hpp)
  if(NOT EXISTS ${prefix}/${INCLUDEDIR}/${header})
    message(FATAL_ERROR "${header} not installed under ${prefix}/${INCLUDEDIR}")
  endif()
endforeach()

# The consumers of one build: the C one and the C++ ones.
function(run_consumers dir)
  foreach(program consumer consumer_cxx17 consumer_cxx20)
    run("${dir} ${program} run" ${WORK_DIR}/${dir}/${program})
    message(STATUS "${last_output}")
  endforeach()
endfunction()

# find_package: the prefix is given through CMAKE_PREFIX_PATH only.
set(ENV{PKG_CONFIG_PATH} "")
run("find_package configure" ${CMAKE_COMMAND}
  -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix})
run("find_package build" ${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
run_consumers(with-cmake)

# pkg-config: the prefix is given through PKG_CONFIG_PATH only, so the CMake
# package cannot stand in for kel.pc.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config configure" ${CMAKE_COMMAND}
  -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/with-pkg-config -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DUSE_PKG_CONFIG=ON)
run("pkg-config build" ${CMAKE_COMMAND} --build ${WORK_DIR}/with-pkg-config)
run_consumers(with-pkg-config)

# The plain link line, without CMake's build-tree run paths.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config REQUIRED)
run("pkg-config flags" ${PKG_CONFIG_EXECUTABLE} --cflags --libs kel)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("plain pkg-config build" ${C_COMPILER} -o ${WORK_DIR}/plain_consumer
  ${CMAKE_CURRENT_LIST_DIR}/main.c ${flags})
set(ENV{LD_LIBRARY_PATH} "")
run("plain pkg-config run" ${WORK_DIR}/plain_consumer)
message(STATUS "${last_output}")
