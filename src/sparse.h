// Sparse members: a file stored as its data regions and a map of where
// they lie, the holes between them left out.  The hole scan, the writing,
// restoring, skipping and comparing of such members, and the encodings of
// the map: the old 'S' header with extension blocks (zub, oldzub), the
// star variant (read only), and the pax versions 0.0, 0.1 and 1.0.
#pragma once

#include <sys/types.h>
#include <cstddef>

#include "src/create.h"

struct sp_array;
struct zor_stat_info;

// The longest data region one map entry holds: below 2^32, so that every
// reader of the map accepts it, and a multiple of 512, so that the next
// region of a longer run starts on a block.
constexpr size_t SPARSE_REGION_MAX = 0xFFFFFE00;

// Whether the map entry NEXT may follow PREVIOUS in a map read from an
// archive: only the last entry may be of length 0 (a file that ends in a
// hole, or holds no data at all), a region that is not a whole number of
// blocks is followed by nothing but that entry, and NEXT starts at or after
// the end of PREVIOUS.  So a map never holds more entries than its member
// holds regions of data, and one more.
bool sparse_entry_may_follow(struct sp_array const *previous, struct sp_array const *next);

// Whether the member just decoded from current_header (format
// current_format) is stored sparse: typeflag 'S' in the zub, oldzub and
// star formats; a map or a major version above 0 from pax records.
// False in the formats without a sparse encoding.
bool sparse_member_p(struct zor_stat_info *st);

// Called by header decoding for a sparse member: sets st->archive_file_size
// to the member's archived data size (the header's size field, or a pax
// "size" record) and st->stat.st_size to the real size (the header's
// realsize field, or a "ZUB.sparse.size" / "ZUB.sparse.realsize" record).
// False when the format has no sparse encoding.
bool sparse_fixup_header(struct zor_stat_info *st);

// One step of the hole scan: the piece of SIZE bytes (at most 512; less
// only at the end of the file) at OFFSET, just after the pieces given
// before, ZERO when it holds only zeros.  A zero piece closes the open
// REGION (length not 0) and appends it to st's map; a data piece opens a
// region at OFFSET or lengthens the open one, a region that would pass
// SPARSE_REGION_MAX being appended first and a new one opened at OFFSET.
// st->archive_file_size grows by the data.  The region still open is the
// caller's to append at the end.
void sparse_scan_piece(struct zor_stat_info *st, struct sp_array *region, off_t offset,
                       size_t size, bool zero);

// Scans the regular file FD (named by st->orig_file_name) for its data
// regions up to st->stat.st_size, the size its header states: every
// 512-byte piece counted from offset 0 that holds a nonzero byte is data,
// runs of data pieces become regions of at most SPARSE_REGION_MAX bytes,
// and the map ends with the last region reaching that size or an entry of
// length 0 at it.  Bytes the file holds beyond it are not looked at; bytes
// it no longer holds count as a hole.  With
// SKIP_HOLES what the file system reports as holes (SEEK_DATA, SEEK_HOLE)
// is not read; the map is the same either way.  Fills st's map (replacing
// any) and sets st->archive_file_size to the data bytes found.  A read
// error is reported (read_diag_details) and gives false.
bool sparse_scan_file(int fd, struct zor_stat_info *st, bool skip_holes);

// Archives the regular file FD, described by ST, as a sparse member in the
// format being written: scans it, writes the header and map, then the
// data regions.  dump_status_not_implemented (nothing written) when the
// format has no sparse encoding to write; dump_status_fail (nothing
// written) when the scan or the header fails; dump_status_short after a
// read error or a file that shrank, reported, the member padded with zeros
// to its stated size.
enum dump_status sparse_dump_file(int fd, struct zor_stat_info *st);

// Restores the sparse member ST (its header consumed) into FD: reads and
// checks the map, then writes each region at its offset, seeking over the
// holes, or writing zeros where FD cannot seek or the output goes to
// standard output or a command; the file gets the member's real size
// even when the map ends before it.  *SIZE is left with the member's archive
// bytes not consumed, for the caller to skip.  A map that is malformed,
// unsorted, overlapping, past the real size or larger than the member's
// data is reported (exit status 2) and nothing is written; so is the end
// of the archive inside the member, and a failed write or seek.
// dump_status_ok when the whole member was restored, else
// dump_status_short.
enum dump_status sparse_extract_file(int fd, struct zor_stat_info *st, off_t *size);

// Consumes the map and the data of the sparse member ST (its header used
// already).  A bad map is reported as when restoring; the member's data is
// skipped by its archived size all the same.  dump_status_ok, or
// dump_status_short after a bad map.
enum dump_status sparse_skip_file(struct zor_stat_info *st);

// Compares the sparse member ST (its header used already) with the open
// file FD, whose size was found equal to the member's real size: every
// hole (and what the map leaves after its last region) must read as zeros
// and every region as stored.  The first
// difference is reported ("File fragment at %s is not a hole", "Contents
// differ", or a short read of the file) and ends the comparison; the rest
// of the member is skipped.  True when nothing differed.
bool sparse_diff_file(int fd, struct zor_stat_info *st);
