# The SHA-256 the binaries archive must have, compiled into kitbag like the endpoints: a cache
# variable set with -DKITBAG_BINARIES_SHA256=<64 hex digits> at configure time (the output of
# sha256sum for the archive as the server sends it). Empty, the default, checks no digest.
# Upper-case digits are taken and put in lower case. The generated header defines
# kitbag::pinned::kBinariesSha256; link kitbag_endpoints and include "kitbag/binaries_sha256.h".

set(KITBAG_BINARIES_SHA256 "" CACHE STRING
    "SHA-256 the binaries archive must have: 64 hex digits, or empty to check none")

# kitbag_sha256_fault(VALUE OUT): why VALUE is no SHA-256, naming what is wrong, or "".
function(kitbag_sha256_fault value out)
  set(fault "")
  string(REGEX MATCH "[^0-9A-Fa-f]" bad "${value}")
  string(LENGTH "${value}" length)
  if(NOT bad STREQUAL "")
    string(FIND "${value}" "${bad}" at)
    math(EXPR at "${at} + 1")
    set(fault "has \"${bad}\" (character ${at}), which is no hex digit")
  elseif(NOT length EQUAL 64)
    set(fault "has ${length} hex digits, not 64")
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()

set(_value "${KITBAG_BINARIES_SHA256}")
set(_fault "")
if(NOT _value STREQUAL "")
  kitbag_sha256_fault("${_value}" _fault)
endif()
if(NOT _fault STREQUAL "")
  # As with an endpoint: the refused value is put back, so the next configure works.
  if(DEFINED CACHE{_kitbag_accepted_KITBAG_BINARIES_SHA256})
    set(_kept "${_kitbag_accepted_KITBAG_BINARIES_SHA256}")
  else()
    set(_kept "")
  endif()
  set(KITBAG_BINARIES_SHA256 "${_kept}" CACHE STRING
      "SHA-256 the binaries archive must have: 64 hex digits, or empty to check none" FORCE)
  message(SEND_ERROR "KITBAG_BINARIES_SHA256: \"${_value}\" ${_fault}; give the archive's "
                     "SHA-256 as 64 hex digits, or nothing to check none. "
                     "KITBAG_BINARIES_SHA256 stays \"${_kept}\".")
  set(_value "${_kept}")
else()
  set(_kitbag_accepted_KITBAG_BINARIES_SHA256 "${_value}" CACHE INTERNAL "")
endif()
string(TOLOWER "${_value}" KITBAG_BINARIES_SHA256_VALUE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/binaries_sha256.h.in
               ${PROJECT_BINARY_DIR}/generated/kitbag/binaries_sha256.h @ONLY)
