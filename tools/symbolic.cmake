# symbolic.cmake - defines kel_symbolic, the exact symbolic factor counter
# (elimination tree and column counts) shared by the tests and the kel
# command, once, for whichever of the two is configured first (the tests
# may be built without the tools). Tool code, so unlike the library core
# it uses the standard containers and exceptions. It counts with kel.hpp's
# symbolic analysis, header-only.
if(NOT TARGET kel_symbolic)
  add_library(kel_symbolic STATIC ${CMAKE_CURRENT_LIST_DIR}/symbolic.cpp)
  target_include_directories(kel_symbolic
    PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_features(kel_symbolic PUBLIC cxx_std_20)
endif()
