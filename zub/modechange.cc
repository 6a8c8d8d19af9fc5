// Symbolic and octal file-mode changes: compiling and applying them.
#include "zub/modechange.h"

#include <sys/stat.h>
#include <cstdlib>

#include "zub/xmalloc.h"

namespace {

constexpr mode_t CHMOD_MODE_BITS = 07777;
constexpr mode_t SUID_SGID = S_ISUID | S_ISGID;             // 06000
// Each class holds its special bit beside its rwx bits, so masking a value with the class picks
// the right part: of the 06000 that s stands for, u keeps 04000 and g keeps 02000.
constexpr mode_t USER_BITS = S_ISUID | S_IRWXU;             // 04700
constexpr mode_t GROUP_BITS = S_ISGID | S_IRWXG;            // 02070
constexpr mode_t OTHER_BITS = S_ISVTX | S_IRWXO;            // 01007
constexpr mode_t READ_BITS = S_IRUSR | S_IRGRP | S_IROTH;   // 0444
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;  // 0222
constexpr mode_t EXEC_BITS = S_IXUSR | S_IXGRP | S_IXOTH;   // 0111

bool is_operator(char c) {
  return c == '=' || c == '+' || c == '-';
}

}  // namespace

mode_t octal_to_mode(unsigned int octal) {
  return octal;  // the standard bit values are the octal digits
}

// Builds a single change plus the MC_DONE entry that stops mode_adjust. Because affected is
// nonzero, the umask is not applied to the new mode.
struct mode_change *make_node_op_equals(mode_t new_mode, mode_t mentioned) {
  struct mode_change *p = static_cast<struct mode_change *>(xnmalloc(2, sizeof *p));
  p[0].op = '=';
  p[0].flag = MC_ORDINARY;
  p[0].affected = CHMOD_MODE_BITS;
  p[0].value = new_mode;
  p[0].mentioned = mentioned;
  p[1].flag = MC_DONE;
  return p;
}

struct mode_change *mode_compile(const char *text) {
  if ('0' <= *text && *text < '8') {
    unsigned int octal_mode = 0;
    const char *p = text;
    do {
      octal_mode = 8 * octal_mode + *p++ - '0';
      // Testing after each digit keeps the accumulator at or below 8 * 07777 + 7, so long input
      // cannot wrap around.
      if (octal_mode > CHMOD_MODE_BITS)
        return nullptr;
    } while ('0' <= *p && *p < '8');
    if (*p)
      return nullptr;
    mode_t mode = octal_to_mode(octal_mode);
    // Set-id bits count as mentioned only when given, so "755" leaves a
    // directory's set-group-id bit alone.
    return make_node_op_equals(mode, (mode & SUID_SGID) | (S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO));
  }

  // One entry per operator plus the MC_DONE terminator, which lets the parser store without bounds
  // checks: u+r-w,g=x needs 4.
  size_t needed = 1;
  for (const char *p = text; *p; p++)
    needed += is_operator(*p);
  struct mode_change *mc = static_cast<struct mode_change *>(xnmalloc(needed, sizeof *mc));
  size_t used = 0;
  const char *p = text;

  for (;;) {
    // Stays 0 when no who letter is given, which mode_adjust takes as all classes limited by the
    // umask. Meeting the NUL here is invalid, so an empty text or a trailing comma is refused.
    mode_t affected = 0;
    // Who letters up to the first operator.
    for (;; p++) {
      if (*p == 'u')
        affected |= USER_BITS;
      else if (*p == 'g')
        affected |= GROUP_BITS;
      else if (*p == 'o')
        affected |= OTHER_BITS;
      else if (*p == 'a')
        affected |= CHMOD_MODE_BITS;
      else if (is_operator(*p))
        break;
      else
        goto invalid;
    }

    // Several operators may share one who list: u+r-w stores two changes with the same affected
    // bits.
    do {
      char op = *p++;
      mode_t value = 0;
      char flag = MC_COPY_EXISTING;
      // A copied class must be the whole operand, so g=ur is refused. The letter list may be
      // empty, so u= stores value 0 and clears the class.
      switch (*p) {
        case 'u':
          value = S_IRWXU;
          p++;
          break;
        case 'g':
          value = S_IRWXG;
          p++;
          break;
        case 'o':
          value = S_IRWXO;
          p++;
          break;
        default:
          flag = MC_ORDINARY;
          for (;; p++) {
            if (*p == 'r')
              value |= READ_BITS;
            else if (*p == 'w')
              value |= WRITE_BITS;
            else if (*p == 'x')
              value |= EXEC_BITS;
            else if (*p == 'X')
              flag = MC_X_IF_ANY_X;
            else if (*p == 's')
              value |= SUID_SGID;
            else if (*p == 't')
              value |= S_ISVTX;
            else
              break;
          }
      }
      struct mode_change *change = &mc[used++];
      change->op = op;
      change->flag = flag;
      change->affected = affected;
      change->value = value;
      change->mentioned = affected ? affected & value : value;
    } while (is_operator(*p));

    if (*p == ',')
      p++;
    else if (!*p)
      break;
    else
      goto invalid;
  }

  mc[used].flag = MC_DONE;
  return mc;

invalid:
  free(mc);
  return nullptr;
}

struct mode_change *mode_create_from_ref(const char *ref) {
  struct stat ref_stats;
  if (stat(ref, &ref_stats) != 0)
    return nullptr;
  // Mentioning every bit makes the set-id bits follow the reference on directories too. The file
  // type bits in st_mode are dropped when mode_adjust masks the value with affected.
  return make_node_op_equals(ref_stats.st_mode, CHMOD_MODE_BITS);
}

// Applies the changes in order to newmode, so each one sees the result of those before it.
// mode_bits gathers the bits the changes acted on, even where their value stayed the same.
mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value,
                   struct mode_change const *changes, mode_t *pmode_bits) {
  mode_t newmode = oldmode & CHMOD_MODE_BITS;
  mode_t mode_bits = 0;

  for (; changes->flag != MC_DONE; changes++) {
    mode_t affected = changes->affected;
    // On a directory, set-id bits that the change does not name are kept.
    mode_t omit_change = (dir ? SUID_SGID : mode_t(0)) & ~changes->mentioned;
    mode_t value = changes->value;

    switch (changes->flag) {
      case MC_COPY_EXISTING:
        // Spreads the copied class over all three, and the mask below then keeps the affected
        // part. For g=u on 0640: 0600 becomes 0666, then 0060, giving 0660.
        value &= newmode;
        value |= ((value & READ_BITS ? READ_BITS : mode_t(0))
                  | (value & WRITE_BITS ? WRITE_BITS : mode_t(0))
                  | (value & EXEC_BITS ? EXEC_BITS : mode_t(0)));
        break;
      case MC_X_IF_ANY_X:
        if ((newmode & EXEC_BITS) || dir)
          value |= EXEC_BITS;
        break;
      default:
        break;
    }

    // Without who letters a change respects the umask.
    value &= (affected ? affected : ~umask_value) & ~omit_change;

    switch (changes->op) {
      case '=': {
        // For 755 on a directory with mode 02700, omit_change is 06000, so 02000 survives and the
        // result is 02755.
        mode_t preserved = (affected ? ~affected : 0) | omit_change;
        mode_bits |= CHMOD_MODE_BITS & ~preserved;
        newmode = (newmode & preserved) | value;
        break;
      }
      case '+':
        mode_bits |= value;
        newmode |= value;
        break;
      case '-':
        mode_bits |= value;
        newmode &= ~value;
        break;
    }
  }

  if (pmode_bits)
    *pmode_bits = mode_bits;
  return newmode;
}
