# Network endpoints compiled into kitbag. Each is a cache variable, so an operator builds with
# the real hosts by passing -D<VARIABLE>=<host> at configure time; nothing is read at run time.
# The product's own mirror and registry default to placeholders under the reserved .example
# domain. To add an endpoint, add one kitbag_endpoint() line below.
#
# The generated header defines one constant per endpoint in namespace kitbag::endpoints, and
# kAll listing them all with their variable names; link the INTERFACE target kitbag_endpoints
# and include "kitbag/endpoints.h". KITBAG_PLACEHOLDER_ENDPOINTS names the variables still
# set to a .example placeholder; KITBAG_ENDPOINT_VARIABLES names them all.

set(_kitbag_endpoint_lines "")
set(_kitbag_endpoint_list "")
set(KITBAG_PLACEHOLDER_ENDPOINTS "")

set(KITBAG_ENDPOINT_VARIABLES "")

# A host name: dot-separated labels of letters, digits and inner hyphens.
set(_kitbag_host "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
# An IPv6 literal in brackets, as docker takes it in a reference ([fd00::1]): hex groups and
# colons, possibly ending in a dotted IPv4 address.
set(_kitbag_ipv6 "\\[[0-9A-Fa-f]*:[0-9A-Fa-f:]*(:[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)?\\]")

# kitbag_endpoint_fault(KIND VALUE OUT): why VALUE is no endpoint of KIND, naming the part that
# is wrong, or "" when it is one.
function(kitbag_endpoint_fault kind value out)
  set(fault "")
  if(value STREQUAL "")
    set(fault "is empty")
  elseif(value MATCHES "^([A-Za-z][A-Za-z0-9+.-]*://)")
    set(fault "has a scheme (${CMAKE_MATCH_1})")
  elseif(value MATCHES "^([^/]*@)")
    set(fault "has a user (${CMAKE_MATCH_1})")
  elseif(value MATCHES "^[^/]*/$")
    set(fault "has a trailing slash")
  elseif(value MATCHES "^[^/]*(/.*)$")
    set(fault "has a path (${CMAKE_MATCH_1})")
  else()
    # A port after the last colon, unless that colon is inside an IPv6 literal's brackets.
    set(host "${value}")
    set(port "")
    set(has_port FALSE)
    if(value MATCHES "^(.+):([^]:]*)$")
      set(host "${CMAKE_MATCH_1}")
      set(port "${CMAKE_MATCH_2}")
      set(has_port TRUE)
    endif()
    if(host MATCHES "^\\[" AND NOT host MATCHES "^${_kitbag_ipv6}$")
      set(fault "is no IPv6 address in brackets")
    elseif(NOT host MATCHES "^(${_kitbag_host}|${_kitbag_ipv6})$")
      set(fault "is no host name (dot-separated labels of letters, digits and inner hyphens)")
    elseif(has_port AND kind STREQUAL "HOST")
      set(fault "has a port (:${port}): the download address fixes port 443")
    elseif(has_port AND NOT port MATCHES "^[0-9]+$")
      set(fault "has no port number after the colon")
    elseif(has_port AND (port LESS 1 OR port GREATER 65535))
      set(fault "has port ${port}, outside 1-65535")
    endif()
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()

# kitbag_endpoint(VARIABLE CONSTANT KIND DEFAULT DOC): a cache variable and its C++ constant.
# KIND is REGISTRY (a host with an optional port, as docker takes it in a reference) or HOST
# (a host alone; the artifact URL adds its own port). A refused value is put back to the last
# one accepted (or the default) before the configure step fails, so the next configure without
# it works.
macro(kitbag_endpoint variable constant kind default doc)
  set(${variable} "${default}" CACHE STRING "${doc}")
  list(APPEND KITBAG_ENDPOINT_VARIABLES ${variable})
  set(_value "${${variable}}")
  kitbag_endpoint_fault(${kind} "${_value}" _fault)
  if(NOT _fault STREQUAL "")
    if(DEFINED CACHE{_kitbag_accepted_${variable}})
      set(_kept "${_kitbag_accepted_${variable}}")
    else()
      set(_kept "${default}")
    endif()
    set(${variable} "${_kept}" CACHE STRING "${doc}" FORCE)
    if("${kind}" STREQUAL "REGISTRY")
      set(_want "a host with an optional port, such as registry.corp.internal, "
                "registry.corp.internal:5000 or [fd00::1]:5000")
    else()
      set(_want "a host alone, such as artifacts.corp.internal")
    endif()
    string(CONCAT _want ${_want})
    message(SEND_ERROR "${variable}: \"${_value}\" ${_fault}; give ${_want}. "
                       "${variable} stays \"${_kept}\".")
    set(_value "${_kept}")
  else()
    set(_kitbag_accepted_${variable} "${_value}" CACHE INTERNAL "")
  endif()
  if(_value MATCHES "\\.example(:[0-9]+)?$")
    list(APPEND KITBAG_PLACEHOLDER_ENDPOINTS ${variable})
  endif()
  string(APPEND _kitbag_endpoint_lines
         "// ${doc}\ninline constexpr std::string_view ${constant} = \"${_value}\";\n")
  string(APPEND _kitbag_endpoint_list "    {\"${variable}\", ${constant}},\n")
endmacro()

kitbag_endpoint(KITBAG_K0S_REGISTRY kK0sRegistry REGISTRY "quay.io"
                "Registry where the k0s project publishes its images")
kitbag_endpoint(KITBAG_GITHUB_REGISTRY kGithubRegistry REGISTRY "ghcr.io"
                "GitHub's container registry")
kitbag_endpoint(KITBAG_DOCKER_HUB kDockerHub REGISTRY "docker.io" "Docker Hub")
kitbag_endpoint(KITBAG_CLOUD_MIRROR kCloudMirror REGISTRY "swr.cn-north-4.myhuaweicloud.com"
                "Public cloud mirror that republishes GitHub-registry images")
kitbag_endpoint(KITBAG_HUB_MIRROR kHubMirror REGISTRY "hub-mirror.orion2.example"
                "The product's own mirror of Docker Hub")
kitbag_endpoint(KITBAG_PRODUCT_REGISTRY kProductRegistry REGISTRY "registry.orion2.example"
                "The product's own container registry")
kitbag_endpoint(KITBAG_ARTIFACT_REPOSITORY kArtifactRepository HOST "artifacts.orion2.example"
                "The product's artifact repository serving the Kubernetes binaries archive")

set(KITBAG_ENDPOINT_CONSTANTS "${_kitbag_endpoint_lines}")
set(KITBAG_ENDPOINT_LIST "${_kitbag_endpoint_list}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/endpoints.h.in
               ${PROJECT_BINARY_DIR}/generated/kitbag/endpoints.h @ONLY)
add_library(kitbag_endpoints INTERFACE)
target_include_directories(kitbag_endpoints INTERFACE ${PROJECT_BINARY_DIR}/generated)
