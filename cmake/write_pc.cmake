# write_pc.cmake - run at install time to write kel.pc for the prefix being
# installed into. The caller sets KEL_PC_TEMPLATE, KEL_PC_OUTPUT, the install
# directories (relative to the prefix or absolute) and the link flags.
set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${KEL_PC_${kind}}")
    set(KEL_PC_FULL_${kind} "${KEL_PC_${kind}}")
  else()
    set(KEL_PC_FULL_${kind} "\${prefix}/${KEL_PC_${kind}}")
  endif()
endforeach()
configure_file("${KEL_PC_TEMPLATE}" "${KEL_PC_OUTPUT}" @ONLY)
