// Name transformation: --transform expressions, sed-like substitutions
// applied in order to member names, hard-link targets and symbolic-link
// targets.
#pragma once

// File kinds an expression applies to; every name is transformed with
// exactly one of them.
enum {
  XFORM_KIND_REGULAR = 1,   // member and file names
  XFORM_KIND_HARDLINK = 2,  // hard-link targets
  XFORM_KIND_SYMLINK = 4    // symbolic-link targets
};

// Parses EXPR, expressions separated by ';' (and "flags=" settings), and
// appends them to the list.  A syntax error is a usage error (status 2).
void set_transform_expr(const char *expr);

// Transforms the heap string *PINPUT with every expression whose kinds
// include FLAGS, then passes the result through FUN (with DAT) when FUN is
// given.  When an expression applied or FUN is given, *PINPUT is replaced
// by a heap copy of the result (the old string freed) and the result is
// true; else false and *PINPUT is unchanged.  FUN may return a pointer into
// its argument.
bool transform_name_fp(char **pinput, int flags, char *(*fun)(char *, void *),
                       void *dat);
// transform_name_fp without the post-processing step.
bool transform_name(char **pinput, int type);
