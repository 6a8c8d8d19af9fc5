// Human-readable text of block counts: converted to another block size,
// optionally scaled to a power of 1000 or 1024, rounded and grouped, with a
// unit such as k, Ki, M or MiB.
#pragma once

#include <climits>
#include <cstdint>

#include "zub/xstrtoumax.h"

// Longest text human_readable writes, without its NUL: 39 digits (a product
// of two 64-bit values), each but the first after a thousands separator of
// up to MB_LEN_MAX bytes, then a space and a unit of up to three characters.
enum {
  LONGEST_HUMAN_READABLE = 39 * (MB_LEN_MAX + 1) - MB_LEN_MAX + 1 + 3
};

// Option bits of human_readable's OPTS.
enum {
  // The low two bits choose how an inexact result is rounded.
  hr_round_up = 0,
  hr_round_nearest = 1,  // an exact half goes to the even neighbour
  hr_round_down = 2,
  // Group the integer digits by the locale's grouping and separator.
  hr_group_digits = 4,
  // Leave out a fraction that would read as point zero.
  hr_drop_point_zero = 8,
  // Choose the power of the base automatically.
  hr_autoscale = 16,
  // Powers of 1024 instead of 1000.
  hr_base_1024 = 32,
  // A space between the number and a unit.
  hr_space_before_unit = 64,
  // Append the letter of the power used.
  hr_si_prefix = 128,
  // With hr_si_prefix: append B, after i when the base is 1024 and a power
  // letter was written.
  hr_byte_suffix = 256
};

// Writes the text of N * FROM_BLOCK_SIZE / TO_BLOCK_SIZE (TO_BLOCK_SIZE at
// least 1) by OPTS into BUF, which holds at least LONGEST_HUMAN_READABLE + 1
// bytes; returns a pointer into BUF to the first character.  Never fails.
char *human_readable(uintmax_t n, char *buf, int opts,
                     uintmax_t from_block_size, uintmax_t to_block_size);

// Reads a block-size specification (SPEC, else the environment's
// BLOCK_SIZE, else BLOCKSIZE; default 1024, or 512 under POSIXLY_CORRECT)
// into *BLOCK_SIZE and the matching human_readable options into *OPTS.
// Returns LONGINT_OK or the reason the block-size text was refused.
strtol_error human_options(char const *spec, int *opts,
                           uintmax_t *block_size);
