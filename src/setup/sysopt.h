// Set-up utility: the storage client's system options file "qrt.sys" as lines and server
// stanzas (CSysOptLines, CSysStanza), the keyword match of its option lines, the choice of a
// stanza by the administrator, the edits of a stanza copy and its writing into a file.
// kyvinstall only reads "qrt.sys"; what it writes are stanza files beside the user's files.
#pragma once

#include <string>
#include <vector>

// Lines of "qrt.sys" that are kept, and the longest line read at once.
constexpr size_t kMaxSysLines = 1000;
constexpr size_t kSysLineSize = 1024;

// The keyword of an option line: the word before the first blank or "=", upper-cased in line
// itself (also when it does not match). It matches keyword when it is at least as long as
// keyword's leading capitals and equals the upper-case keyword over its own length. On a match
// the blanks at the end of line (its line end included) are removed and *value receives what
// follows the word and its blanks and "=" characters. A line whose first non-blank character
// is "*" is a comment and matches nothing. Returns true on a match.
bool matchOptionKeyword(const char* keyword, std::string& line, std::string* value);

// The six keywords a stanza keeps a slot for, in the order they are tried.
enum SysKeyword {
    kKeyServerName,
    kKeyPasswordAccess,
    kKeyPasswordDir,
    kKeyKyvNode,
    kKeyNodeName,
    kKeyManagedServices,
    kSysKeywordCount
};
extern const char* const kSysKeywords[kSysKeywordCount];

// The copy of "qrt.sys": its first 1000 lines as read (a line longer than 1023 characters
// continues as a further line) and the numbers of the lines that start a stanza.
struct CSysOptLines {
    std::vector<std::string> lines;
    std::vector<size_t> stanzaStarts;
};

// Reads path into lines, at most kMaxSysLines of at most kSysLineSize - 1 bytes (a longer line
// counts as several); false (after message 200) when it cannot be opened or is no regular
// file, which is never opened (pkFopenRegular).
bool readSysOptLines(const std::string& path, CSysOptLines* sysLines);

// One keyword's line within a stanza: its number in the stanza (0 = the first line, the
// SErvername line; 0 in any other slot means absent) and the keyword's value.
struct CSysSlot {
    size_t lineIdx = 0;
    std::string value;
};

// One stanza: its lines (a copy, so that it can be edited) and its keyword slots.
class CSysStanza {
public:
    CSysStanza() = default;
    // The stanza of sysLines that starts at line first and holds count lines.
    CSysStanza(const CSysOptLines& sysLines, size_t first, size_t count);

    bool has(SysKeyword keyword) const { return keyword == kKeyServerName || slots[keyword].lineIdx != 0; }
    const std::string& serverName() const { return slots[kKeyServerName].value; }

    // Edits: the SErvername line replaced by text; a keyword's line replaced, or added at the
    // end when the keyword is absent; a keyword's line emptied (empty lines are not written)
    // and its slot cleared; a line appended.
    void replaceServerName(const std::string& text);
    void setKeywordLine(SysKeyword keyword, const std::string& text);
    void removeKeywordLine(SysKeyword keyword);
    void appendLine(const std::string& text);

    // The stanza as it is written: every non-empty line with one line end.
    std::string text() const;
    // Creates name in dirFd's folder (directory names it in messages), truncates it and writes
    // every non-empty line with one line end. 0, or 8 when the file could not be created or
    // truncated (reported with 200 or 203).
    int writeTo(int dirFd, const std::string& directory, const char* name) const;

    std::vector<std::string> lines;
    CSysSlot slots[kSysKeywordCount];

private:
    void buildSlots();
};

// Lists the stanzas of sysLines, lets the administrator choose one by number (6026, 6027) and
// confirm it after seeing its lines (6028, 6029 or 6030); no at the confirmation asks whether
// to choose again (6031). Returns true with *chosen filled, or false when none is chosen.
// When replaying, an answer that is not a stanza's number stops the run (6044, 8); so does
// the end of the input (5996, 8): then false.
bool chooseStanza(const CSysOptLines& sysLines, CSysStanza* chosen);
