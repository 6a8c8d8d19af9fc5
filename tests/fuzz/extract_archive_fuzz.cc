// Extracts arbitrary bytes as an archive file opened the normal way, as
// "zor -xvf a.zor" does in an empty directory: the input is written to a
// file in a scratch directory and extracted into a directory beside it,
// which is emptied again after each input.  Run as root, the target first
// drops to the unprivileged user "nobody", so that no input can make a
// device node or write outside the scratch directory with root's rights.
//
// Extraction installs its own fatal-exit hook for every member, so this
// target takes over the fatal path itself: it is linked with
// --wrap=fatal_exit (see CMakeLists.txt), and its wrapper runs the
// installed hook as the real one does, then comes back here.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "src/extract.h"
#include "tests/fuzz/archive_file.h"

namespace {

pid_t harness_pid;
std::string out_dir;

// Removes everything inside the directory DIRFD (which it closes), never
// following a symbolic link; directories are made searchable first, since
// an archive may have given them any mode.
void remove_contents(int dirfd) {
  DIR *dir = fdopendir(dirfd);
  if (!dir) {
    close(dirfd);
    return;
  }
  while (struct dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      fchmodat(dirfd, name.c_str(), 0700, 0);
      int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) remove_contents(sub);
      unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd, name.c_str(), 0);
    }
  }
  closedir(dir);
}

void empty_out_dir(void) {
  chmod(out_dir.c_str(), 0700);
  int fd = open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) remove_contents(fd);
}

void remove_scratch(void) {
  empty_out_dir();
  rmdir(out_dir.c_str());
  fuzz_archive::remove_scratch();
}

void drop_root(void) {
  if (geteuid() != 0) return;
  struct passwd *pw = getpwnam("nobody");
  uid_t uid = pw ? pw->pw_uid : 65534;
  gid_t gid = pw ? pw->pw_gid : 65534;
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) abort();
}

// Unprivileged, in the empty output directory, once per process.
void set_up(void) {
  static bool done;
  if (done) return;
  done = true;
  harness_pid = getpid();
  drop_root();
  fuzz_archive::make_scratch("/tmp/zor-extract-fuzz-XXXXXX", true);
  out_dir = fuzz_archive::scratch_dir + "/out";
  if (mkdir(out_dir.c_str(), 0700) != 0 || chdir(out_dir.c_str()) != 0) abort();
  atexit(remove_scratch);
}

// The descriptors open now.
std::set<int> open_descriptors(void) {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
  fds.erase(dirfd(dir));
  closedir(dir);
  return fds;
}

}  // namespace

extern "C" [[noreturn]] void __real__Z10fatal_exitv(void);

// fatal_exit as the archiver has it, but coming back to the harness in the
// harness's own process (a child of the archiver ends as it always does).
extern "C" [[noreturn]] void __wrap__Z10fatal_exitv(void) {
  if (getpid() != harness_pid) __real__Z10fatal_exitv();
  void (*hook)(void) = fatal_exit_hook;
  fatal_exit_hook = nullptr;
  if (hook) hook();
  std::longjmp(fuzz_archive::fatal_return, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up();
  fuzz_archive::use_archive(data, size, EXTRACT_SUBCOMMAND);
  std::set<int> fds_before = open_descriptors();

  verbose_option = 2;
  same_owner_option = 0;
  same_permissions_option = 0;

  if (setjmp(fuzz_archive::fatal_return) == 0) {
    extr_init();
    read_and(extract_archive);
    extract_finish();
  } else if (setjmp(fuzz_archive::fatal_return) == 0) {
    // The fatal end left the archive open.
    close_archive();
  }
  fatal_exit_hook = nullptr;
  xheader_list_destroy(&global_header_override_list);

  // A fatal end leaves the member's file open too.
  for (int fd : open_descriptors())
    if (!fds_before.count(fd)) close(fd);
  empty_out_dir();
  return 0;
}
