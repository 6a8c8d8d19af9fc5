// Checked allocation: none of these returns a null pointer for a nonzero
// request; when memory runs out, or a size cannot be represented, they call
// xalloc_die, which each program supplies and which never returns.
#pragma once

#include <cstddef>
#include <cstdint>

// Reports memory exhaustion and ends the program.  Defined by each program.
[[noreturn]] void xalloc_die(void);

// Makes an allocation that fails inside the C++ library end through
// xalloc_die as the routines below do: operator new finding no memory for
// a std::string or a container that grows, and a size the library cannot
// represent (std::bad_alloc, std::length_error, which nothing in either
// program catches).  Other uncaught exceptions end as they otherwise would.
// Called once at start-up.
void xalloc_route_library_failures(void);

// Bytes a growable array gets when first allocated with no size given.
enum { DEFAULT_MXFAST = 64 };

void *xmalloc(size_t n);
void *xzalloc(size_t n);
void *xcalloc(size_t n, size_t s);
void *xrealloc(void *p, size_t n);
// n elements of size s, dying when n * s overflows.
void *xnmalloc(size_t n, size_t s);
void *xnrealloc(void *p, size_t n, size_t s);
// Grows an array of *pn elements of size s by about half (64 bytes' worth
// when p is null and *pn is 0); stores the new count in *pn.
void *x2nrealloc(void *p, size_t *pn, size_t s);
void *x2realloc(void *p, size_t *pn);
char *xcharalloc(size_t n);
// A new heap copy of n bytes at p / of the string s.
void *xmemdup(const void *p, size_t n);
char *xstrdup(const char *s);

// Saturating size arithmetic: SIZE_MAX on overflow.
inline size_t xsum(size_t a, size_t b) { size_t s = a + b; return s < a ? SIZE_MAX : s; }
inline size_t xsum3(size_t a, size_t b, size_t c) { return xsum(xsum(a, b), c); }
inline size_t xsum4(size_t a, size_t b, size_t c, size_t d) { return xsum(xsum3(a, b, c), d); }
inline size_t xmax(size_t a, size_t b) { return a > b ? a : b; }
