// Starting and stopping the test nginx. The port is one the kernel hands out for a moment and
// nginx binds right after; readiness is a successful TCP connect, tried a bounded number of
// times.
#include "nginx_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "testing/files.h"
#include "testing/programs.h"

#ifndef KITBAG_TEST_CA_SCRIPT
#error "KITBAG_TEST_CA_SCRIPT must name make-test-ca.sh"
#endif

namespace kitbag::testing {

// A failure noted in error_ ends the constructor without a throw, so callers ask ok() before they
// use url() or plainUrl().
NginxTls::NginxTls(const std::string& dir) : dir_(dir) {
  if (run({"bash", KITBAG_TEST_CA_SCRIPT, dir_}) != 0) {
    error_ = "making the test CA failed";
    return;
  }
  std::filesystem::create_directories(dir_ + "/www");
  std::filesystem::create_directories(dir_ + "/tmp");
  port_ = freePort();
  // plainPort_ starts at 0, so the loop draws at least once. Nothing holds port_ between the
  // calls, so the kernel may hand out the same number again; up to ten draws look for a different
  // one.
  for (int i = 0; i < 10 && (plainPort_ == 0 || plainPort_ == port_); ++i) plainPort_ = freePort();
  const std::string conf = dir_ + "/nginx.conf";
  // With daemon and master process off, the spawned PID is the server itself, the one waitpid and
  // kill act on. Both ports must be set by now, as url() and plainUrl() put them into the
  // redirects. nginx fills in $1, slash included: with port_ 4433, /to-https/p.tar redirects to
  // /p.tar on port 4433. The temporary stream closes at the end of the statement, so the file is
  // written out before nginx starts.
  std::ofstream(conf) << "daemon off;\n"
                         "master_process off;\n"
                         "pid "
                      << dir_ << "/nginx.pid;\n"
                      << "error_log " << dir_ << "/error.log;\n"
                      << "events { worker_connections 64; }\n"
                         "http {\n"
                         "  access_log off;\n"
                         "  client_body_temp_path "
                      << dir_ << "/tmp/body;\n"
                      << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
                      << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
                      << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
                      << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
                      << "  types { application/x-tar tar; application/gzip gz tgz; }\n"
                         "  server {\n"
                         "    listen 127.0.0.1:"
                      << port_ << " ssl;\n"
                      << "    ssl_certificate " << dir_ << "/server.pem;\n"
                      << "    ssl_certificate_key " << dir_ << "/server.key;\n"
                      << "    root " << dir_ << "/www;\n"
                      << "    location /gz/ { gzip on; gzip_types application/x-tar; "
                         "gzip_min_length 0; }\n"
                      << "    location /to-https/ { rewrite ^/to-https(/.*)$ " << url("$1")
                      << " redirect; }\n"
                      << "    location /to-http/ { rewrite ^/to-http(/.*)$ " << plainUrl("$1")
                      << " redirect; }\n"
                      << "  }\n"
                      << "  server {\n"
                      << "    listen 127.0.0.1:" << plainPort_ << ";\n"
                      << "    access_log " << plainLog() << ";\n"
                      << "    root " << dir_ << "/www;\n"
                      << "  }\n"
                      << "}\n";
  const std::vector<std::string> argv = {
      "nginx", "-p", dir_, "-c", conf, "-e", dir_ + "/error.log"};
  std::vector<char*> args;
  // The pointers borrow from argv, which must stay alive and unchanged until the spawn; the null
  // after them ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, args.data(), environ) != 0) {
    // -1 makes the destructor return early; kill() with -1 would signal every process the user may
    // signal.
    pid_ = -1;
    error_ = "nginx could not be started";
    return;
  }
  // Bounded: 250 tries, 20 ms apart.
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    // Zero means nginx still runs. Its PID means it has ended and is reaped here, so pid_ is
    // cleared to keep the destructor from signalling a number the system may have reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "nginx exited: " + readFile(dir_ + "/error.log");
      return;
    }
    if (canConnect(port_) && canConnect(plainPort_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ stays set, so the destructor still stops an nginx that runs but never listened.
  error_ = "nginx did not listen on ports " + std::to_string(port_) + " and " +
           std::to_string(plainPort_);
}

NginxTls::~NginxTls() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM gets about five seconds (250 times 20 ms); an exit reaped in this loop skips the
  // SIGKILL.
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string NginxTls::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxTls::plainUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plainPort_) + path;
}

}  // namespace kitbag::testing
