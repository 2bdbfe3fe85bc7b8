// Restore: the end record of one database backup.
#include "restore/restoreentry.h"

void sendEntryEnd(StatusCallBack* statusFunctionP, uint64_t bytes, double seconds, const char* name, const char* text,
                  int rc) {
    sendItemEnd(statusFunctionP, 0, bytes, seconds, name, text, static_cast<uint32_t>(rc));
}
