# kitbag_refuse_unknown_settings(KNOWN...): every KITBAG_* cache variable must be one of KNOWN.
# A misspelt one (-DKITBAG_PRODUCT_REGSITRY=...) would otherwise be kept and ignored, and the
# build would go on with the old value of the setting meant. The unknown variable is removed
# from the cache before the configure step fails, so the next configure without it works.
function(kitbag_refuse_unknown_settings)
  set(known ${ARGN})
  list(SORT known)
  string(REPLACE ";" ", " known_text "${known}")
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(variable IN LISTS cached)
    if(variable MATCHES "^KITBAG_" AND NOT variable IN_LIST known)
      unset(${variable} CACHE)
      message(SEND_ERROR "${variable} is no setting of kitbag; the settings are: ${known_text}")
    endif()
  endforeach()
endfunction()
