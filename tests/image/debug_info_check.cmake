# Builds the firmware image twice, with and without DWARF, and fails unless
# the two tonelock.bin files are byte for byte equal and only the first ELF
# describes the firmware's own sources (newlib's libraries bring their own
# DWARF to both).
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREADELF=... -P debug_info_check.cmake
foreach(variant with without)
  set(dir ${WORK_DIR}/${variant})
  if(variant STREQUAL with)
    set(debug_info ON)
  else()
    set(debug_info OFF)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G Ninja
            --toolchain ${SOURCE_DIR}/cmake/arm-none-eabi.cmake
            -DCMAKE_BUILD_TYPE=MinSizeRel -DTONELOCK_DEBUG_INFO=${debug_info}
    OUTPUT_QUIET RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(status)
    message(FATAL_ERROR "configuring the image ${variant} debug information failed:\n${errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --parallel 2
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "building the image ${variant} debug information failed:\n${output}")
  endif()
  execute_process(COMMAND ${READELF} --debug-dump=info ${dir}/tonelock.elf OUTPUT_VARIABLE units_${variant} ERROR_QUIET)
endforeach()

foreach(unit Core/Src/main.cpp Core/Src/stm32f4xx_it.cpp platform/src/ll_tim.cpp)
  if(NOT units_with MATCHES "DW_AT_name[^\n]*${unit}")
    message(FATAL_ERROR "tonelock.elf built with debug information does not describe ${unit}")
  endif()
  if(units_without MATCHES "DW_AT_name[^\n]*${unit}")
    message(FATAL_ERROR "tonelock.elf built without debug information still describes ${unit}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/with/tonelock.bin ${WORK_DIR}/without/tonelock.bin
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "tonelock.bin differs with and without debug information")
endif()
file(SIZE ${WORK_DIR}/with/tonelock.bin bytes)
message(STATUS "tonelock.bin: ${bytes} bytes, the same with and without debug information")
