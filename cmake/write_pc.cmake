# write_pc.cmake - run at install time to write kel.pc for the prefix being
# installed into. The caller sets KEL_PC_TEMPLATE, KEL_PC_OUTPUT, the install
# directories (relative to the prefix or absolute), the link flags, whether
# the library wants a run path (KEL_PC_RPATH) and the directories the linker
# searches anyway (KEL_PC_SYSTEM_LIBDIRS), which need none.
set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${KEL_PC_${kind}}")
    set(KEL_PC_FULL_${kind} "${KEL_PC_${kind}}")
  else()
    set(KEL_PC_FULL_${kind} "\${prefix}/${KEL_PC_${kind}}")
  endif()
endforeach()
# A shared libkel outside the linker's own directories: its users' programs
# must find it at run time too, so the link line carries a run path.
set(KEL_PC_RUN_PATH "")
if(KEL_PC_RPATH)
  cmake_path(SET full_libdir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${KEL_PC_LIBDIR}")
  if(IS_ABSOLUTE "${KEL_PC_LIBDIR}")
    cmake_path(SET full_libdir NORMALIZE "${KEL_PC_LIBDIR}")
  endif()
  string(REGEX REPLACE "/$" "" full_libdir "${full_libdir}")
  set(system_dir OFF)
  foreach(dir IN LISTS KEL_PC_SYSTEM_LIBDIRS)
    cmake_path(SET dir NORMALIZE "${dir}")
    string(REGEX REPLACE "/$" "" dir "${dir}")
    if(dir STREQUAL full_libdir)
      set(system_dir ON)
    endif()
  endforeach()
  if(NOT system_dir)
    set(KEL_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
  endif()
endif()
configure_file("${KEL_PC_TEMPLATE}" "${KEL_PC_OUTPUT}" @ONLY)
