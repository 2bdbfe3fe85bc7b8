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
// path); a database's is told by the text of its code (1199, message 5199).
constexpr int kMsgDirectoryPathTooLong = 5154;

// A summary text is read into a buffer of the wrapper's largest size; a value that fills it
// may have been cut and is refused.
constexpr size_t kSummarySize = 1025;

enum class SummaryText { kPresent, kAbsent, kTooLong };

// The summary value item as text into value[kSummarySize].
SummaryText readSummaryText(DKyvQueryEri* request, FIELD_TABLE* summary, const char* item, char* value);

// The size of a search entry from "$Length" (bytes), in kilobytes rounded up; 0 when absent.
uint32_t summarySizeKB(DKyvQueryEri* request, FIELD_TABLE* summary);
