// The catalogue rows. References are formed from the build-time registry hosts: host + "/" +
// path, except the cloud mirror, which republishes GitHub-registry images under
// "/ddn-k8s/<github host>/".
#include "cmd/image_catalogue.h"

#include <string_view>

#include "kitbag/endpoints.h"

namespace kitbag::cmd {
namespace {

// Puts one slash between the parts and checks neither, so a host must not end in a slash and a
// path must not begin with one, or the reference gets two. The result owns its text, so the views
// need to live only for the call.
std::string on(std::string_view host, std::string_view path) {
  std::string ref(host);
  ref += '/';
  ref += path;
  return ref;
}

// Each of these wrappers binds one registry host, so a row states only the path and a changed host
// constant reaches every row built with that wrapper. The path includes the tag, which passes
// through unread: "k0sproject/pause:3.10.1" simply follows the host and a slash.
std::string k0s(std::string_view path) { return on(endpoints::kK0sRegistry, path); }
std::string github(std::string_view path) { return on(endpoints::kGithubRegistry, path); }
std::string hub(std::string_view path) { return on(endpoints::kDockerHub, path); }
std::string hubMirror(std::string_view path) { return on(endpoints::kHubMirror, path); }
std::string product(std::string_view path) { return on(endpoints::kProductRegistry, path); }
std::string cloudMirror(std::string_view path) {
  // The inner call builds the mirror's path and the outer one puts the mirror's host in front.
  // "flannel-io/flannel:v0.27.4" thus becomes the mirror host, "/ddn-k8s/", the GitHub registry
  // host, a slash and that same text. The inner string is a temporary that lives until the outer
  // call has returned, so the view of it stays valid.
  return on(endpoints::kCloudMirror,
            on("ddn-k8s/" + std::string(endpoints::kGithubRegistry), path));
}

// A Docker Hub image with the product's mirror of it as the fallback.
Images hubRow(std::string_view path, std::string save) {
  // Both references use the same path, so the mirror has to hold the image under the same
  // repository and tag. Where the paths differ, as for redis with its "external/" prefix, the row
  // is written out in full. `save` is not derived from the path, so a version in a file name has
  // to be changed together with the tag.
  return Images{hub(path), hubMirror(path), std::move(save), false};
}

// One of the product's own services: always pulled, archived as "app.<short>.tar".
Images appRow(std::string_view path, std::string_view shortName) {
  // The empty second reference means there is no fallback. The short name "gateway-controller"
  // gives "app.gateway-controller.tar"; the tag is not part of it, so a new tag keeps the file
  // name.
  return Images{product(path), "", "app." + std::string(shortName) + ".tar", true};
}

}  // namespace

// The list is built anew on each call and belongs to the caller. Row order matters, as a failing
// row keeps the later ones from being processed. Archive names have to stay distinct, because the
// archives share one directory and two rows with the same name would claim the same file. The last
// field is true for alpine and the appRow entries and false for the others.
std::vector<Images> imageCatalogue() {
  return {
      {k0s("k0sproject/apiserver-network-proxy-agent:v0.32.0"),
       product("external/apiserver-network-proxy-agent:v0.32.0"),
       "k0s.apiserver-network-proxy-agent.tar", false},
      {k0s("k0sproject/cni-node:1.7.1-k0s.0"), "", "k0s.cni-node.tar", false},
      {k0s("k0sproject/coredns:1.12.2"), "", "k0s.coredns.tar", false},
      {k0s("k0sproject/kube-proxy:v1.33.4"), "", "k0s.kube-proxy.tar", false},
      {k0s("k0sproject/kube-router:v2.5.0-iptables1.8.11-0"), "", "k0s.kube-router.tar", false},
      {k0s("k0sproject/metrics-server:v0.7.2-0"), "", "k0s.metrics-server.tar", false},
      {k0s("k0sproject/pause:3.10.1"), "", "k0s.pause.tar", false},
      {github("flannel-io/flannel:v0.27.4"), cloudMirror("flannel-io/flannel:v0.27.4"),
       "flannel.tar", false},
      {github("flannel-io/flannel-cni-plugin:v1.8.0-flannel1"),
       cloudMirror("flannel-io/flannel-cni-plugin:v1.8.0-flannel1"), "flannel-cni-plugin.tar",
       false},
      hubRow("longhornio/longhorn-engine:v1.10.0", "longhorn.longhorn-engine.tar"),
      hubRow("longhornio/longhorn-manager:v1.10.0", "longhorn.longhorn-manager.tar"),
      hubRow("longhornio/longhorn-instance-manager:v1.10.0",
             "longhorn.longhorn-instance-manager.tar"),
      hubRow("longhornio/longhorn-share-manager:v1.10.0", "longhorn.longhorn-share-manager.tar"),
      hubRow("longhornio/longhorn-ui:v1.10.0", "longhorn.longhorn-ui.tar"),
      hubRow("longhornio/csi-snapshotter:v8.3.0-20250826", "longhorn.csi-snapshotter.tar"),
      hubRow("longhornio/csi-resizer:v1.14.0-20250826", "longhorn.csi-resizer.tar"),
      hubRow("longhornio/csi-provisioner:v5.3.0-20250826", "longhorn.csi-provisioner.tar"),
      hubRow("longhornio/livenessprobe:v2.16.0-20250826", "longhorn.livenessprobe.tar"),
      hubRow("longhornio/csi-node-driver-registrar:v2.14.0-20250826",
             "longhorn.csi-node-driver-registrar.tar"),
      hubRow("longhornio/csi-attacher:v4.9.0-20250826", "longhorn.csi-attacher.tar"),
      {product("external/alpine:3.22.2"), "", "alpine.tar", true},
      {product("external/nginx:1.29.1-alpine3.22"), "", "nginx.1.29.1-alpine3.22.tar", false},
      hubRow("bitpoke/mysql-operator:v0.6.3", "bitpoke.mysql-operator.v0.6.3.tar"),
      hubRow("bitpoke/mysql-operator-orchestrator:v0.6.3",
             "bitpoke.mysql-operator-orchestrator.v0.6.3.tar"),
      hubRow("bitpoke/mysql-operator-sidecar-8.0:v0.6.3",
             "bitpoke.mysql-operator-sidecar-8.0.v0.6.3.tar"),
      hubRow("library/percona:8.0.28-20", "percona.8.0.28-20.tar"),
      hubRow("prom/mysqld-exporter:v0.13.0", "prom.mysqld-exporter.v0.13.0.tar"),
      {hub("bitnami/redis:8.2.2"), product("external/bitnami/redis:8.2.2"),
       "bitnami.redis.8.2.2.tar", false},
      {product("external/elasticsearch:7.17.28"), "", "elasticsearch.7.17.28.tar", false},
      {product("external/kibana:7.17.28"), "", "kibana.7.17.28.tar", false},
      {product("external/emqx:5.1"), "", "emqx.5.1.tar", false},
      appRow("orion2/admin-web:latest", "admin-web"),
      appRow("orion2/user-web:latest", "user-web"),
      appRow("orion2/user-manager:latest", "user-manager"),
      appRow("orion2/gateway-controller:latest", "gateway-controller"),
      appRow("orion2/client-server:latest", "client-server"),
      appRow("orion2/task-service:latest", "task-service"),
      appRow("orion2/data-service:latest", "data-service"),
      appRow("orion2/network-agent:v2.4.0", "network-agent"),
  };
}

}  // namespace kitbag::cmd
