# Compiles the resource script with windres, the host C compiler doing the
# preprocessing.
#   cmake -DWINDRES=... -DCPP=... -DRC=... -DOUT=... -DFORMAT=res|coff [-DOBJDUMP=...] -P windres.cmake
# With FORMAT=coff and OBJDUMP set, also checks that the object is one the
# x86-64 mingw linker takes: PE x86-64 with a .rsrc section of real size.
foreach(var WINDRES CPP RC OUT FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# A result left by an earlier run must not stand in for this one.
file(REMOVE ${OUT})
execute_process(
  COMMAND ${WINDRES} --preprocessor=${CPP} --preprocessor-arg=-E --preprocessor-arg=-xc
          --preprocessor-arg=-DRC_INVOKED -F pe-x86-64 -O ${FORMAT} -i ${RC} -o ${OUT}
  RESULT_VARIABLE rc_result ERROR_VARIABLE rc_err)
if(NOT rc_result EQUAL 0)
  message(FATAL_ERROR "windres failed (${rc_result}): ${rc_err}")
endif()

if(NOT FORMAT STREQUAL "coff" OR NOT DEFINED OBJDUMP)
  return()
endif()
execute_process(COMMAND ${OBJDUMP} -h ${OUT} RESULT_VARIABLE dump_result OUTPUT_VARIABLE headers ERROR_VARIABLE dump_err)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "objdump failed (${dump_result}): ${dump_err}")
endif()
if(NOT headers MATCHES "file format pe-x86-64")
  message(FATAL_ERROR "not a pe-x86-64 object:\n${headers}")
endif()
if(NOT headers MATCHES "\\.rsrc +([0-9a-f]+)")
  message(FATAL_ERROR "no .rsrc section:\n${headers}")
endif()
# The six icons alone are far above 64 KiB.
math(EXPR rsrc_size "0x${CMAKE_MATCH_1}")
if(rsrc_size LESS 65536)
  message(FATAL_ERROR ".rsrc holds only ${rsrc_size} bytes")
endif()
message(STATUS ".rsrc: ${rsrc_size} bytes")
