// Removing trailing slashes from a file name.
#pragma once

// Removes the trailing slashes of name in place, keeping a lone '/'.  True
// when something was removed.
bool strip_trailing_slashes(char *name);
