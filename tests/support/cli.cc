#include "tests/support/cli.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ZOR_BINARY
#define ZOR_BINARY "zor"
#endif
#ifndef WEV_BINARY
#define WEV_BINARY "wev"
#endif
#ifndef SYSCALL_FILTER_BINARY
#define SYSCALL_FILTER_BINARY "syscall_filter"
#endif
#ifndef TESTS_SOURCE_DIR
#define TESTS_SOURCE_DIR "tests"
#endif

namespace zortest {

const std::string &zor_path() { static const std::string p = ZOR_BINARY; return p; }
const std::string &wev_path() { static const std::string p = WEV_BINARY; return p; }
const std::string &zor_prefix() { static const std::string p = zor_path() + ": "; return p; }
const std::string &syscall_filter_path() {
  static const std::string p = SYSCALL_FILTER_BINARY;
  return p;
}
const std::string &tests_dir() { static const std::string p = TESTS_SOURCE_DIR; return p; }
std::string try_help(const std::string &program) {
  return "Try `" + program + " --help' or `" + program + " --usage' for more information.\n";
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

namespace {

// The text comes from errno as it stands on entry, so nothing that may change errno belongs
// between the failed call and this one.
[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new directory below TMPDIR (or /tmp) whose name starts with STEM, with
// permissions MODE.
std::string make_temp_dir(const char *stem, mode_t mode) {
  // An empty TMPDIR counts as unset.
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
  // mkdtemp replaces the X's in place, so templ then holds the real path. It creates the directory
  // with mode 0700, which is why the chmod follows.
  if (!mkdtemp(templ.data())) fail("mkdtemp");
  ::chmod(templ.c_str(), mode);
  return templ;
}

// Sanitizer reports of the programs run (and of everything they start in
// turn) go to files in one directory of this test process, so that a report
// is seen even when the program's standard error is closed or redirected.
class ReportDir {
 public:
  // Programs run as another user write here too.
  ReportDir() : path_(make_temp_dir("zortest-reports", 01777)) {}
  ~ReportDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The directory is made at the first call and removed when the test process exits normally.
// Children must therefore leave by _exit, which skips static destructors; exit would delete the
// directory under the parent.
const std::string &report_dir() {
  static const ReportDir dir;
  return dir.path();
}

// Text that only a sanitizer report holds.
bool has_sanitizer_report(const std::string &text) {
  for (const char *marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ",
                             "SUMMARY: UndefinedBehaviorSanitizer"})
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

// Fails the current test when the run left a sanitizer report behind, and
// adds the report to the run's standard error.
void check_sanitizer_reports(const std::string &program, Result &result) {
  std::string reports;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(report_dir(), ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    reports += ss.str();
    // Each report is deleted once read, otherwise the next run would be blamed for it too.
    std::filesystem::remove(entry.path(), ec);
  }
  // Standard error counts only when it holds a marker, since ordinary messages go there; in the
  // report files any text at all is a failure.
  if (has_sanitizer_report(result.err)) reports += result.err;
  if (reports.empty()) return;
  result.err += reports;
  ADD_FAILURE() << "sanitizer report from a run of " << program << ":\n" << reports;
}

// Later steps override earlier ones: base values, then variables kept from the test process, then
// options.env, then options.unset. A name in both env and unset ends up removed. The sanitizer
// variables come last, so they are set even when unset names them.
std::vector<std::string> make_environment(const RunOptions &options) {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"HOME", "/root"},
      {"TZ", "UTC"},
      {"LC_ALL", "C"},
  };
  if (const char *p = std::getenv("PATH")) env["PATH"] = p;
  for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"})
    if (const char *v = std::getenv(keep)) env[keep] = v;
  for (const auto &kv : options.env) env[kv.first] = kv.second;
  for (const auto &name : options.unset) env.erase(name);
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    std::string &value = env[name];
    // Sanitizer options are separated by colons: "a=1" becomes "a=1:log_path=<dir>/report", while
    // an empty value gets no leading colon.
    if (!value.empty()) value += ':';
    value.append("log_path=").append(report_dir()).append("/report");
  }
  std::vector<std::string> out;
  for (const auto &kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// The pointers refer to the strings in V, which must outlive the result and stay unchanged. The
// null at the end is what execve needs to find the end of the list.
std::vector<char *> c_strings(std::vector<std::string> &v) {
  std::vector<char *> out;
  for (auto &s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

TmpfsMount::TmpfsMount(const std::string &path) : path_(path) {
  // Once per process: a mount namespace of its own, nothing in it shared
  // with the one it came from.
  static const bool private_namespace =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  mounted_ = private_namespace && mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
}

bool TmpfsMount::move_to(const std::string &path) {
  if (!mounted_ || mount(path_.c_str(), path.c_str(), nullptr, MS_MOVE, nullptr) != 0) return false;
  path_ = path;
  return true;
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

// Mode 0755 lets a program run under options.as_user enter the directory.
Scratch::Scratch() : path_(make_temp_dir("zortest", 0755)) {}

Scratch::~Scratch() {
  std::error_code ec;
  // Make everything removable first: tests leave unreadable directories behind.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The chmod comes before the iterator's increment, which is what opens the directory to
    // descend. Symbolic links are left out because chmod follows them and would change a target
    // outside the scratch directory.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

Result Scratch::run(const std::string &program, const std::vector<std::string> &args,
                    const RunOptions &options) const {
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  if (options.input && pipe(in_pipe) != 0) fail("pipe");
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) fail("pipe");

  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = make_environment(options);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  std::string cwd = options.cwd.empty() ? path_ : options.cwd;

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (options.input) {
      dup2(in_pipe[0], 0);
      close(in_pipe[0]);
      close(in_pipe[1]);
    } else {
      close(0);  // like CI: no standard input at all
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Nothing else the test process holds, or inherited, reaches the
    // child: descriptor limits and counts mean the same on every machine.
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);
    setsid();  // no controlling terminal
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (options.as_user) {
      gid_t gid = unprivileged_gid();
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*options.as_user) != 0)
        _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.input) close(in_pipe[0]);

  Result result;
  std::string pending = options.input.value_or("");
  size_t written = 0;
  int in_fd = options.input ? in_pipe[1] : -1;
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (in_fd >= 0 && pending.empty()) { close(in_fd); in_fd = -1; }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int fds_open = 2;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  bool killed = false;
  sighandler_t old = signal(SIGPIPE, SIG_IGN);
  while (fds_open > 0 || in_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p[3];
    int n = 0;
    if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) p[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    if (poll(p, n, (int)std::min<long long>(left, 1000)) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int i = 0; i < n; i++) {
      if (!p[i].revents) continue;
      if (p[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, pending.data() + written, pending.size() - written);
        if (w > 0) written += w;
        if (w < 0 && errno != EAGAIN) written = pending.size();
        if (written == pending.size()) { close(in_fd); in_fd = -1; }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(p[i].fd, buf, sizeof buf);
      if (r > 0) {
        (p[i].fd == out_fd ? result.out : result.err).append(buf, r);
      } else if (r == 0 || errno != EINTR) {
        close(p[i].fd);
        if (p[i].fd == out_fd) out_fd = -1; else err_fd = -1;
        fds_open--;
      }
    }
  }
  signal(SIGPIPE, old);
  for (int fd : {out_fd, err_fd, in_fd})
    if (fd >= 0) close(fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  result.status = decode_status(wstatus);
  if (killed) result.err += "\n[test harness: killed after timeout]\n";
  check_sanitizer_reports(program, result);
  return result;
}

Result Scratch::zor(const std::vector<std::string> &args, const RunOptions &options) const {
  return run(zor_path(), args, options);
}

Result Scratch::wev(const std::vector<std::string> &args, const RunOptions &options) const {
  return run(wev_path(), args, options);
}

// Errors are ignored here because the caller's own system call then fails and reports the path.
static void make_parents(const std::string &path) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
}

void Scratch::write(const std::string &name, const std::string &data, mode_t mode) const {
  std::string p = *this / name;
  make_parents(p);
  // open applies the mode only to a new file and reduces it by the umask, so fchmod sets it
  // exactly afterwards.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) fail("open " + p);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) { ::close(fd); fail("write " + p); }
    done += w;
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::string Scratch::read(const std::string &name) const {
  std::ifstream in(*this / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Scratch::exists(const std::string &name) const {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link exists.
  return ::lstat((*this / name).c_str(), &st) == 0;
}

void Scratch::mkdir(const std::string &name, mode_t mode) const {
  std::string p = *this / name;
  make_parents(p);
  // An existing directory is accepted and still gets MODE from the chmod below.
  if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) fail("mkdir " + p);
  ::chmod(p.c_str(), mode);
}

// TARGET is stored as given, not taken relative to the scratch directory; in link both names are.
void Scratch::symlink(const std::string &target, const std::string &name) const {
  std::string p = *this / name;
  make_parents(p);
  if (::symlink(target.c_str(), p.c_str()) != 0) fail("symlink " + p);
}

void Scratch::link(const std::string &existing, const std::string &name) const {
  std::string p = *this / name;
  make_parents(p);
  if (::link((*this / existing).c_str(), p.c_str()) != 0) fail("link " + p);
}

void Scratch::mkfifo(const std::string &name, mode_t mode) const {
  std::string p = *this / name;
  make_parents(p);
  if (::mkfifo(p.c_str(), mode) != 0) fail("mkfifo " + p);
}

void Scratch::write_sparse(const std::string &name, off_t size,
                           const std::vector<SparsePiece> &pieces) const {
  write(name, "");
  std::string p = *this / name;
  int fd = ::open(p.c_str(), O_WRONLY);
  if (fd < 0) fail("open " + p);
  for (const SparsePiece &piece : pieces)
    if (::pwrite(fd, piece.data.data(), piece.data.size(), piece.offset) !=
        ssize_t(piece.data.size()))
      fail("pwrite " + p);
  if (::ftruncate(fd, size) != 0) fail("ftruncate " + p);
  ::close(fd);
}

void Scratch::set_times(const std::string &name, time_t atime, time_t mtime, long nsec) const {
  struct timespec ts[2] = {{atime, nsec}, {mtime, nsec}};
  if (::utimensat(AT_FDCWD, (*this / name).c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    fail("utimensat " + name);
}

Result run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                       const std::string &input, const std::string &cwd,
                       const std::map<std::string, std::string> &env, int timeout_seconds) {
  RunOptions options;
  options.env = env;
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = make_environment(options);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  int master = -1;
  // The child gets the terminal as descriptors 0, 1 and 2, so standard output and standard error
  // arrive mixed in result.out.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) fail("forkpty");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  Result result;
  size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) { kill(pid, SIGKILL); killed = true; break; }
    pollfd p = {master, POLLIN, 0};
    // POLLOUT is asked for only while input remains; a terminal that is ready for writing would
    // otherwise make poll return at once every time.
    if (written < input.size()) p.events |= POLLOUT;
    int r = poll(&p, 1, (int)std::min<long long>(left, 200));
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p.revents & POLLOUT) && written < input.size()) {
      // Type one line at a time, so a prompt is answered after it appears.
      size_t end = input.find('\n', written);
      // For "a\nb" the first turn sends "a\n" (end = 2) and the next sends "b" (end = 3, the
      // size), as no newline follows.
      end = end == std::string::npos ? input.size() : end + 1;
      ssize_t w = write(master, input.data() + written, end - written);
      if (w > 0) written += w;
    }
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) result.out.append(buf, n);
      else break;  // EIO: the child closed the terminal
    }
  }
  // Closing before the wait hangs up the terminal, so a child still reading from it does not wait
  // for more input.
  close(master);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  result.status = decode_status(wstatus);
  if (killed) result.err += "[test harness: killed after timeout]\n";
  // Reports printed on the terminal are copied to err, because check_sanitizer_reports looks only
  // there and in the report files.
  if (has_sanitizer_report(result.out)) result.err += result.out;
  check_sanitizer_reports(program, result);
  return result;
}

namespace {
// Open events of directories too.
constexpr uint64_t kHeldOpens = FAN_OPEN_PERM | FAN_ONDIR;
}  // namespace

OpenHold::OpenHold(const std::string &path) : path_(path) {
  fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, kHeldOpens, AT_FDCWD, path.c_str()) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

OpenHold::~OpenHold() {
  if (fd_ >= 0) close(fd_);
}

bool OpenHold::hold(const std::function<void()> &while_held) {
  pollfd p = {fd_, POLLIN, 0};
  fanotify_event_metadata event;
  if (poll(&p, 1, 60000) != 1 || read(fd_, &event, sizeof event) != ssize_t(sizeof event))
    return false;
  fanotify_mark(fd_, FAN_MARK_REMOVE, kHeldOpens, AT_FDCWD, path_.c_str());
  while_held();
  fanotify_response allow = {event.fd, FAN_ALLOW};
  bool answered = write(fd_, &allow, sizeof allow) == ssize_t(sizeof allow);
  close(event.fd);
  return answered;
}

uid_t unprivileged_uid() {
  const passwd *pw = getpwnam("nobody");
  // 65534 is the customary number for this user where the name is not in the database.
  return pw ? pw->pw_uid : 65534;
}

gid_t unprivileged_gid() {
  const group *gr = getgrnam("nogroup");
  return gr ? gr->gr_gid : 65534;
}

}  // namespace zortest
