# Network endpoints compiled into kitbag. Each is a cache variable, so an operator builds with
# the real hosts by passing -D<VARIABLE>=<host> at configure time; nothing is read at run time.
# The product's own mirror and registry default to placeholders under the reserved .example
# domain. To add an endpoint, add one kitbag_endpoint() line below.
#
# The generated header defines one constant per endpoint in namespace kitbag::endpoints, and
# kAll listing them all with their variable names; link the INTERFACE target kitbag_endpoints
# and include "kitbag/endpoints.h". KITBAG_PLACEHOLDER_ENDPOINTS names the variables still
# set to a .example placeholder.

set(_kitbag_endpoint_lines "")
set(_kitbag_endpoint_list "")
set(KITBAG_PLACEHOLDER_ENDPOINTS "")

# A host name: dot-separated labels of letters, digits and inner hyphens.
set(_kitbag_host "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")

# kitbag_endpoint(VARIABLE CONSTANT KIND DEFAULT DOC): a cache variable and its C++ constant.
# KIND is REGISTRY (a host with an optional port, as docker takes it in a reference) or HOST
# (a host alone; the artifact URL adds its own port).
macro(kitbag_endpoint variable constant kind default doc)
  set(${variable} "${default}" CACHE STRING "${doc}")
  set(_value "${${variable}}")
  if("${kind}" STREQUAL "REGISTRY")
    set(_ok FALSE)
    if(_value MATCHES "^${_kitbag_host}(:([0-9]+))?$")
      set(_ok TRUE)
      # The port, when there is one: group 5 (the host's own pattern has three groups).
      if(NOT "${CMAKE_MATCH_5}" STREQUAL "" AND (CMAKE_MATCH_5 LESS 1 OR CMAKE_MATCH_5 GREATER 65535))
        set(_ok FALSE)
      endif()
    endif()
    set(_want "a bare host with an optional port, such as registry.corp.example or registry.corp.example:5000")
  else()
    set(_ok FALSE)
    if(_value MATCHES "^${_kitbag_host}$")
      set(_ok TRUE)
    endif()
    set(_want "a bare host, such as artifacts.corp.example")
  endif()
  if(NOT _ok)
    message(FATAL_ERROR "${variable}: \"${_value}\" is not ${_want} "
                        "(no scheme, path, user or trailing slash)")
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
