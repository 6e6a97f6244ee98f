// Names on a terminal: every path, extension and reason that zdx prints goes through here, so that
// no byte of a file name or of a file can move the cursor, retitle the window or change colours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zdx {

// `text` with every control character written as an escape, as ls does on a terminal: "\n",
// "\t", "\r", "\\x1b" for the other C0 codes, DEL and the C1 codes (U+0080 to U+009F), and any
// byte that is not part of valid UTF-8 (which a terminal could take as a C1 code) as "\\xHH".
// A backslash is doubled only where escapes were needed, so ordinary names print unchanged.
std::string Escaped(std::string_view text);

// The number of terminal columns `text` (UTF-8, already escaped) takes: two for wide characters
// (East Asian scripts, most emoji), none for combining marks, one otherwise.
size_t DisplayWidth(std::string_view text);

// `text` in at most `width` columns: its middle replaced by "..." when it is wider, so that both
// the folder it starts with and the file name it ends with stay readable. Never splits a
// character.
std::string ShortenMiddle(std::string_view text, size_t width);

}  // namespace zdx
