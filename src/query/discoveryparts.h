// Database discovery: what the request's source files share besides the class (catalog
// messages of the open failures and the reading of a search entry's summary values).
#pragma once

#include <cstddef>
#include <cstdint>

#include "telva.h"

class DKyvQueryEri;

// Messages written after the mail server's text when a directory or database cannot be
// opened (insert: the path).
constexpr int kMsgDirectoryOpen = 5113;
constexpr int kMsgDatabaseOpen = 5114;
// A directory whose full path is longer than the mail server's interface carries (insert: the
// path; 5155 where only the interface's encoding makes it longer, with that length as second
// insert); a database's is told by the text of its code (1199, message 5199), or by 5156 (the
// name, the length) where only the encoding makes it longer.
constexpr int kMsgDirectoryPathTooLong = 5154;
constexpr int kMsgDirectoryPathEncodedTooLong = 5155;
constexpr int kMsgDatabasePathEncodedTooLong = 5156;

// Whether the absolute path certainly names nothing on disk: no such file, a folder on the way
// missing or not a folder, or a name longer than the file system takes. The discovery looks
// only where it cannot ask the mail server (a name its interface does not carry), so that such
// a name matches nothing, as a name the mail server finds nothing for.
bool namesNoFile(const char* path);

// A summary text is read into a buffer of the wrapper's largest size; a value that fills it
// may have been cut and is refused.
constexpr size_t kSummarySize = 1025;

enum class SummaryText { kPresent, kAbsent, kTooLong };

// The summary value item as text into value[kSummarySize].
SummaryText readSummaryText(DKyvQueryEri* request, FIELD_TABLE* summary, const char* item, char* value);

// The size of a search entry from "$Length" (bytes), in kilobytes rounded up; 0 when absent.
uint32_t summarySizeKB(DKyvQueryEri* request, FIELD_TABLE* summary);
