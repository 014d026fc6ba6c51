# check_symbols.cmake - run as `cmake -DLIB=... -DNM=... -DREADELF=... -P`:
# checks that the shared libkel exports exactly the public routines and
# variables, carries the soname of its major version, and depends on nothing
# beyond the C runtime and libm.

set(expected
  # routines, 32-bit family
  kel_order kel_order_parallel kel_defaults kel_control kel_info kel_valid
  kel_preprocess kel_aat kel_1 kel_2 kel_postorder kel_post_tree
  # routines, 64-bit family
  kel_l_order kel_l_order_parallel kel_l_defaults kel_l_control kel_l_info
  kel_l_valid kel_l_preprocess kel_l_aat kel_l1 kel_l2 kel_l_postorder
  kel_l_post_tree
  # variables
  kel_malloc kel_free kel_realloc kel_calloc kel_printf)
list(SORT expected)

foreach(var LIB NM READELF SONAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
# Lines are "address type name"; keep the names.
string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  # Versioned names print as name@@VERSION.
  string(REGEX REPLACE "@.*$" "" name "${name}")
  list(APPEND exported ${name})
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})

if(missing)
  list(JOIN missing " " text)
  message(SEND_ERROR "not exported: ${text}")
endif()
if(extra)
  list(JOIN extra " " text)
  message(SEND_ERROR "exported but not public: ${text}")
endif()

execute_process(COMMAND ${READELF} -d ${LIB}
  OUTPUT_VARIABLE dyn_out RESULT_VARIABLE dyn_rc)
if(NOT dyn_rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed_lines "${dyn_out}")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE "^.*\\[([^]]+)\\]$" "\\1" needed "${line}")
  if(NOT needed MATCHES "^lib(c|m)\\.so(\\.[0-9]+)*$")
    message(SEND_ERROR "depends on ${needed}; only libc and libm may be")
  endif()
endforeach()
string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" soname_line "${dyn_out}")
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(SEND_ERROR "soname is '${CMAKE_MATCH_1}', expected '${SONAME}'")
endif()

list(LENGTH exported count)
message(STATUS "${LIB}: ${count} exported names checked")
