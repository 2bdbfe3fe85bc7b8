// Names as they are shown: a name that comes from stored or user-made data (a database, log or
// file name from the storage server, the mail server's folders or a preference) reaches a
// user's terminal and the logs only through here, so that its bytes cannot act on the
// terminal (escape sequences) or forge a line (line ends). What is stored or compared stays
// the name itself.
#pragma once

#include <cstddef>

// Room of a name shown: the longest name of the system (1280 bytes) with every byte escaped.
constexpr size_t kShownNameSize = 4 * 1280 + 1;

// Writes name into dst[size] as it is shown. Printable text stays as it is, non-ASCII
// characters included: the display converts no code page, so a name is shown as its bytes,
// read as UTF-8. A backslash is shown as "\\". A control character (0x00-0x1F, 0x7F, and the
// C1 controls U+0080-U+009F) and every byte that is not part of a valid UTF-8 character is
// shown as "\x" and two lower-case hex digits, one such unit per byte ("\x1b" for ESC, "\x0a"
// for a line end). A name that does not fit is cut between units (never inside an escape or
// a character). A null name is the empty text. Returns 0 when the whole name fit, 1 when it
// was cut, -1 when dst is null or size is 0 (nothing written). Thread-safe.
int utShowName(char* dst, size_t size, const char* name);

// A message's text as it is shown where its inserts may not have been (texts that lower layers
// printed, handed on to another's output): as utShowName, except that line ends and
// backslashes stay as they are, since the text's lines are its own and the names it holds may
// have been shown already (their escapes are not escaped again).
int utShowMessage(char* dst, size_t size, const char* text);

// A name as it is shown (utShowName), to hand to a message as an insert:
// nlprintf(kMsg, ShownName(name).text).
struct ShownName {
    char text[kShownNameSize];
    explicit ShownName(const char* name) { utShowName(text, sizeof text, name); }
};
