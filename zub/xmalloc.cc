// Checked allocation: memory exhaustion ends the program through xalloc_die.
#include "zub/xmalloc.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace {

std::terminate_handler library_terminate;

// Runs where an exception found no handler, the stack not yet unwound.
[[noreturn]] void terminate_on_allocation_failure() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (std::bad_alloc const &) {
      xalloc_die();
    } catch (std::length_error const &) {
      xalloc_die();
    } catch (...) {
    }
  }
  library_terminate();
  abort();
}

}  // namespace

void xalloc_route_library_failures(void) {
  // operator new calls the handler until it returns memory: this one
  // never returns.
  std::set_new_handler(xalloc_die);
  library_terminate = std::set_terminate(terminate_on_allocation_failure);
}

void *xmalloc(size_t n) {
  void *p = malloc(n);
  if (!p && n != 0) xalloc_die();
  return p;
}

void *xzalloc(size_t n) {
  void *p = xmalloc(n);
  if (p) memset(p, 0, n);
  return p;
}

void *xcalloc(size_t n, size_t s) {
  if (SIZE_MAX / s < n) xalloc_die();
  void *p = calloc(n, s);
  if (!p && n != 0) xalloc_die();
  return p;
}

void *xrealloc(void *p, size_t n) {
  if (n == 0) {
    // realloc(p, 0) may free p and return null; keep the result usable.
    free(p);
    return malloc(0);
  }
  void *r = realloc(p, n);
  if (!r) xalloc_die();
  return r;
}

void *xnmalloc(size_t n, size_t s) {
  if (SIZE_MAX / s < n) xalloc_die();
  return xmalloc(n * s);
}

void *xnrealloc(void *p, size_t n, size_t s) {
  if (SIZE_MAX / s < n) xalloc_die();
  return xrealloc(p, n * s);
}

void *x2nrealloc(void *p, size_t *pn, size_t s) {
  size_t n = *pn;
  if (!p) {
    if (n == 0) {
      n = DEFAULT_MXFAST / s;
      n += !n;
    }
  } else {
    if ((SIZE_MAX / 3 * 2) / s <= n) xalloc_die();
    n += (n + 1) / 2;
  }
  *pn = n;
  // A first allocation with a caller-given count is checked too, so that
  // a count too large for the element size cannot wrap to a small block.
  return xnrealloc(p, n, s);
}

void *x2realloc(void *p, size_t *pn) { return x2nrealloc(p, pn, 1); }

char *xcharalloc(size_t n) { return static_cast<char *>(xmalloc(n)); }

void *xmemdup(const void *p, size_t n) {
  void *r = xmalloc(n);
  if (n) memcpy(r, p, n);
  return r;
}

char *xstrdup(const char *s) { return static_cast<char *>(xmemdup(s, strlen(s) + 1)); }
