# cmake -DDV_SOURCE_DIR=<top> -P check_layout.cmake
# The system's code and the simulated PC meet only in platform/ and maker/:
# no file of a system folder includes anything from sim/, and no file of
# sim/ includes the system's code.  Every offending line is listed.
set(system_folders hw ctlr ata sata upgrade enumerate)
set(system_pattern "hw|ctlr|ata|sata|upgrade|enumerate")
set(offences "")

function(scan folder pattern)
  set(found "${offences}")
  file(GLOB_RECURSE files ${DV_SOURCE_DIR}/${folder}/*.h ${DV_SOURCE_DIR}/${folder}/*.hpp
       ${DV_SOURCE_DIR}/${folder}/*.cpp ${DV_SOURCE_DIR}/${folder}/*.c ${DV_SOURCE_DIR}/${folder}/*.in)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${pattern})/")
    foreach(l ${lines})
      file(RELATIVE_PATH rel ${DV_SOURCE_DIR} ${f})
      string(STRIP "${l}" l)
      string(APPEND found "\n  ${rel}: ${l}")
    endforeach()
  endforeach()
  set(offences "${found}" PARENT_SCOPE)
endfunction()

foreach(d ${system_folders})
  scan(${d} "sim")
endforeach()
scan(sim "${system_pattern}")

if(offences)
  message(FATAL_ERROR "includes across the system / simulator boundary:${offences}")
endif()
message(STATUS "no include crosses the system / simulator boundary")
