// Appending, updating and concatenation.  The existing members are read
// to the end of the archive; the record buffer then switches to writing at
// the old end marker, rewriting the blocks in front of it unchanged.

#include "src/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/create.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/names.h"
#include "src/unlink.h"
#include "src/zor.h"
#include "zub/offtostr.h"
#include "zub/quotearg.h"
#include "zub/safe-read.h"
#include "zub/savedir.h"
#include "zub/umaxtostr.h"

namespace {

// Replaces the listed directory ENTRY by one name per file in it, each
// compared on its own with the members that follow.
void expand_listed_directory(struct name *entry, const char *dir_name) {
  char *listing = savedir(dir_name);
  if (!listing) {
    savedir_error(dir_name);
    return;
  }
  namebuf_t nbuf = namebuf_create(dir_name);
  for (const char *p = listing; *p; p += strlen(p) + 1)
    // The entries are found in the directory the listed name was found in.
    addname(namebuf_name(nbuf, p), entry->change_dir, false, nullptr);
  namebuf_free(nbuf);
  free(listing);
  remname(entry);
  free_name(entry);
}

// For -u: drops the listed name of the member just read when its file is
// not newer than the member, so that only newer files are added.
void compare_with_listed_file(void) {
  const char *member_name = current_stat_info.file_name;
  struct name *entry = name_scan(member_name);
  if (!entry) return;

  chdir_do(entry->change_dir);
  struct stat st;
  if (deref_stat(dereference_option, member_name, &st) != 0) return;

  if (S_ISDIR(st.st_mode)) {
    expand_listed_directory(entry, member_name);
  } else if (zor_timespec_cmp(st.st_mtim, current_stat_info.mtime) <= 0) {
    remname(entry);
    free_name(entry);
  }
}

// Reads the existing members and leaves current_block at the first block
// that new data may overwrite: the first zero block, or the end of the input.
void read_to_end_of_archive(void) {
  enum read_header previous = HEADER_STILL_UNREAD;
  for (;;) {
    enum read_header status =
        read_header(&current_header, &current_stat_info, read_header_auto);
    bool found_end = false;
    switch (status) {
      case HEADER_STILL_UNREAD:
      case HEADER_SUCCESS_EXTENDED:
        abort();

      case HEADER_SUCCESS:
        decode_header(current_header, &current_stat_info, &current_format, false);
        // New members are written in the format of the last one read.
        archive_format = current_format;
        if (subcommand_option == UPDATE_SUBCOMMAND) compare_with_listed_file();
        skip_member();
        break;

      case HEADER_ZERO_BLOCK:
        // The end marker is overwritten by the first new member.
        current_block = current_header;
        found_end = true;
        break;

      case HEADER_END_OF_FILE:
        found_end = true;
        break;

      case HEADER_FAILURE:
        set_next_block_after(current_header);
        switch (previous) {
          case HEADER_STILL_UNREAD:
            paxwarn(0, "This does not look like a zor archive");
            [[fallthrough]];
          case HEADER_SUCCESS:
          case HEADER_ZERO_BLOCK:
            paxerror(0, "Skipping to next header");
            break;
          default:
            // One message for a run of bad blocks.
            break;
        }
        break;
    }
    zor_stat_destroy(&current_stat_info);
    if (found_end) break;
    previous = status;
  }
}

}  // namespace

void append_file(const char *file_name) {
  int fd = open(file_name, O_RDONLY);
  if (fd < 0) {
    open_error(file_name);
    return;
  }

  struct stat st;
  if (fstat(fd, &st) != 0) {
    stat_error(file_name);
  } else {
    off_t bytes_left = st.st_size;
    while (bytes_left > 0) {
      union block *start = find_next_block();
      size_t bufsize = available_space_after(start);
      if (static_cast<off_t>(bufsize) > bytes_left) {
        bufsize = bytes_left;
        size_t tail = bufsize % BLOCKSIZE;
        if (tail) memset(start->buffer + bufsize, 0, BLOCKSIZE - tail);
      }

      // A pipe or device may deliver less than asked before its end: the
      // space is filled completely, so no gap is left inside a block.
      size_t got = 0;
      while (got < bufsize) {
        size_t status = safe_read(fd, start->buffer + got, bufsize - got);
        if (status == SAFE_READ_ERROR)
          read_fatal_details(file_name, st.st_size - bytes_left - got, bufsize - got);
        if (status == 0) {
          off_t remaining = bytes_left - got;
          char buf[INT_BUFSIZE_BOUND_64];
          paxfatal(0, remaining == 1 ? "%s: File shrank by %s byte"
                                     : "%s: File shrank by %s bytes",
                   quotearg_colon(file_name), offtostr(remaining, buf));
        }
        got += status;
      }
      bytes_left -= got;
      set_next_block_after(start + (got - 1) / BLOCKSIZE);
    }
  }

  if (close(fd) != 0) close_error(file_name);
}

void update_archive(void) {
  name_gather();
  open_archive(ACCESS_UPDATE);
  zor_stat_destroy(&current_stat_info);

  read_to_end_of_archive();

  reset_eof();
  time_to_start_writing = true;
  output_start = current_block->buffer;

  // Headers are never written in the star format: refuse before anything
  // of the existing archive is touched.
  if (subcommand_option != CAT_SUBCOMMAND && archive_format == STAR_FORMAT)
    paxfatal(0, "Cannot write archives in the %s format", "star");

  // The --pax-option keyword=value settings go in front of the first new
  // member, so the existing members stay as they are.
  buffer_write_global_xheader();

  struct name *entry;
  while ((entry = name_from_list())) {
    const char *file_name = entry->name;
    if (excluded_name(file_name)) continue;
    if (subcommand_option == CAT_SUBCOMMAND) {
      if (interactive_option && !confirm("add", file_name)) continue;
      append_file(file_name);
    } else {
      // dump_file asks "add" itself under --interactive: one question a name.
      dump_file(file_name, true, 0);
    }
  }

  write_eot();
  close_archive();
  // The files archived last are removed too, now that the archive holds them.
  finish_deferred_unlinks();
  names_notfound();
}
