// The loopback sshd of the remote-archive tests: keys, configuration, start,
// readiness and the kill of its whole process tree.
#include "tests/support/sshd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace zortest {

namespace {

const char sshd_program[] = "/usr/sbin/sshd";
const char ssh_program[] = "/usr/bin/ssh";
const char keygen_program[] = "/usr/bin/ssh-keygen";

// A port on 127.0.0.1 that nothing listens on right now, or 0.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Whether something accepts connections on 127.0.0.1:PORT.
bool port_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every process below ROOT, from the parent links in /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      char *end;
      long pid = strtol(entry->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
      // "pid (command) state ppid ...": the command may hold blanks and parentheses.
      size_t close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      std::istringstream fields(stat.substr(close_paren + 1));
      std::string state;
      long ppid = 0;
      if (fields >> state >> ppid) children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto range = children.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

// The server's settings.  It listens on the loopback address only, lets in
// root alone with the key, and reads nothing from the user's home: no
// ~/.ssh/rc, no ~/.ssh/environment, the keys file of the scratch directory
// (whose parents, /tmp among them, are not "strict" enough for StrictModes).
std::string server_config(const std::string &dir, int port, const std::string &banner) {
  std::string path = "PATH=" + dir + "/bin:/usr/local/bin:/usr/bin:/bin";
  std::string config =
      "Port " + std::to_string(port) + "\n"
      "ListenAddress 127.0.0.1\n"
      "AddressFamily inet\n"
      "HostKey " + dir + "/host_key\n"
      "PidFile none\n"
      "AuthorizedKeysFile " + dir + "/authorized_keys\n"
      "UsePAM no\n"
      "PermitRootLogin prohibit-password\n"
      "AllowUsers root\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "StrictModes no\n"
      "PermitUserRC no\n"
      "PermitUserEnvironment no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "UseDNS no\n"
      "PermitTTY no\n"
      "X11Forwarding no\n"
      "AllowTcpForwarding no\n"
      "AllowAgentForwarding no\n"
      "AllowStreamLocalForwarding no\n"
      "LogLevel ERROR\n"
      "SetEnv " + path + " MARK=" + dir + "/mark";
  // The built programs carry sanitizers: the server's copy runs with the
  // same settings as the tests' own runs, and its reports come back on
  // standard error through the connection.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char *value = std::getenv(name); value && *value)
      config += std::string(" ") + name + "=" + value;
  config += "\n";
  if (!banner.empty()) config += "Banner " + dir + "/banner\n";
  return config;
}

// The client's settings: every host name goes to 127.0.0.1 at PORT, with
// the scratch key only (no agent, no default keys), the pre-written host
// key only, and nothing asked.  With -F, ssh reads neither /etc/ssh nor
// ~/.ssh/config, and does not make ~/.ssh.
std::string client_config(const std::string &dir, int port) {
  return "Host *\n"
         "  HostName 127.0.0.1\n"
         "  Port " + std::to_string(port) + "\n"
         "  AddressFamily inet\n"
         "  HostKeyAlias zortest-sshd\n"
         "  UserKnownHostsFile " + dir + "/known_hosts\n"
         "  GlobalKnownHostsFile /dev/null\n"
         "  StrictHostKeyChecking yes\n"
         "  CheckHostIP no\n"
         "  UpdateHostKeys no\n"
         "  IdentityFile " + dir + "/user_key\n"
         "  IdentitiesOnly yes\n"
         "  IdentityAgent none\n"
         "  PasswordAuthentication no\n"
         "  KbdInteractiveAuthentication no\n"
         "  BatchMode yes\n"
         "  ProxyCommand none\n"
         "  ControlMaster no\n"
         "  ControlPath none\n"
         "  ForwardAgent no\n"
         "  ForwardX11 no\n"
         "  RequestTTY no\n"
         "  PermitLocalCommand no\n"
         "  ConnectTimeout 10\n"
         "  ServerAliveInterval 5\n"
         "  ServerAliveCountMax 2\n";
}

}  // namespace

SshServer::~SshServer() { kill_all(); }

void SshServer::kill_all() {
  if (pid_ <= 0) return;
  // Collected before anything dies, so that no process is lost to a new parent.
  std::vector<pid_t> below = descendants(pid_);
  kill(pid_, SIGKILL);
  for (pid_t pid : below) kill(pid, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
}

std::string SshServer::start(const SshServerOptions &options) {
  const std::string &dir = dir_.path();
  for (const char *key : {"host_key", "user_key"}) {
    Result r = dir_.run(keygen_program, {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", dir_ / key});
    if (r.status != 0) return std::string("ssh-keygen failed: ") + r.err;
  }
  std::string host_key = dir_.read("host_key.pub");
  dir_.write("known_hosts", "zortest-sshd " + host_key);
  dir_.write("authorized_keys", dir_.read("user_key.pub"), 0600);
  dir_.write("ssh_config", "");  // rewritten below with the port
  dir_.write("rsh",
             "#!/bin/sh\n"
             "printf '%s\\n' \"$*\" >> '" + rsh_log() + "'\n"
             "exec " + ssh_program + " -F '" + (dir_ / "ssh_config") + "' \"$@\"\n",
             0755);
  dir_.mkdir("bin");
  dir_.symlink(wev_path(), "bin/wev");
  if (!options.banner.empty()) dir_.write("banner", options.banner);

  // The privilege-separation directory the server insists on.
  if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
    return std::string("cannot make /run/sshd: ") + std::strerror(errno);

  std::string log;
  // Another process may take the free port before the server binds it.
  for (int attempt = 0; attempt < 5; attempt++) {
    port_ = free_loopback_port();
    if (port_ == 0) return std::string("no free port: ") + std::strerror(errno);
    dir_.write("sshd_config", server_config(dir, port_, options.banner), 0600);
    dir_.write("ssh_config", client_config(dir, port_));

    std::string config = dir_ / "sshd_config", log_path = dir_ / "sshd.log";
    pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
      setsid();
      int null = open("/dev/null", O_RDONLY);
      int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null < 0 || out < 0) _exit(126);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      for (int fd = 3; fd < 1024; fd++) close(fd);
      char *const argv[] = {const_cast<char *>(sshd_program), const_cast<char *>("-D"),
                            const_cast<char *>("-e"), const_cast<char *>("-f"),
                            const_cast<char *>(config.c_str()), nullptr};
      char *const envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
      execve(sshd_program, argv, envp);
      _exit(127);
    }
    pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (port_accepts(port_)) return "";
      if (std::chrono::steady_clock::now() > deadline) {
        kill_all();
        return "sshd did not accept connections within 20 seconds:\n" + read_file(log_path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log = read_file(log_path);
    if (log.find("Address already in use") == std::string::npos) break;
  }
  return "sshd did not start:\n" + log;
}

}  // namespace zortest
