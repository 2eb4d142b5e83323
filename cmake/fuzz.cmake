# Fuzz build (TONELOCK_FUZZ): libFuzzer targets over the host libraries, with
# clang. Every library is instrumented for coverage and built under
# AddressSanitizer and UndefinedBehaviorSanitizer; only the targets link
# libFuzzer's main. Nothing but the targets and the libraries they use is built.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TONELOCK_FUZZ needs clang (the fuzz preset uses clang++-19), not ${CMAKE_CXX_COMPILER_ID}")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

set(TONELOCK_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
# Sanitizer reports name functions and lines when a symbolizer is at hand.
# Leaks of the libraries we use are not ours to fix (tests/lsan.supp: unicorn's node at uc_close).
set(fuzz_environment "UBSAN_OPTIONS=print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
if(TONELOCK_SYMBOLIZER)
  list(APPEND fuzz_environment "ASAN_SYMBOLIZER_PATH=${TONELOCK_SYMBOLIZER}")
endif()

# tonelock_add_fuzzer(name SOURCES ... LIBRARIES ... [MAX_LEN bytes]
# [MALLOC_LIMIT_MB mb] [SECONDS s]): one libFuzzer executable and its bounded ctest run
# (label fuzz). The run starts from the seeds in corpus/<name>/ of the source
# tree; what it finds goes to the build directory: new inputs to
# corpus/<name>/, crashes to artifacts/<name>/. A single allocation of
# MALLOC_LIMIT_MB (default 128) is a finding: no input of a few KB should
# make a part ask for that much. SECONDS (at most TONELOCK_FUZZ_SECONDS) is
# for a target whose coverage stops growing long before.
function(tonelock_add_fuzzer name)
  cmake_parse_arguments(arg "" "MAX_LEN;MALLOC_LIMIT_MB;SECONDS" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT arg_MAX_LEN)
    set(arg_MAX_LEN 4096)
  endif()
  if(NOT arg_MALLOC_LIMIT_MB)
    set(arg_MALLOC_LIMIT_MB 128)
  endif()
  if(NOT arg_SECONDS OR arg_SECONDS GREATER TONELOCK_FUZZ_SECONDS)
    set(arg_SECONDS ${TONELOCK_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts/${name})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus at ${seeds}")
  endif()
  file(MAKE_DIRECTORY ${found} ${artifacts})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${arg_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -malloc_limit_mb=${arg_MALLOC_LIMIT_MB} -max_len=${arg_MAX_LEN} -print_final_stats=1
                   -artifact_prefix=${artifacts}/ ${found} ${seeds})
  math(EXPR limit "${TONELOCK_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit} PROCESSORS 1
                       ENVIRONMENT "${fuzz_environment}")
endfunction()

# Called at the end of the host build's set-up: every directory but the fuzz
# targets' own leaves the default build, so the libraries build only as the
# targets need them.
function(tonelock_fuzz_targets_only)
  get_property(dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir IN LISTS dirs)
    if(NOT dir STREQUAL "${PROJECT_SOURCE_DIR}/tests")
      set_property(DIRECTORY ${dir} PROPERTY EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()
