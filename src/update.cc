// Appending, updating and concatenation.  The existing members are read
// to the end of the archive; the record buffer then switches to writing at
// the old end marker, rewriting the blocks in front of it unchanged.

#include "src/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/create.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/names.h"
#include "src/unlink.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/quotearg.h"
#include "zub/safe-read.h"
#include "zub/savedir.h"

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
        // New members are written in the format of the last one read.  A
        // pax member that needed no extended header reads as ustar: a pax
        // archive (asked for, or met earlier) stays pax.
        if (current_format != USTAR_FORMAT || archive_format != POSIX_FORMAT)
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

namespace {

// A concatenated archive read block by block, in large reads.
class source_archive {
 public:
  source_archive(int fd, const char *name) : fd_(fd), name_(name), buffer_(64 * 1024) {}

  // The next block into *BLOCK; a last partial block is padded with zeros.
  // False at the end of the file.  A read error is fatal.
  bool next(union block *block) {
    size_t got = 0;
    while (got < BLOCKSIZE) {
      if (pos_ == have_ && !fill()) break;
      size_t n = std::min(BLOCKSIZE - got, have_ - pos_);
      memcpy(block->buffer + got, buffer_.data() + pos_, n);
      pos_ += n;
      got += n;
    }
    if (got == 0) return false;
    memset(block->buffer + got, 0, BLOCKSIZE - got);
    return true;
  }

 private:
  bool fill() {
    // A pipe or device may deliver less than asked: reads go on until the
    // end, so no gap is left inside a block.
    size_t status = safe_read(fd_, buffer_.data(), buffer_.size());
    if (status == SAFE_READ_ERROR) read_fatal_details(name_, offset_, buffer_.size());
    offset_ += static_cast<off_t>(status);
    have_ = status;
    pos_ = 0;
    return status != 0;
  }

  int fd_;
  const char *name_;
  std::vector<char> buffer_;
  size_t have_ = 0;
  size_t pos_ = 0;
  off_t offset_ = 0;
};

// Appends BLOCK to the archive at the current block.
void put_block(const union block *block) {
  union block *target = find_next_block();
  memcpy(target->buffer, block->buffer, BLOCKSIZE);
  set_next_block_after(target);
}

// Copies COUNT blocks from SOURCE; false when it ends first.
bool copy_blocks(source_archive &source, off_t count) {
  union block block;
  for (; count > 0; count--) {
    if (!source.next(&block)) return false;
    put_block(&block);
  }
  return true;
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
  } else if (ar_dev && st.st_dev == ar_dev && st.st_ino == ar_ino) {
    // Its blocks would be read while they are being written.
    paxerror(0, "%s: Cannot concatenate the archive to itself", quotearg_colon(file_name));
  } else {
    source_archive source(fd, file_name);
    // Each member as it stands, up to the end marker: the data size comes
    // from the header, or from the extended header in front of it.
    std::string pending;  // that extended header's block and records
    bool first = true;
    union block block;
    for (;;) {
      if (!source.next(&block)) {
        if (first)
          paxerror(0, "%s: This does not look like a zor archive", quotearg_colon(file_name));
        break;
      }
      enum read_header status = zor_checksum(&block, true);
      if (status == HEADER_ZERO_BLOCK) break;
      bool ok = status == HEADER_SUCCESS;
      off_t size = 0;
      if (ok) size = off_from_header(block.header.size, sizeof block.header.size, &ok);
      if (!ok) {
        if (first) {
          // Compressed data or no archive at all: nothing is copied.
          paxerror(0, "%s: This does not look like a zor archive", quotearg_colon(file_name));
          break;
        }
        // A damaged block inside the archive goes along as it is; readers
        // skip it.
        put_block(&block);
        continue;
      }
      first = false;
      char typeflag = block.header.typeflag;
      put_block(&block);

      bool whole = true;
      if (typeflag == XHDTYPE || typeflag == SOLARIS_XHDTYPE) {
        // Kept in memory as well, for the size record of the next member.
        pending.assign(block.buffer, BLOCKSIZE);
        for (off_t left = size; left > 0 && whole; left -= BLOCKSIZE) {
          whole = source.next(&block);
          if (!whole) break;
          put_block(&block);
          pending.append(block.buffer, static_cast<size_t>(std::min<off_t>(left, BLOCKSIZE)));
        }
      } else {
        if (typeflag != ZUB_LONGNAME && typeflag != ZUB_LONGLINK && typeflag != XGLTYPE) {
          // The member itself: as the reader takes it, a hard link has no
          // data unless a size record says so, a directory none at all.
          struct xheader records = {nullptr, pending.size(), pending.data(), 0};
          size = xheader_archive_size(&records, typeflag == LNKTYPE ? 0 : size);
          if (typeflag == DIRTYPE) size = 0;
          pending.clear();
        }
        // An old-style sparse member's extension blocks follow its header.
        bool extended = typeflag == ZUB_SPARSE && block.oldzub_header.isextended;
        while (extended && (whole = source.next(&block))) {
          put_block(&block);
          extended = block.sparse_header.isextended;
        }
        if (whole) whole = copy_blocks(source, size / BLOCKSIZE + (size % BLOCKSIZE != 0));
      }
      if (!whole) {
        paxerror(0, "%s: Unexpected EOF in archive", quotearg_colon(file_name));
        break;
      }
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

  if (current_block->buffer == output_start && records_written == 0) {
    // Nothing was added: the archive is left exactly as it was, end marker
    // and last record included, rather than rewritten.
    time_to_start_writing = false;
    access_mode = ACCESS_READ;
  } else {
    write_eot();
  }
  close_archive();
  // The files archived last are removed too, now that the archive holds them.
  finish_deferred_unlinks();
  names_notfound();
}
