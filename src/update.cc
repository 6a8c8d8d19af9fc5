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

// Member data a source that cannot tell its size (a pipe, a device) may be
// read ahead by, to learn whether it holds the whole member before any of
// the member is copied; a larger member from such a source is copied as it
// comes, and taken back out of the archive if the source ends inside it.
constexpr uintmax_t kDataLookAhead = 16 << 20;

// A concatenated archive, read in large reads.  Blocks are looked at ahead
// of the next one to copy, so that a member is known to be whole before
// its first block goes into the archive.
class source_archive {
 public:
  source_archive(int fd, const char *name, const struct stat &st)
      : fd_(fd), name_(name), size_(S_ISREG(st.st_mode) ? st.st_size : -1), buffer_(64 * 1024) {}

  // The block INDEX blocks past the next one to copy into *BLOCK, a last
  // partial block padded with zeros.  Returns the bytes of it the file
  // holds: BLOCKSIZE, fewer for a last partial block, 0 when the file
  // ends first.
  size_t peek(uintmax_t index, union block *block) {
    uintmax_t at = index * BLOCKSIZE;
    uintmax_t held = fill_to(at + BLOCKSIZE);
    if (held <= at) return 0;
    size_t n = static_cast<size_t>(std::min<uintmax_t>(held - at, BLOCKSIZE));
    memcpy(block->buffer, buffer_.data() + pos_ + at, n);
    memset(block->buffer + n, 0, BLOCKSIZE - n);
    return n;
  }

  // Appends to TEXT the BYTES bytes that start INDEX blocks past the next
  // one to copy; false when the file ends first.
  bool peek_bytes(uintmax_t index, uintmax_t bytes, std::string &text) {
    uintmax_t at = index * BLOCKSIZE;
    if (fill_to(at + bytes) < at + bytes) return false;
    text.append(buffer_.data() + pos_ + at, static_cast<size_t>(bytes));
    return true;
  }

  // Whether the file holds BYTES more bytes from the next block to copy
  // on.  A regular file tells by its size; any other source is read ahead,
  // and is taken to hold what lies beyond the look-ahead.
  bool holds(uintmax_t bytes) {
    if (size_ >= 0) return bytes <= uintmax_t(size_ - consumed_);
    if (bytes > held() + kDataLookAhead) return true;
    return fill_to(bytes) >= bytes;
  }

  // The file's name, for messages.
  const char *name() const { return name_; }

  // The next block to copy into *BLOCK, as peek shows it, and on past it.
  // False at the end of the file.
  bool next(union block *block) {
    if (peek(0, block) == 0) return false;
    size_t n = std::min<size_t>(held(), BLOCKSIZE);
    pos_ += n;
    consumed_ += static_cast<off_t>(n);
    return true;
  }

 private:
  size_t held() const { return have_ - pos_; }

  // Reads on until WANTED bytes from the next block to copy on are held,
  // or the file ends; returns the bytes held.  The buffer grows only as
  // far as data really comes, whatever a header claims.  A read error is
  // fatal.
  uintmax_t fill_to(uintmax_t wanted) {
    while (held() < wanted && !ended_) {
      if (pos_ > 0) {
        memmove(buffer_.data(), buffer_.data() + pos_, held());
        have_ -= pos_;
        pos_ = 0;
      }
      if (have_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      // A pipe or device may deliver less than asked: reads go on until
      // the end, so no gap is left inside a block.
      size_t room = buffer_.size() - have_;
      size_t status = safe_read(fd_, buffer_.data() + have_, room);
      if (status == SAFE_READ_ERROR) read_fatal_details(name_, offset_, room);
      offset_ += static_cast<off_t>(status);
      have_ += status;
      ended_ = status == 0;
    }
    return held();
  }

  int fd_;
  const char *name_;
  off_t size_;  // of a regular file, else -1
  std::vector<char> buffer_;
  size_t have_ = 0;  // bytes of buffer_ read
  size_t pos_ = 0;   // the next block to copy in buffer_
  off_t offset_ = 0;    // bytes read from the file
  off_t consumed_ = 0;  // bytes handed out by next
  bool ended_ = false;
};

// Appends BLOCK to the archive at the current block.
void put_block(const union block *block) {
  union block *target = find_next_block();
  memcpy(target->buffer, block->buffer, BLOCKSIZE);
  set_next_block_after(target);
}

// Copies COUNT blocks from SOURCE; false when it ends first.
bool copy_blocks(source_archive &source, uintmax_t count) {
  union block block;
  for (; count > 0; count--) {
    if (!source.next(&block)) return false;
    put_block(&block);
  }
  return true;
}

// Records went out to the archive and were taken back by a member cut
// short: even if nothing stays added, the archive must be ended anew.
bool records_given_back;

// What came of a member: copied whole, or cut short by the end of its
// file and left out of the archive, or left in it cut short.
enum class member_copy { whole, left_out, left_cut };

// Copies the COUNT blocks of a member from SOURCE.  When the file ends
// first, what went into the archive of it is taken back, so that the
// archive goes on, and ends, where the member began.  FRONT is room for
// the blocks in front of the member in its record, which go out with that
// record while the member is copied.
member_copy copy_member(source_archive &source, uintmax_t count,
                        std::vector<union block> &front) {
  union block *start = find_next_block();
  off_t start_ordinal = current_block_ordinal();
  if (count > uintmax_t(record_end - start)) front.assign(record_start, start);
  if (copy_blocks(source, count)) return member_copy::whole;
  if (records_written > 0) records_given_back = true;
  return rewind_output(start_ordinal, front.data()) ? member_copy::left_out
                                                    : member_copy::left_cut;
}

// What the blocks from the next one to copy on hold: the end of the file,
// the end of the file inside a header block, the end marker, a block that
// is no header, or the blocks of one member (its long names and extended
// header, its own header and any sparse extension blocks, its data) and
// whether the file holds them all, or a long name or extended header
// larger than any reader takes (reported).
struct source_member {
  enum { end_of_file, cut_header, zero_block, no_header, member, too_large } kind = member;
  uintmax_t blocks = 0;
  bool whole = true;
};

// Measures what comes next in SOURCE, copying nothing.  The data size is
// the header's, or that of the extended header in front of it; as the
// reader takes it, a hard link has no data unless a size record says so,
// a directory none at all.  Pseudo-members followed by no member header
// are a member of their own.
source_member measure_member(source_archive &source) {
  source_member m;
  std::string records;  // the extended header's block and records
  uintmax_t index = 0;
  union block block;
  for (;;) {
    // A header block the file holds only in part is no header whatever its
    // bytes: a reader drops it as the cut it is, and so does the copy.
    size_t held = source.peek(index, &block);
    if (held < BLOCKSIZE) {
      if (index == 0)
        m.kind = held == 0 ? source_member::end_of_file : source_member::cut_header;
      else
        m.whole = false;
      m.blocks = index;
      return m;
    }
    enum read_header status = zor_checksum(&block, true);
    bool ok = status == HEADER_SUCCESS;
    off_t size = 0;
    if (ok) size = off_from_header(block.header.size, sizeof block.header.size, &ok);
    if (!ok) {
      if (index == 0) m.kind = status == HEADER_ZERO_BLOCK ? source_member::zero_block
                                                           : source_member::no_header;
      m.blocks = index;
      return m;
    }
    index++;
    uintmax_t data_blocks = uintmax_t(size) / BLOCKSIZE + (size % BLOCKSIZE != 0);
    char typeflag = block.header.typeflag;
    if (typeflag == XHDTYPE || typeflag == SOLARIS_XHDTYPE || typeflag == ZUB_LONGNAME ||
        typeflag == ZUB_LONGLINK) {
      // No reader takes a larger one, and its records would be held here.
      if (!pseudo_member_size_ok(&block, uintmax_t(size), source.name())) {
        m.kind = source_member::too_large;
        return m;
      }
      if (!source.holds(index * BLOCKSIZE + uintmax_t(size))) {
        m.whole = false;
        return m;
      }
      if (typeflag == XHDTYPE || typeflag == SOLARIS_XHDTYPE) {
        records.assign(block.buffer, BLOCKSIZE);
        if (!source.peek_bytes(index, uintmax_t(size), records)) {
          m.whole = false;
          return m;
        }
      }
      index += data_blocks;
      continue;
    }

    m.kind = source_member::member;
    if (typeflag != XGLTYPE) {
      struct xheader xhdr = {nullptr, records.size(), records.data(), 0};
      size = xheader_archive_size(&xhdr, typeflag == LNKTYPE ? 0 : size);
      if (typeflag == DIRTYPE) size = 0;
    }
    // An old-style sparse member's extension blocks follow its header.
    bool extended = typeflag == ZUB_SPARSE && block.oldzub_header.isextended;
    while (extended) {
      if (source.peek(index, &block) < BLOCKSIZE) {
        m.whole = false;
        return m;
      }
      index++;
      extended = block.sparse_header.isextended;
    }
    m.whole = source.holds(index * BLOCKSIZE + uintmax_t(size));
    m.blocks = index + uintmax_t(size) / BLOCKSIZE + (size % BLOCKSIZE != 0);
    return m;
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
  } else if (ar_dev && st.st_dev == ar_dev && st.st_ino == ar_ino) {
    // Its blocks would be read while they are being written.
    paxerror(0, "%s: Cannot concatenate the archive to itself", quotearg_colon(file_name));
  } else {
    source_archive source(fd, file_name, st);
    // The blocks in front of a member in its record, kept while the member
    // is copied in case it has to be taken back out.
    std::vector<union block> front;
    // Each member as it stands, up to the end marker.  A member the file
    // cuts short is left out whole, so that the archive ends after the
    // members in front of it rather than taking the zeros after it for
    // the rest of its data.
    for (bool first = true;; first = false) {
      source_member m = measure_member(source);
      if (first && (m.kind == source_member::end_of_file || m.kind == source_member::cut_header ||
                    m.kind == source_member::no_header)) {
        // Compressed data, no archive at all, not a block, or nothing: as a
        // reader finds no header in it, nothing is copied.
        paxerror(0, "%s: This does not look like a zor archive", quotearg_colon(file_name));
        break;
      }
      if (m.kind == source_member::end_of_file || m.kind == source_member::zero_block) break;
      // Reported already; what follows it cannot be read either.
      if (m.kind == source_member::too_large) break;
      if (m.kind == source_member::no_header) {
        // A damaged block inside the archive goes along as it is; readers
        // skip it.
        m.blocks = 1;
      }
      member_copy copied = m.whole && m.kind != source_member::cut_header
                               ? copy_member(source, m.blocks, front)
                               : member_copy::left_out;
      if (copied == member_copy::whole) continue;
      paxerror(0, "%s: Unexpected EOF in archive", quotearg_colon(file_name));
      // A medium that can be neither spaced back nor seeked keeps the
      // start of the member, followed by the end-of-archive zeros.
      if (copied == member_copy::left_cut)
        paxerror(0, "%s: Cannot move back over the member cut short; it stays in the "
                    "archive, followed by zeros", quotearg_colon(current_archive_name()));
      break;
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

  if (current_block->buffer == output_start && records_written == 0 && !records_given_back) {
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
