# The program the sanitizers' reports are symbolized with, in TONELOCK_SYMBOLIZER:
# the first of llvm-symbolizer-19, llvm-symbolizer and addr2line that is there.
# Left to itself, clang 19's runtime runs /usr/bin/llvm-symbolizer-19, which
# comes with llvm-19, not with clang-19: without it every report (even a
# suppressed leak) adds a warning to standard error and names nothing.
if(NOT TONELOCK_SYMBOLIZER)
  foreach(name llvm-symbolizer-19 llvm-symbolizer addr2line)
    find_program(TONELOCK_SYMBOLIZER_${name} ${name})
    if(TONELOCK_SYMBOLIZER_${name} AND EXISTS "${TONELOCK_SYMBOLIZER_${name}}")
      set(TONELOCK_SYMBOLIZER "${TONELOCK_SYMBOLIZER_${name}}" CACHE FILEPATH "Symbolizer of the sanitizers' reports")
      break()
    endif()
  endforeach()
endif()
