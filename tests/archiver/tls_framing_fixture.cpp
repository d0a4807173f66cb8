/*
 * Runs a Python TLS server as a child process for as long as the object lives. The constructor
 * makes the certificates, picks a port, spawns the server and polls until the port accepts or the
 * child exits. Failures are kept as text in error_, and pid_ tells the destructor whether a child
 * is left to kill and reap.
 */
#include "tls_framing_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "testing/programs.h"

#ifndef KITBAG_TEST_CA_SCRIPT
#error "KITBAG_TEST_CA_SCRIPT must name make-test-ca.sh"
#endif
#ifndef KITBAG_TLS_FRAMING_SERVER
#error "KITBAG_TLS_FRAMING_SERVER must name tls_framing_server.py"
#endif

namespace kitbag::testing {

TlsFramingServer::TlsFramingServer(const std::string& dir) : dir_(dir) {
  if (run({"bash", KITBAG_TEST_CA_SCRIPT, dir_ + "/ca"}) != 0) {
    error_ = "making the test CA failed";
    return;
  }
  port_ = freePort();
  const std::vector<std::string> argv = {"python3",
                                         KITBAG_TLS_FRAMING_SERVER,
                                         dir_ + "/ca/server.pem",
                                         dir_ + "/ca/server.key",
                                         std::to_string(port_),
                                         dir_ + "/www"};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, args.data(), environ) != 0) {
    // The destructor takes a PID of zero or below as nothing to stop.
    pid_ = -1;
    error_ = "python3 could not be started";
    return;
  }
  // Bounded: 250 tries, 20 ms apart.
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so its PID must not be signalled later.
      pid_ = -1;
      error_ = "the TLS server exited";
      return;
    }
    if (canConnect(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child may still run here; pid_ is kept so that the destructor ends it.
  error_ = "the TLS server did not listen on port " + std::to_string(port_);
}

TlsFramingServer::~TlsFramingServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace kitbag::testing
