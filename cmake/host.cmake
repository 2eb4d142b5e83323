# Host build: the firmware sources against the board models, the tools and the tests.
option(TONELOCK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TONELOCK_FUZZ "Build only the libFuzzer targets (clang) and their libraries, sanitized" OFF)
include(cmake/symbolizer.cmake)
include(cmake/profile_guided.cmake)
if(TONELOCK_FUZZ)
  include(cmake/fuzz.cmake)
endif()
set(TONELOCK_TEST_ENVIRONMENT "")
if(TONELOCK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # The tests and the tools they start: leaks of the libraries we use are not ours to fix.
  set(lsan_options "suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  # A symbolizer named outright (cmake/symbolizer.cmake): the sanitizers' own
  # search can land on one it cannot use and say so on standard error, which
  # tests of one-line errors read.
  if(TONELOCK_SYMBOLIZER)
    string(APPEND lsan_options ":external_symbolizer_path=${TONELOCK_SYMBOLIZER}")
  endif()
  set(TONELOCK_TEST_ENVIRONMENT "LSAN_OPTIONS=${lsan_options}")
endif()
# Deprecations are GCC's to report (the host preset): clang 19 flags the
# deprecated helper that libstdc++ 12's own std::stable_sort calls.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-deprecated-declarations)
endif()

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
enable_testing()
include(GoogleTest)

# The tree's picture programs go to share/tonelock: beside bin/ when
# installed, and in the build tree as build/<preset>/share/tonelock, where
# the tools look first (outputs/helper_program.h).
set(TONELOCK_SHARE_DIR ${CMAKE_BINARY_DIR}/share/tonelock)
function(tonelock_helper_program file)
  get_filename_component(name ${file} NAME)
  configure_file(${file} ${TONELOCK_SHARE_DIR}/${name} COPYONLY)
  install(FILES ${file} DESTINATION share/tonelock)
endfunction()

add_subdirectory(cli)
add_subdirectory(outputs)
add_subdirectory(trace)
add_subdirectory(control)
add_subdirectory(scenario)
add_subdirectory(board)
add_subdirectory(hostboard)
add_subdirectory(sim)
add_subdirectory(gdbstub)
add_subdirectory(tests)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/vboard/CMakeLists.txt)
  add_subdirectory(vboard)
endif()
if(TONELOCK_FUZZ)
  tonelock_fuzz_targets_only()
endif()
