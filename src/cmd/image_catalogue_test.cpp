// The catalogue against its table: every row in order, references formed from the build-time
// hosts, archive names, and which rows are always pulled.
#include "cmd/image_catalogue.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "kitbag/endpoints.h"

namespace kitbag::cmd {
namespace {

// Expands {K0S} {GHCR} {HUB} {CLOUD} {MIRROR} {PRODUCT} to the configured hosts.
std::string expand(std::string text) {
  // The braces belong to the token, so they disappear with it. Text that holds none of these
  // tokens comes back unchanged, which is what happens to an empty fallback.
  const std::pair<std::string, std::string_view> hosts[] = {
      {"{K0S}", endpoints::kK0sRegistry},  {"{GHCR}", endpoints::kGithubRegistry},
      {"{HUB}", endpoints::kDockerHub},    {"{CLOUD}", endpoints::kCloudMirror},
      {"{MIRROR}", endpoints::kHubMirror}, {"{PRODUCT}", endpoints::kProductRegistry},
  };
  // One token is replaced throughout the text before the next is tried, so the order of tokens
  // within the text does not matter. In "{CLOUD}/ddn-k8s/{GHCR}/flannel-io/flannel:v0.27.4" the
  // {GHCR} in the middle is replaced on the second pass and the leading {CLOUD} on the fourth.
  for (const auto& [token, host] : hosts) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), host);
      // The search resumes after the inserted host, so the loop moves forward and ends even if a
      // host contained the token's own text.
      at += host.size();
    }
  }
  return text;
}

// The expected form of one catalogue row. Name and fallback are templates that must go through
// expand() before they are compared, while save is compared as written.
struct Row {
  const char* name;
  const char* fallback;
  const char* save;
  bool force;
};

// The expected catalogue, written out by hand instead of derived from imageCatalogue(), so a
// changed version, host or archive name has to be entered here as well. The position of a row
// counts, because RowsInOrder compares index by index.
const Row kTable[] = {
    {"{K0S}/k0sproject/apiserver-network-proxy-agent:v0.32.0",
     "{PRODUCT}/external/apiserver-network-proxy-agent:v0.32.0",
     "k0s.apiserver-network-proxy-agent.tar", false},
    {"{K0S}/k0sproject/cni-node:1.7.1-k0s.0", "", "k0s.cni-node.tar", false},
    {"{K0S}/k0sproject/coredns:1.12.2", "", "k0s.coredns.tar", false},
    {"{K0S}/k0sproject/kube-proxy:v1.33.4", "", "k0s.kube-proxy.tar", false},
    {"{K0S}/k0sproject/kube-router:v2.5.0-iptables1.8.11-0", "", "k0s.kube-router.tar", false},
    {"{K0S}/k0sproject/metrics-server:v0.7.2-0", "", "k0s.metrics-server.tar", false},
    {"{K0S}/k0sproject/pause:3.10.1", "", "k0s.pause.tar", false},
    {"{GHCR}/flannel-io/flannel:v0.27.4", "{CLOUD}/ddn-k8s/{GHCR}/flannel-io/flannel:v0.27.4",
     "flannel.tar", false},
    {"{GHCR}/flannel-io/flannel-cni-plugin:v1.8.0-flannel1",
     "{CLOUD}/ddn-k8s/{GHCR}/flannel-io/flannel-cni-plugin:v1.8.0-flannel1",
     "flannel-cni-plugin.tar", false},
    {"{HUB}/longhornio/longhorn-engine:v1.10.0", "{MIRROR}/longhornio/longhorn-engine:v1.10.0",
     "longhorn.longhorn-engine.tar", false},
    {"{HUB}/longhornio/longhorn-manager:v1.10.0", "{MIRROR}/longhornio/longhorn-manager:v1.10.0",
     "longhorn.longhorn-manager.tar", false},
    {"{HUB}/longhornio/longhorn-instance-manager:v1.10.0",
     "{MIRROR}/longhornio/longhorn-instance-manager:v1.10.0",
     "longhorn.longhorn-instance-manager.tar", false},
    {"{HUB}/longhornio/longhorn-share-manager:v1.10.0",
     "{MIRROR}/longhornio/longhorn-share-manager:v1.10.0", "longhorn.longhorn-share-manager.tar",
     false},
    {"{HUB}/longhornio/longhorn-ui:v1.10.0", "{MIRROR}/longhornio/longhorn-ui:v1.10.0",
     "longhorn.longhorn-ui.tar", false},
    {"{HUB}/longhornio/csi-snapshotter:v8.3.0-20250826",
     "{MIRROR}/longhornio/csi-snapshotter:v8.3.0-20250826", "longhorn.csi-snapshotter.tar", false},
    {"{HUB}/longhornio/csi-resizer:v1.14.0-20250826",
     "{MIRROR}/longhornio/csi-resizer:v1.14.0-20250826", "longhorn.csi-resizer.tar", false},
    {"{HUB}/longhornio/csi-provisioner:v5.3.0-20250826",
     "{MIRROR}/longhornio/csi-provisioner:v5.3.0-20250826", "longhorn.csi-provisioner.tar", false},
    {"{HUB}/longhornio/livenessprobe:v2.16.0-20250826",
     "{MIRROR}/longhornio/livenessprobe:v2.16.0-20250826", "longhorn.livenessprobe.tar", false},
    {"{HUB}/longhornio/csi-node-driver-registrar:v2.14.0-20250826",
     "{MIRROR}/longhornio/csi-node-driver-registrar:v2.14.0-20250826",
     "longhorn.csi-node-driver-registrar.tar", false},
    {"{HUB}/longhornio/csi-attacher:v4.9.0-20250826",
     "{MIRROR}/longhornio/csi-attacher:v4.9.0-20250826", "longhorn.csi-attacher.tar", false},
    {"{PRODUCT}/external/alpine:3.22.2", "", "alpine.tar", true},
    {"{PRODUCT}/external/nginx:1.29.1-alpine3.22", "", "nginx.1.29.1-alpine3.22.tar", false},
    {"{HUB}/bitpoke/mysql-operator:v0.6.3", "{MIRROR}/bitpoke/mysql-operator:v0.6.3",
     "bitpoke.mysql-operator.v0.6.3.tar", false},
    {"{HUB}/bitpoke/mysql-operator-orchestrator:v0.6.3",
     "{MIRROR}/bitpoke/mysql-operator-orchestrator:v0.6.3",
     "bitpoke.mysql-operator-orchestrator.v0.6.3.tar", false},
    {"{HUB}/bitpoke/mysql-operator-sidecar-8.0:v0.6.3",
     "{MIRROR}/bitpoke/mysql-operator-sidecar-8.0:v0.6.3",
     "bitpoke.mysql-operator-sidecar-8.0.v0.6.3.tar", false},
    {"{HUB}/library/percona:8.0.28-20", "{MIRROR}/library/percona:8.0.28-20",
     "percona.8.0.28-20.tar", false},
    {"{HUB}/prom/mysqld-exporter:v0.13.0", "{MIRROR}/prom/mysqld-exporter:v0.13.0",
     "prom.mysqld-exporter.v0.13.0.tar", false},
    {"{HUB}/bitnami/redis:8.2.2", "{PRODUCT}/external/bitnami/redis:8.2.2",
     "bitnami.redis.8.2.2.tar", false},
    {"{PRODUCT}/external/elasticsearch:7.17.28", "", "elasticsearch.7.17.28.tar", false},
    {"{PRODUCT}/external/kibana:7.17.28", "", "kibana.7.17.28.tar", false},
    {"{PRODUCT}/external/emqx:5.1", "", "emqx.5.1.tar", false},
    {"{PRODUCT}/orion2/admin-web:latest", "", "app.admin-web.tar", true},
    {"{PRODUCT}/orion2/user-web:latest", "", "app.user-web.tar", true},
    {"{PRODUCT}/orion2/user-manager:latest", "", "app.user-manager.tar", true},
    {"{PRODUCT}/orion2/gateway-controller:latest", "", "app.gateway-controller.tar", true},
    {"{PRODUCT}/orion2/client-server:latest", "", "app.client-server.tar", true},
    {"{PRODUCT}/orion2/task-service:latest", "", "app.task-service.tar", true},
    {"{PRODUCT}/orion2/data-service:latest", "", "app.data-service.tar", true},
    {"{PRODUCT}/orion2/network-agent:v2.4.0", "", "app.network-agent.tar", true},
};

// Compares the four fields of a row one by one, so a failure names the field that differs as well
// as the row.
TEST(ImageCatalogue, RowsInOrder) {
  const std::vector<Images> rows = imageCatalogue();
  // This has to be an ASSERT: the loop below indexes kTable by the catalogue's size and would read
  // past its end if the catalogue were longer.
  ASSERT_EQ(rows.size(), std::size(kTable));
  // The literal count catches a row that was added to or dropped from the catalogue and the table
  // together, which the comparison above would accept.
  ASSERT_EQ(rows.size(), 39u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows are numbered from 1 in failure messages, so index 0 is reported as "row 1".
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(rows[i].Name, expand(kTable[i].name));
    EXPECT_EQ(rows[i].Fallback, expand(kTable[i].fallback));
    EXPECT_EQ(rows[i].Save, kTable[i].save);
    EXPECT_EQ(rows[i].Force, kTable[i].force);
  }
}

// Checks the rules shared by the product's own services, which fill the end of the catalogue at
// indexes 31 to 38, rows 32 to 39. The bounds are literal, so a row inserted before them shifts
// the block and the indexes here must move with it.
TEST(ImageCatalogue, ProductServices) {
  const std::vector<Images> rows = imageCatalogue();
  ASSERT_EQ(rows.size(), 39u);
  // The trailing slash makes the prefix end at the host, so a longer host name that merely begins
  // with the registry's does not pass.
  const std::string registry = std::string(endpoints::kProductRegistry) + "/";
  const std::regex app(R"(app\.[a-z0-9-]+\.tar)");
  for (size_t i = 31; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: the result is 0 on a match and npos otherwise.
    EXPECT_EQ(rows[i].Name.rfind(registry, 0), 0u);
    EXPECT_TRUE(std::regex_match(rows[i].Save, app));
    EXPECT_TRUE(rows[i].Fallback.empty());
    EXPECT_TRUE(rows[i].Force);
    // The tag is what follows the last colon, so a port in the registry host would not be taken
    // for it. "network-agent:v2.4.0" gives "v2.4.0". A name without a colon yields the whole name,
    // because npos + 1 wraps to 0, and then fails the tag checks below.
    const std::string tag = rows[i].Name.substr(rows[i].Name.rfind(':') + 1);
    // Index 38 is the last row, network-agent. It carries a fixed three-part version, unlike the
    // seven services before it, which follow "latest".
    if (i < 38) {
      EXPECT_EQ(tag, "latest");
    } else {
      EXPECT_TRUE(std::regex_match(tag, std::regex(R"(v\d+\.\d+\.\d+)"))) << tag;
    }
  }
}

// Guards what saving relies on: insert() reports false in its second member when the value is
// already in the set, so the first repeated name fails with that name in the message.
TEST(ImageCatalogue, DistinctArchivesAndReferences) {
  std::set<std::string> archives, names;
  for (const Images& row : imageCatalogue()) {
    // The archives share one directory, so two rows with the same file name would write to the
    // same path.
    EXPECT_TRUE(archives.insert(row.Save).second) << row.Save;
    EXPECT_TRUE(names.insert(row.Name).second) << row.Name;
    // The name is joined to the image directory as it stands. A slash in it would point into a
    // subdirectory, which the images command's pre-run step does not create.
    EXPECT_EQ(row.Save.find('/'), std::string::npos) << row.Save;
  }
}

}  // namespace
}  // namespace kitbag::cmd
