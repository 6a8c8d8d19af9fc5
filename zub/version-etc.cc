// The text printed for --version.
#include "zub/version-etc.h"

#include <cstdlib>

// Prints the version text in version_etc_arn, which the other entry points reach with their
// authors brought into array form. version_etc wraps its arguments in a va_list for
// version_etc_va, which copies them into a local array, while version_etc_ar just counts an array
// that ends in null. The count then selects the wording of the author lines.
const char version_etc_copyright[] = "Copyright (C) 2026 the zor developers.";

void version_etc_arn(FILE *stream, const char *command_name,
                     const char *package, const char *version,
                     const char *const *authors, size_t n_authors) {
  if (command_name)
    fprintf(stream, "%s (%s) %s\n", command_name, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);

  fprintf(stream, "%s\n", version_etc_copyright);
  fputs("License: free software, distributed under the terms that come with"
        " its source.\n"
        "You are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n"
        "\n",
        stream);

  const char *const *a = authors;
  // Each count has a complete format of its own, because commas, line breaks and the final "and"
  // fall differently. A case may read only a[0] to a[n_authors - 1], as nothing promises an
  // element beyond that.
  switch (n_authors) {
    case 0:
      // A version text without authors is a programming error.
      abort();
    case 1:
      fprintf(stream, "Written by %s.\n", a[0]);
      break;
    case 2:
      fprintf(stream, "Written by %s and %s.\n", a[0], a[1]);
      break;
    case 3:
      fprintf(stream, "Written by %s, %s, and %s.\n", a[0], a[1], a[2]);
      break;
    case 4:
      fprintf(stream, "Written by %s, %s, %s,\nand %s.\n", a[0], a[1], a[2],
              a[3]);
      break;
    case 5:
      fprintf(stream, "Written by %s, %s, %s,\n%s, and %s.\n", a[0], a[1],
              a[2], a[3], a[4]);
      break;
    case 6:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, and %s.\n", a[0], a[1],
              a[2], a[3], a[4], a[5]);
      break;
    case 7:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, and %s.\n", a[0],
              a[1], a[2], a[3], a[4], a[5], a[6]);
      break;
    case 8:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n",
              a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
      break;
    case 9:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n",
              a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
      break;
    // Ten or more authors: nine are named and a[9] is not read.
    default:
      fprintf(stream,
              "Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n",
              a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
      break;
  }
}

void version_etc_ar(FILE *stream, const char *command_name,
                    const char *package, const char *version,
                    const char *const *authors) {
  // An array starting with null gives 0, which makes version_etc_arn abort.
  size_t n = 0;
  while (authors[n]) n++;
  version_etc_arn(stream, command_name, package, version, authors, n);
}

void version_etc_va(FILE *stream, const char *command_name,
                    const char *package, const char *version,
                    va_list authors) {
  // Beyond nine the text says "and others", so ten is enough to know.
  const char *list[10];
  // The bound is tested before va_arg, so an eleventh argument is never fetched or stored. Three
  // authors give n = 3 with null in list[3]; twelve stop at n = 10 with no null stored, which is
  // why the count is passed on.
  size_t n = 0;
  while (n < 10 && (list[n] = va_arg(authors, const char *)) != nullptr) n++;
  version_etc_arn(stream, command_name, package, version, list, n);
}

void version_etc(FILE *stream, const char *command_name, const char *package,
                 const char *version, ...) {
  va_list authors;
  va_start(authors, version);
  version_etc_va(stream, command_name, package, version, authors);
  // version_etc_va has consumed arguments from authors, so its position is indeterminate here and
  // va_end is the only use left.
  va_end(authors);
}
