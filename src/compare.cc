// Comparison of archive members with the file system (-d), and the
// verification pass that re-reads an archive just written (-W).

#include "src/compare.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/sparse.h"
#include "src/system.h"
#include "src/transform.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/beneath.h"
#include "zub/closeout.h"
#include "zub/gettime.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/safe-read.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

bool now_verifying;

namespace {

constexpr mode_t MODE_ALL = 07777;

// File data is read here and compared with the archive's bytes.  It holds
// the largest piece the record buffer hands out at once (one record, or
// the several records of a plain file read at once), so it is allocated
// once or twice per run, never per member.
void *diff_buffer_allocation;
char *diff_buffer;
size_t diff_buffer_size;

// The file being compared.
int diff_handle = -1;

void ensure_diff_buffer(size_t size) {
  if (size <= diff_buffer_size) return;
  free(diff_buffer_allocation);
  diff_buffer = static_cast<char *>(page_aligned_alloc(&diff_buffer_allocation, size));
  diff_buffer_size = size;
}

// The member's data is consumed: skipped now unless that happened already.
void skip_rest(void) {
  if (current_stat_info.skipped) return;
  skip_member();
  current_stat_info.skipped = true;
}

int process_noop(size_t /*size*/, char * /*data*/) { return 1; }

int process_rawdata(size_t bytes, char *buffer) {
  size_t status = safe_read(diff_handle, diff_buffer, bytes);
  if (status == bytes) {
    if (memcmp(buffer, diff_buffer, bytes) == 0) return 1;
    report_difference(&current_stat_info, "Contents differ");
    return 0;
  }
  if (status == SAFE_READ_ERROR) {
    read_error(current_stat_info.file_name);
    report_difference(&current_stat_info, nullptr);
  } else {
    report_difference(&current_stat_info,
                      bytes == 1 ? "Could only read %lu of %lu byte"
                                 : "Could only read %lu of %lu bytes",
                      static_cast<unsigned long>(status), static_cast<unsigned long>(bytes));
  }
  return 0;
}

// Where a member's name is found on disk: relative to the directory it is
// looked for in, or, for a name longer than the system takes in one call
// (as creation archives them), as its last component relative to its
// parent, opened first as the system would resolve the whole name.
struct disk_name {
  int dir = AT_FDCWD;
  char const *base = "";
  unique_fd parent;
  std::string last;
};

// Finds FILE_NAME, relative to DIR, into *AT; false with errno set when
// its parent cannot be had.
bool locate(char const *file_name, disk_name *at, int dir = AT_FDCWD) {
  at->dir = dir;
  at->base = file_name;
  if (strlen(file_name) < PATH_MAX) return true;
  at->parent = open_parent_beneath(dir, file_name, &at->last, false);
  if (!at->parent) return false;
  at->dir = at->parent.get();
  at->base = at->last.c_str();
  return true;
}

// The status of FILE_NAME, relative to DIR, into *ST, following a link at
// its end when DEREF; the system's result.
int stat_member(char const *file_name, struct stat *st, bool deref, int dir = AT_FDCWD) {
  disk_name at;
  if (!locate(file_name, &at, dir)) return -1;
  return fstatat(at.dir, at.base, st, deref ? 0 : AT_SYMLINK_NOFOLLOW);
}

// The status of FILE_NAME (following links under -h), relative to DIR,
// into *ST.  A missing file is a warning, another failure an error; both
// count as a difference and give false.
bool get_stat_data(char const *file_name, struct stat *st, int dir = AT_FDCWD) {
  if (stat_member(file_name, st, dereference_option, dir) != 0) {
    if (errno == ENOENT)
      stat_warn(file_name);
    else
      stat_error(file_name);
    report_difference(&current_stat_info, nullptr);
    return false;
  }
  return true;
}

bool mode_differs(struct stat const *st) {
  return (current_stat_info.stat.st_mode & MODE_ALL) != (st->st_mode & MODE_ALL);
}

void diff_dir(void) {
  struct stat stat_data;
  if (!get_stat_data(current_stat_info.file_name, &stat_data)) return;
  if (!S_ISDIR(stat_data.st_mode))
    report_difference(&current_stat_info, "File type differs");
  else if (mode_differs(&stat_data))
    report_difference(&current_stat_info, "Mode differs");
}

// The status of FILE_NAME, for a member of file data; false, the member's
// data skipped, when it cannot be had (reported) or is no regular file
// ("File type differs").
bool stat_regular_file(char const *file_name, struct stat *stat_data) {
  if (!get_stat_data(file_name, stat_data)) {
    skip_rest();
    return false;
  }
  if (!S_ISREG(stat_data->st_mode)) {
    report_difference(&current_stat_info, "File type differs");
    skip_rest();
    return false;
  }
  return true;
}

// Opens FILE_NAME to compare the member's data with it into diff_handle;
// false, the failure reported and the member's data skipped, when it
// cannot be opened.
bool open_diff_handle(char const *file_name) {
  disk_name at;
  diff_handle = locate(file_name, &at) ? open_for_reading_at(at.dir, at.base, false) : -1;
  struct stat st;
  if (diff_handle >= 0 && fstat(diff_handle, &st) == 0 && !S_ISREG(st.st_mode)) {
    // Something other than the regular file examined took its name.
    close(diff_handle);
    diff_handle = -1;
    report_difference(&current_stat_info, "File type differs");
    skip_rest();
    return false;
  }
  if (diff_handle >= 0) return true;
  open_error(file_name);
  report_difference(&current_stat_info, nullptr);
  skip_rest();
  return false;
}

void diff_file(void) {
  char const *file_name = current_stat_info.file_name;
  struct stat stat_data;
  if (!stat_regular_file(file_name, &stat_data)) return;

  if (mode_differs(&stat_data)) report_difference(&current_stat_info, "Mode differs");
  if (!sys_compare_uid(&stat_data, &current_stat_info.stat))
    report_difference(&current_stat_info, "Uid differs");
  if (!sys_compare_gid(&stat_data, &current_stat_info.stat))
    report_difference(&current_stat_info, "Gid differs");
  if (zor_timespec_cmp(get_stat_mtime(&stat_data), current_stat_info.mtime) != 0)
    report_difference(&current_stat_info, "Mod time differs");

  // A sparse member's size is the real size of its file.
  if (stat_data.st_size != current_stat_info.stat.st_size) {
    report_difference(&current_stat_info, "Size differs");
    skip_rest();
    return;
  }

  if (!open_diff_handle(file_name)) return;

  if (current_stat_info.is_sparse) {
    sparse_diff_file(diff_handle, &current_stat_info);
    current_stat_info.skipped = true;
  } else {
    read_and_process(&current_stat_info, process_rawdata);
  }

  if (atime_preserve_option == replace_atime_preserve) {
    struct timespec atime[2] = {get_stat_atime(&stat_data), get_stat_mtime(&stat_data)};
    if (set_file_atime(diff_handle, file_name, atime) != 0) utime_error(file_name);
  }
  if (close(diff_handle) != 0) close_error(file_name);
  diff_handle = -1;
}

// Where the target of the hard-link member being compared is looked up:
// while verifying, the -C directory its own member was read in, which
// need not be the link's.
int link_target_dir = AT_FDCWD;

void diff_link(void) {
  struct stat file_data, link_data;
  char const *link_name = current_stat_info.link_name ? current_stat_info.link_name : "";
  if (get_stat_data(current_stat_info.file_name, &file_data) &&
      get_stat_data(link_name, &link_data, link_target_dir) &&
      !sys_compare_links(&file_data, &link_data))
    report_difference(&current_stat_info, "Not linked to %s", quote_n(1, link_name));
}

// The target stored for a symbolic link, as the link on disk should read;
// while verifying, the disk's target after --transform (as creation stored
// it) when that is what the archive holds.
void diff_symlink(void) {
  char const *link_name = current_stat_info.link_name ? current_stat_info.link_name : "";
  size_t len = strlen(link_name);
  std::vector<char> buf(len + 1);
  disk_name at;
  ssize_t status = locate(current_stat_info.file_name, &at)
                       ? readlinkat(at.dir, at.base, buf.data(), len + 1)
                       : -1;
  if (status < 0) {
    if (errno == EINVAL) {
      // Something other than a symbolic link has the name now: a change of
      // type, as for every other kind of member, not trouble reading it.
      report_difference(&current_stat_info, "File type differs");
      return;
    }
    if (errno == ENOENT)
      readlink_warn(current_stat_info.file_name);
    else
      readlink_error(current_stat_info.file_name);
    report_difference(&current_stat_info, nullptr);
    return;
  }
  if (size_t(status) == len && memcmp(link_name, buf.data(), len) == 0) return;
  if (now_verifying && size_t(status) <= len) {
    // Creation stored the target as --transform made it.
    char *target = static_cast<char *>(malloc(size_t(status) + 1));
    if (!target) xalloc_die();
    memcpy(target, buf.data(), size_t(status));
    target[status] = '\0';
    transform_name(&target, XFORM_KIND_SYMLINK);
    bool same = strcmp(target, link_name) == 0;
    free(target);
    if (same) return;
  }
  report_difference(&current_stat_info, "Symlink differs");
}

void diff_special(void) {
  struct stat stat_data;
  if (!get_stat_data(current_stat_info.file_name, &stat_data)) return;

  char typeflag = current_header->header.typeflag;
  bool type_ok = (typeflag == CHRTYPE && S_ISCHR(stat_data.st_mode)) ||
                 (typeflag == BLKTYPE && S_ISBLK(stat_data.st_mode)) ||
                 (typeflag == FIFOTYPE && S_ISFIFO(stat_data.st_mode));
  if (!type_ok) {
    report_difference(&current_stat_info, "File type differs");
    return;
  }
  if ((typeflag == CHRTYPE || typeflag == BLKTYPE) &&
      current_stat_info.stat.st_rdev != stat_data.st_rdev) {
    report_difference(&current_stat_info, "Device number differs");
    return;
  }
  if (mode_differs(&stat_data)) report_difference(&current_stat_info, "Mode differs");
}

void diff_dumpdir(void) {
  char const *file_name = current_stat_info.file_name;
  dev_t dev = 0;
  struct stat stat_data;
  if (stat_member(file_name, &stat_data, true) != 0) {
    if (errno == ENOENT)
      stat_warn(file_name);
    else
      stat_error(file_name);
  } else {
    dev = stat_data.st_dev;
  }
  char *listing = dumpdir_listing_now(&current_stat_info, file_name, dev);
  if (listing && current_stat_info.dumpdir && dumpdir_cmp(current_stat_info.dumpdir, listing))
    report_difference(&current_stat_info, "Contents differ");
  free(listing);
}

void diff_multivol(void) {
  if (current_stat_info.had_trailing_slash) {
    diff_dir();
    return;
  }
  char const *file_name = current_stat_info.file_name;
  struct stat stat_data;
  if (!stat_regular_file(file_name, &stat_data)) return;

  off_t offset = off_from_header(current_header->oldzub_header.offset,
                                 sizeof current_header->oldzub_header.offset);
  if (offset < 0 || stat_data.st_size != current_stat_info.stat.st_size + offset) {
    report_difference(&current_stat_info, "Size differs");
    skip_rest();
    return;
  }

  if (!open_diff_handle(file_name)) return;
  if (lseek(diff_handle, offset, SEEK_SET) != offset) {
    seek_error_details(file_name, offset);
    report_difference(&current_stat_info, nullptr);
    close(diff_handle);
    diff_handle = -1;
    skip_rest();
    return;
  }
  read_and_process(&current_stat_info, process_rawdata);
  if (close(diff_handle) != 0) close_error(file_name);
  diff_handle = -1;
}

// What creation noted about the members it wrote, for verification.
//
// The working directory members were read in (creation moves between the
// -C directories as it goes), from a block ordinal on: one entry, with a
// descriptor open on the directory, per change of directory.
struct dir_run {
  off_t ordinal;
  int fd;
  dev_t dev;
  ino_t ino;
};
std::vector<dir_run> verify_dirs;
// Members whose name on disk is not the name stored.
struct renamed_member {
  off_t ordinal;
  std::string disk_name;
};
std::vector<renamed_member> verify_renamed;
// Hard-link members whose target was read in another directory than
// theirs: the entry of verify_dirs the target was read in.
struct link_run {
  off_t ordinal;
  size_t run;
};
std::vector<link_run> verify_link_runs;
// Member name, as read back, to name on disk, for hard links to renamed
// members.  Filled as the archive is re-read: a link names its target as a
// reader decodes it, which is not always the name creation wrote in the
// header (a pax sparse member's header holds a substitute).
std::unordered_map<std::string, std::string> verify_disk_names;
// The header of the last member written; -1 before the first.
off_t last_written_ordinal = -1;
// The header of the first member written; -1 before the first.  What lies
// before it was in the archive already (appending, updating).
off_t first_written_ordinal = -1;

// NAME without its trailing slashes (the first byte stays).
std::string without_slashes(char const *name) {
  std::string s = name ? name : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Makes the directory open as FD the working directory.
void enter_directory(int fd) {
  if (fchdir(fd) != 0) paxfatal(errno, "Cannot change working directory");
}

// Cursors into the notes while the archive is re-read.
size_t dir_cursor;
size_t renamed_cursor;
size_t link_run_cursor;

// Makes the names of the member at block ORDINAL (decoded, with
// STORED_NAME and STORED_LINK as the archive holds them) those of the file
// it was made from, and enters the -C directory it was read in.
void locate_original(off_t ordinal, char *stored_name, char *stored_link) {
  size_t run = dir_cursor;
  while (run < verify_dirs.size() && verify_dirs[run].ordinal <= ordinal) run++;
  if (run != dir_cursor) {
    dir_cursor = run;
    enter_directory(verify_dirs[run - 1].fd);
  }

  while (renamed_cursor < verify_renamed.size() &&
         verify_renamed[renamed_cursor].ordinal < ordinal)
    renamed_cursor++;
  if (renamed_cursor < verify_renamed.size() &&
      verify_renamed[renamed_cursor].ordinal == ordinal) {
    verify_disk_names[without_slashes(stored_name)] = verify_renamed[renamed_cursor].disk_name;
    free(stored_name);
    assign_string(&current_stat_info.file_name,
                  verify_renamed[renamed_cursor].disk_name.c_str());
  } else {
    free(current_stat_info.file_name);
    current_stat_info.file_name = stored_name;
  }

  char typeflag = current_header->header.typeflag;
  link_target_dir = AT_FDCWD;
  while (link_run_cursor < verify_link_runs.size() &&
         verify_link_runs[link_run_cursor].ordinal < ordinal)
    link_run_cursor++;
  if (typeflag == LNKTYPE && link_run_cursor < verify_link_runs.size() &&
      verify_link_runs[link_run_cursor].ordinal == ordinal)
    link_target_dir = verify_dirs[verify_link_runs[link_run_cursor].run].fd;
  if (typeflag == LNKTYPE && stored_link) {
    auto found = verify_disk_names.find(stored_link);
    if (found != verify_disk_names.end()) {
      free(stored_link);
      assign_string(&current_stat_info.link_name, found->second.c_str());
      return;
    }
  }
  if (typeflag == LNKTYPE || typeflag == SYMTYPE) {
    free(current_stat_info.link_name);
    current_stat_info.link_name = stored_link;
  } else {
    free(stored_link);
  }
}

// Forgets the notes of the members written; their directories are closed.
void forget_notes(void) {
  for (dir_run &r : verify_dirs) close(r.fd);
  verify_dirs.clear();
  verify_renamed.clear();
  verify_link_runs.clear();
  link_target_dir = AT_FDCWD;
  verify_disk_names.clear();
  last_written_ordinal = -1;
  first_written_ordinal = -1;
}

// Where the re-read is in the archive: block ordinals count from the
// start of the archive, as when it was written.
off_t verify_base_ordinal;

off_t verify_ordinal(void) { return current_block_ordinal() - verify_base_ordinal; }

// Brings the archive back to its start: the tape spaced back over its
// file mark (once more after an I/O error), else a seek to 0.
bool rewind_archive(void) {
  struct mtop operation;
  operation.mt_op = MTBSF;
  operation.mt_count = 1;
  if (rmtioctl(archive, MTIOCTOP, &operation) >= 0) return true;
  if (errno == EIO && rmtioctl(archive, MTIOCTOP, &operation) >= 0) return true;
  return rmtlseek(archive, 0, SEEK_SET) == 0;
}

}  // namespace

void report_difference(struct zor_stat_info *st, char const *format, ...) {
  if (format) {
    fprintf(stdlis, "%s: ", quotearg_colon(st->file_name));
    va_list ap;
    va_start(ap, format);
    vfprintf(stdlis, format, ap);
    va_end(ap);
    fputc('\n', stdlis);
    // Difference lines and diagnostics must come out in the order they
    // happened when both go to one place.
    close_stdout_flush(stdlis);
  }
  set_exit_status(ZOREXIT_DIFFERS);
}

void read_and_process(struct zor_stat_info *st, data_processor processor) {
  off_t size = st->stat.st_size;
  mv_begin(st);
  while (size > 0) {
    union block *data_block = find_next_block();
    // The loop reading the members says "Unexpected EOF in archive" when
    // it meets the end next, once.
    if (!data_block) break;
    size_t data_size = available_space_after(data_block);
    if (off_t(data_size) > size) data_size = size_t(size);
    ensure_diff_buffer(data_size);
    if (!processor(data_size, data_block->buffer)) processor = process_noop;
    set_next_block_after(reinterpret_cast<union block *>(data_block->buffer + data_size - 1));
    size -= off_t(data_size);
    mv_size_left(size);
  }
  mv_end();
  // What is left after an early end is not there to be skipped.
  if (st == &current_stat_info) current_stat_info.skipped = true;
}

namespace {

// Whether the entries of a directory end at P: the empty entry, or the
// rename records a dump adds to one listing, which name no entry of it
// (the listing of a dump being verified has them too).
bool entries_end(char const *p) { return !*p || *p == 'R' || *p == 'T' || *p == 'X'; }

}  // namespace

bool dumpdir_cmp(char const *a, char const *b) {
  while (*a) {
    size_t len = strlen(a);
    switch (*a) {
      case 'Y':
      case 'N':
        if ((*b != 'Y' && *b != 'N') || strcmp(a + 1, b + 1) != 0) return true;
        break;
      case 'D':
        if (strcmp(a, b) != 0) return true;
        break;
      case 'R':
      case 'T':
      case 'X':
        return !entries_end(b);
      default:
        // A letter this version does not compare: the entry is stepped
        // over in A alone, so that B stays at the entry to compare next.
        a += len + 1;
        continue;
    }
    a += len + 1;
    b += strlen(b) + 1;
  }
  return !entries_end(b);
}

void diff_init(void) {
  ensure_diff_buffer(record_size);
  // The snapshot's table is the reference diff_dumpdir's listings are
  // built against.  A dump being verified loaded it before any -C, and
  // its table, as the dump left it, is the reference then.
  if (listed_incremental_option) read_directory_file();
}

void diff_archive(void) {
  // While verifying, the names are those creation stored: --transform and
  // prefix removal were applied then, and must not be applied again.
  char *stored_name = nullptr;
  char *stored_link = nullptr;
  if (now_verifying) {
    stored_name = xstrdup(current_stat_info.file_name ? current_stat_info.file_name : "");
    stored_link = current_stat_info.link_name ? xstrdup(current_stat_info.link_name) : nullptr;
  }
  off_t ordinal = now_verifying ? verify_ordinal() : 0;

  set_next_block_after(current_header);
  decode_header(current_header, &current_stat_info, &current_format, true);
  if (now_verifying) locate_original(ordinal, stored_name, stored_link);

  if (verbose_option) {
    if (now_verifying) {
      fputs("Verify ", stdlis);
      close_stdout_flush(stdlis);
    }
    print_header(&current_stat_info, current_header, -1);
  }

  char typeflag = current_header->header.typeflag;
  switch (typeflag) {
    default:
      // The type byte is archive input: quoted like a name.
      paxerror(0, "%s: Unknown file type `%s', diffed as normal file",
               quotearg_colon(current_stat_info.file_name), quotearg_n_mem(1, &typeflag, 1));
      [[fallthrough]];
    case AREGTYPE:
    case REGTYPE:
    case CONTTYPE:
    case ZUB_SPARSE:
      if (current_stat_info.had_trailing_slash)
        diff_dir();
      else
        diff_file();
      break;

    case LNKTYPE:
      diff_link();
      break;

    case SYMTYPE:
      diff_symlink();
      break;

    case CHRTYPE:
    case BLKTYPE:
    case FIFOTYPE:
      diff_special();
      break;

    case DIRTYPE:
    case ZUB_DUMPDIR:
      if (current_stat_info.is_dumpdir) diff_dumpdir();
      diff_dir();
      break;

    case ZUB_VOLHDR:
      break;

    case ZUB_MULTIVOL:
      diff_multivol();
      break;
  }
  // Whatever was found, the member loop must stay on the headers: data a
  // member of another type carries (a writer's stray bytes, a listing) is
  // skipped too.
  skip_rest();
}

void verify_note_member(struct zor_stat_info const *st, char typeflag, off_t ordinal) {
  if (typeflag == ZUB_LONGNAME || typeflag == ZUB_LONGLINK || typeflag == XHDTYPE ||
      typeflag == XGLTYPE || typeflag == SOLARIS_XHDTYPE)
    return;
  last_written_ordinal = ordinal;
  if (first_written_ordinal < 0) first_written_ordinal = ordinal;

  struct stat here;
  if (stat(".", &here) != 0) {
    stat_error(".");
  } else if (verify_dirs.empty() || verify_dirs.back().dev != here.st_dev ||
             verify_dirs.back().ino != here.st_ino) {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      open_error(".");
    else
      verify_dirs.push_back({ordinal, fd, here.st_dev, here.st_ino});
  }

  std::string disk = without_slashes(st->orig_file_name);
  std::string stored = without_slashes(st->file_name);
  if (disk != stored) verify_renamed.push_back({ordinal, disk});
}

void verify_note_link_target(off_t target_ordinal) {
  if (verify_dirs.empty() || target_ordinal < first_written_ordinal ||
      target_ordinal > last_written_ordinal)
    return;
  // The run in force at the target: the last to start at or before it.
  auto after = std::upper_bound(
      verify_dirs.begin(), verify_dirs.end(), target_ordinal,
      [](off_t ordinal, dir_run const &r) { return ordinal < r.ordinal; });
  if (after != verify_dirs.begin() && after != verify_dirs.end())
    verify_link_runs.push_back({last_written_ordinal, size_t(after - verify_dirs.begin()) - 1});
}

void verify_volume(void) {
  if (!diff_buffer) diff_init();

  // A device is made to take what was written before it is moved back
  // over it.  A plain file is read back from what the system holds of it
  // either way: forcing it to disk first would cost its whole writing
  // time and check nothing more.
  struct stat archive_st;
  if (archive < REMOTE_DESCRIPTOR_BIAS &&
      !(fstat(archive, &archive_st) == 0 && S_ISREG(archive_st.st_mode)))
    fsync(archive);
  if (!rewind_archive()) {
    // Nothing written has been checked: that is no success.
    seek_error(archive_name_cursor && *archive_name_cursor ? *archive_name_cursor
                                                           : archive_name_array[0]);
    forget_notes();
    return;
  }

  int initial_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (initial_dir < 0) {
    open_error(".");
    forget_notes();
    return;
  }
  dir_cursor = renamed_cursor = link_run_cursor = 0;
  now_verifying = true;
  reread_archive();
  // The first block read back is block 0 of the archive.
  verify_base_ordinal = current_block_ordinal();

  char buf[INT_BUFSIZE_BOUND_64];
  off_t last_compared = -1;
  bool end_reported = false;
  bool after_zero_block = false;
  enum read_header status = read_header(&current_header, &current_stat_info, read_header_auto);
  for (;;) {
    if (status == HEADER_FAILURE) {
      int counter = 0;
      do {
        counter++;
        set_next_block_after(current_header);
        zor_stat_destroy(&current_stat_info);
        status = read_header(&current_header, &current_stat_info, read_header_auto);
      } while (status == HEADER_FAILURE);
      paxerror(0,
               counter == 1 ? "VERIFY FAILURE: %d invalid header detected"
                            : "VERIFY FAILURE: %d invalid headers detected",
               counter);
      continue;
    }
    if (status == HEADER_END_OF_FILE) {
      // What was written ends with zero blocks: the end of the data before
      // them means the archive lost its end.
      if (!after_zero_block) {
        paxerror(0, "Unexpected EOF in archive");
        end_reported = true;
      }
      break;
    }
    after_zero_block = false;
    if (status == HEADER_ZERO_BLOCK) {
      set_next_block_after(current_header);
      zor_stat_destroy(&current_stat_info);
      status = read_header(&current_header, &current_stat_info, read_header_auto);
      after_zero_block = true;
      if (ignore_zeros_option) continue;
      if (status == HEADER_ZERO_BLOCK) break;
      WARNOPT(WARN_ALONE_ZERO_BLOCK, "A lone zero block at %s",
              umaxtostr(uintmax_t(verify_ordinal()), buf));
      // An end of file or a bad block after it is handled as such.
      continue;
    }
    if (verify_ordinal() < first_written_ordinal) {
      // A member from before this run is read through, not compared: its
      // file may have changed since (the very reason for an update) or
      // lie where this run never looked.
      decode_header(current_header, &current_stat_info, &current_format, false);
      skip_member();
    } else {
      last_compared = verify_ordinal();
      diff_archive();
    }
    zor_stat_destroy(&current_stat_info);
    status = read_header(&current_header, &current_stat_info, read_header_auto);
  }
  zor_stat_destroy(&current_stat_info);

  // Every member written must have been read back.
  if (last_compared < last_written_ordinal) {
    if (!end_reported) paxerror(0, "Unexpected EOF in archive");
    report_difference(&current_stat_info, nullptr);
  }

  enter_directory(initial_dir);
  close(initial_dir);
  forget_notes();
  access_mode = ACCESS_WRITE;
  now_verifying = false;
}
