# Profile-guided optimisation of the host build (GCC only). A build configured
# with TONELOCK_PROFILE_GENERATE=DIR counts what its code does and writes the
# counts into DIR when a program ends; one configured with
# TONELOCK_PROFILE_USE=DIR lays out and inlines its code by the counts DIR
# holds, where it holds any. The counts decide how the code is arranged, never
# what it computes. scripts/profile-train makes them (scripts/build runs it
# before the host preset).
set(TONELOCK_PROFILE_GENERATE "" CACHE PATH "Count what the code does into this directory (GCC)")
set(TONELOCK_PROFILE_USE "" CACHE PATH "Optimise by the counts in this directory, where it holds any (GCC)")

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()
# The counts are named by each object's path below the build tree, so that a
# tree trained in one directory is used by a tree built in another.
set(relative -fprofile-prefix-path=${CMAKE_BINARY_DIR})
if(TONELOCK_PROFILE_GENERATE)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fprofile-generate=${TONELOCK_PROFILE_GENERATE};-fprofile-update=single;${relative}>")
  add_link_options(-fprofile-generate)
elseif(TONELOCK_PROFILE_USE)
  file(GLOB counts "${TONELOCK_PROFILE_USE}/*.gcda")
  if(counts)
    # Code the training never ran is optimised as without counts. Counts of
    # a source changed since the training (scripts/build trains again first)
    # only make its layout a worse guess.
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fprofile-use=${TONELOCK_PROFILE_USE};-fprofile-partial-training;${relative};-Wno-missing-profile;-Wno-coverage-mismatch>")
    message(STATUS "Optimising by the run counts in ${TONELOCK_PROFILE_USE}")
  else()
    message(STATUS "No run counts in ${TONELOCK_PROFILE_USE}: built without profile-guided optimisation")
  endif()
endif()
