# The CPU emulator of the virtual board: unicorn 2.1.0 to 2.1.3, as the
# imported target tonelock::unicorn. unicorn 2.0.x sends every store to RAM
# through a slow path (a quarter of the board's time); 2.1.4 changes when the
# PC is synchronised and the board loses its ticks. The system's library is
# used when it is one of those; otherwise the copy scripts/deps unpacks into
# .deps/unicorn (Debian 13's 2.1.1), linked by its full path so that the
# tools, run from the build tree, load it through their run path.
set(TONELOCK_UNICORN_PREFIX ${PROJECT_SOURCE_DIR}/.deps/unicorn
    CACHE PATH "Where scripts/deps unpacks unicorn 2.1.1 when the system's is unsuitable")

# The version unicorn.h in include_dir declares, as "major.minor.patch".
function(tonelock_unicorn_header_version include_dir out)
  set(header ${include_dir}/unicorn/unicorn.h)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS ${header})
    return()
  endif()
  file(STRINGS ${header} lines REGEX "^#define UC_API_(MAJOR|MINOR|PATCH) +[0-9]+")
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "UC_API_${part} +([0-9]+)" _ "${lines}")
    if(CMAKE_MATCH_1 STREQUAL "")
      return()
    endif()
    set(${part} ${CMAKE_MATCH_1})
  endforeach()
  set(${out} "${MAJOR}.${MINOR}.${PATCH}" PARENT_SCOPE)
endfunction()

function(tonelock_unicorn_usable version out)
  if(version VERSION_GREATER_EQUAL 2.1.0 AND version VERSION_LESS 2.1.4)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN QUIET IMPORTED_TARGET unicorn)
set(system_version "")
if(UNICORN_FOUND)
  tonelock_unicorn_header_version("${UNICORN_INCLUDEDIR}" system_version)
endif()
tonelock_unicorn_usable("${system_version}" system_usable)
tonelock_unicorn_header_version(${TONELOCK_UNICORN_PREFIX}/usr/include prefix_version)
tonelock_unicorn_usable("${prefix_version}" prefix_usable)

add_library(tonelock::unicorn INTERFACE IMPORTED)
# The system's library when it is another version, for the benchmark's comparison.
set(TONELOCK_OTHER_UNICORN_DIR "")
if(system_usable)
  set(TONELOCK_UNICORN_VERSION ${system_version})
  target_link_libraries(tonelock::unicorn INTERFACE PkgConfig::UNICORN)
  set(where "the system's library")
elseif(prefix_usable)
  set(TONELOCK_UNICORN_VERSION ${prefix_version})
  find_library(TONELOCK_UNICORN_LIBRARY NAMES unicorn
               PATHS ${TONELOCK_UNICORN_PREFIX}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${TONELOCK_UNICORN_PREFIX}/usr/lib
               NO_DEFAULT_PATH NO_CACHE)
  if(NOT TONELOCK_UNICORN_LIBRARY OR TONELOCK_UNICORN_LIBRARY MATCHES "\\.a$")
    message(FATAL_ERROR "${TONELOCK_UNICORN_PREFIX} holds unicorn.h ${prefix_version} but no libunicorn.so: "
                        "run scripts/deps again (remove ${TONELOCK_UNICORN_PREFIX} first)")
  endif()
  target_include_directories(tonelock::unicorn SYSTEM INTERFACE ${TONELOCK_UNICORN_PREFIX}/usr/include)
  target_link_libraries(tonelock::unicorn INTERFACE ${TONELOCK_UNICORN_LIBRARY})
  set(where ${TONELOCK_UNICORN_LIBRARY})
  if(UNICORN_FOUND AND NOT system_version STREQUAL "")
    set(TONELOCK_OTHER_UNICORN_DIR ${UNICORN_LIBDIR})
  endif()
else()
  if(system_version STREQUAL "")
    set(found "no unicorn")
  else()
    set(found "unicorn ${system_version} (${UNICORN_INCLUDEDIR})")
  endif()
  message(FATAL_ERROR
    "The virtual board needs unicorn 2.1.x below 2.1.4 (2.1.1 is the one it is tested with); this system has ${found}. "
    "unicorn 2.0.x is refused: every store to RAM takes its slow path. "
    "scripts/deps fetches Debian 13's libunicorn2t64 and libunicorn-dev 2.1.1-2+b2 into ${TONELOCK_UNICORN_PREFIX} "
    "without touching the system's packages; then configure again.")
endif()
if(NOT TONELOCK_UNICORN_VERSION VERSION_EQUAL 2.1.1)
  message(WARNING "unicorn ${TONELOCK_UNICORN_VERSION}: the virtual board is tested with 2.1.1")
endif()
message(STATUS "unicorn ${TONELOCK_UNICORN_VERSION}: ${where}")
