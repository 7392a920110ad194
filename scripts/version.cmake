# Writes OUT, a header with the version (VERSION) and the git revision of
# SOURCE when SOURCE is itself a git checkout ("unknown" otherwise). Runs at
# every build and rewrites OUT only when its content changes, so the
# revision follows each commit and nothing else is rebuilt.
set(revision unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse --show-toplevel --short=12 HEAD
    WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" out "${out}")
  list(LENGTH out lines)
  if(rc EQUAL 0 AND lines EQUAL 2)
    # A tree unpacked inside some other checkout reports no revision.
    list(GET out 0 top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE}" source)
    if(top STREQUAL source)
      list(GET out 1 revision)
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT ${OUT}
  CONTENT "#pragma once\n#define TARNWICK_VERSION \"${VERSION}\"\n#define TARNWICK_REVISION \"${revision}\"\n")
