# Network endpoints compiled into kitbag. Each is a cache variable, so an operator builds with
# the real hosts by passing -D<VARIABLE>=<host> at configure time; nothing is read at run time.
# The product's own mirror and registry default to placeholders under the reserved .example
# domain. To add an endpoint, add one kitbag_endpoint() line below.
#
# The generated header defines one constant per endpoint in namespace kitbag::endpoints; link
# the INTERFACE target kitbag_endpoints and include "kitbag/endpoints.h".

set(_kitbag_endpoint_lines "")

# kitbag_endpoint(VARIABLE CONSTANT DEFAULT DOC): a cache variable and its C++ constant.
macro(kitbag_endpoint variable constant default doc)
  set(${variable} "${default}" CACHE STRING "${doc}")
  # Host names, ports and URL paths only, so the value is safe inside a C++ string literal.
  if(NOT "${${variable}}" MATCHES "^[A-Za-z0-9.:/_~-]+$")
    message(FATAL_ERROR "${variable}: \"${${variable}}\" is not a plain host or URL")
  endif()
  string(APPEND _kitbag_endpoint_lines
         "// ${doc}\ninline constexpr std::string_view ${constant} = \"${${variable}}\";\n")
endmacro()

kitbag_endpoint(KITBAG_K0S_REGISTRY kK0sRegistry "quay.io"
                "Registry where the k0s project publishes its images")
kitbag_endpoint(KITBAG_GITHUB_REGISTRY kGithubRegistry "ghcr.io" "GitHub's container registry")
kitbag_endpoint(KITBAG_DOCKER_HUB kDockerHub "docker.io" "Docker Hub")
kitbag_endpoint(KITBAG_CLOUD_MIRROR kCloudMirror "swr.cn-north-4.myhuaweicloud.com"
                "Public cloud mirror that republishes GitHub-registry images")
kitbag_endpoint(KITBAG_HUB_MIRROR kHubMirror "hub-mirror.orion2.example"
                "The product's own mirror of Docker Hub")
kitbag_endpoint(KITBAG_PRODUCT_REGISTRY kProductRegistry "registry.orion2.example"
                "The product's own container registry")
kitbag_endpoint(KITBAG_ARTIFACT_REPOSITORY kArtifactRepository "artifacts.orion2.example"
                "The product's artifact repository serving the Kubernetes binaries archive")

set(KITBAG_ENDPOINT_CONSTANTS "${_kitbag_endpoint_lines}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/endpoints.h.in
               ${PROJECT_BINARY_DIR}/generated/kitbag/endpoints.h @ONLY)
add_library(kitbag_endpoints INTERFACE)
target_include_directories(kitbag_endpoints INTERFACE ${PROJECT_BINARY_DIR}/generated)
