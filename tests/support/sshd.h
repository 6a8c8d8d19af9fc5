// A throwaway OpenSSH server on the loopback address for end-to-end tests
// of remote archives, and the client wrapper that reaches it.
#pragma once

#include <sys/types.h>
#include <string>

#include "tests/support/cli.h"

namespace zortest {

// What the server is started with.
struct SshServerOptions {
  // Text the server sends before authentication (the client prints it on
  // standard error); none when empty.
  std::string banner{};
};

// An sshd of its own, listening on 127.0.0.1 at a free port only, with its
// host key, a user key and authorized_keys in a scratch directory of its
// own, no PAM, root allowed in with the key, and neither the configuration
// files of /etc/ssh nor anything of the real ~/.ssh read by either side.  The built server is on the PATH of the
// remote login as "wev".  The server and every process it started are
// killed when the object goes away, also when the test failed.
class SshServer {
 public:
  SshServer() = default;
  ~SshServer();
  SshServer(const SshServer &) = delete;
  SshServer &operator=(const SshServer &) = delete;

  // Makes the keys and configuration, starts the server and waits until its
  // port accepts connections.  Empty on success, else what went wrong
  // (with the server's own log); call once.
  std::string start(const SshServerOptions &options = {});

  // The remote shell to give zor as --rsh-command: it runs /usr/bin/ssh
  // with this server's client configuration and the arguments it is given
  // (any host name reaches 127.0.0.1 at this port), after appending those
  // arguments as one line to rsh_log().
  std::string rsh_command() const { return dir_ / "rsh"; }
  std::string rsh_log() const { return dir_ / "rsh.log"; }
  // The folder on the remote PATH that holds "wev".
  std::string bin_dir() const { return dir_ / "bin"; }
  // The value of $MARK in every remote login: a file name that nothing
  // should ever create, for tests that text must not reach the remote shell.
  std::string mark() const { return dir_ / "mark"; }
  int port() const { return port_; }

  // Kills the server and every process below it (the connections' server
  // processes and what they run) with SIGKILL, by process id, and reaps the
  // server.  Nothing when it is not running.
  void kill_all();

 private:
  Scratch dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zortest
