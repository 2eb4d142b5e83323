# Firmware build: the image tonelock.elf with .bin, .hex, .map and a size report.
set(core ${CMAKE_SOURCE_DIR}/Core)
set(linker_script ${core}/STM32F407VGTX_FLASH.ld)

# The rules every firmware unit is compiled under: no exceptions, no run-time
# type information, no guarded statics, no destructors registered at exit.
# Nothing may then need an unwinder or the allocator (the image test checks
# that neither is linked).
add_library(firmware_rules INTERFACE)
target_compile_options(firmware_rules INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)
target_link_libraries(platform PRIVATE firmware_rules)

# The application unit on its own, as a relocatable object (it includes the display driver).
add_library(main OBJECT ${core}/Src/main.cpp)
target_include_directories(main PUBLIC ${core}/Inc ${core}/Src)
target_link_libraries(main PUBLIC platform PRIVATE firmware_rules)

add_executable(tonelock
  ${core}/Src/stm32f4xx_it.cpp
  ${core}/Src/system_stm32f4xx.cpp
  ${core}/Startup/startup_stm32f407vgtx.cpp)
set_target_properties(tonelock PROPERTIES SUFFIX .elf LINK_DEPENDS ${linker_script})
target_link_libraries(tonelock PRIVATE main platform m firmware_rules)
target_link_options(tonelock PRIVATE -T${linker_script} -Wl,-Map=$<TARGET_FILE_DIR:tonelock>/tonelock.map
  -Wl,--print-memory-usage)

# The calibration kit's image (calibrate/README.md): the loops the timing
# models disagree on, timed with DWT->CYCCNT on the chip set up as tonelock
# sets it, with the firmware's start-up and display driver.
add_executable(tonelock-calibrate
  ${CMAKE_SOURCE_DIR}/calibrate/calibrate.cpp
  ${CMAKE_SOURCE_DIR}/calibrate/loops.S
  ${core}/Src/system_stm32f4xx.cpp
  ${core}/Startup/startup_stm32f407vgtx.cpp)
set_target_properties(tonelock-calibrate PROPERTIES SUFFIX .elf LINK_DEPENDS ${linker_script})
target_include_directories(tonelock-calibrate PRIVATE ${core}/Inc ${core}/Src)
target_link_libraries(tonelock-calibrate PRIVATE platform firmware_rules)
target_link_options(tonelock-calibrate PRIVATE -T${linker_script}
  -Wl,-Map=$<TARGET_FILE_DIR:tonelock-calibrate>/tonelock-calibrate.map)
add_custom_command(TARGET tonelock-calibrate POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:tonelock-calibrate> tonelock-calibrate.bin
  BYPRODUCTS tonelock-calibrate.bin tonelock-calibrate.map
  WORKING_DIRECTORY $<TARGET_FILE_DIR:tonelock-calibrate>
  COMMENT "Image: tonelock-calibrate.elf, .bin")

# DWARF in every build, the device layer's too: it stays in the ELF file and
# changes no byte of the image (a test builds with and without it and compares
# tonelock.bin). The Debug type (preset firmware-debug) brings its own -g3.
option(TONELOCK_DEBUG_INFO "Build the image with DWARF debug information" ON)
if(TONELOCK_DEBUG_INFO)
  foreach(target platform main tonelock tonelock-calibrate)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-g>)
  endforeach()
endif()

add_custom_command(TARGET tonelock POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:tonelock> tonelock.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:tonelock> tonelock.hex
  COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:tonelock>
  COMMAND ${CMAKE_SIZE} $<TARGET_FILE:tonelock>
  BYPRODUCTS tonelock.bin tonelock.hex tonelock.map
  WORKING_DIRECTORY $<TARGET_FILE_DIR:tonelock>
  COMMENT "Image: tonelock.elf, .bin, .hex, .map")

# Program a connected board, with OpenOCD or st-flash, whichever is installed.
find_program(OPENOCD openocd)
find_program(ST_FLASH st-flash)
if(OPENOCD)
  add_custom_target(flash
    COMMAND ${OPENOCD} -f interface/stlink.cfg -f target/stm32f4x.cfg
            -c "program $<TARGET_FILE:tonelock> verify reset exit"
    DEPENDS tonelock USES_TERMINAL COMMENT "Programming tonelock.elf with OpenOCD")
elseif(ST_FLASH)
  add_custom_target(flash
    COMMAND ${ST_FLASH} --reset write tonelock.bin 0x08000000
    DEPENDS tonelock WORKING_DIRECTORY $<TARGET_FILE_DIR:tonelock> USES_TERMINAL
    COMMENT "Programming tonelock.bin with st-flash")
else()
  add_custom_target(flash
    COMMAND ${CMAKE_COMMAND} -E echo "flash: install openocd or stlink-tools, then configure again"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
