// Storage-server client layer: catalog messages sent to the storage server's activity log.
// The event's application id is "ZLD" and the number as catalog message 6 formats it; its
// severity follows the message's letter (S 3, E 2, W 1, else 0). Messages raised while a
// storage transaction is open are cached per session and sent, in order, after it.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "storage/qrtapi.h"

// Message 5241: the mail server's failure text (insert: the text), sent by every subsystem
// that reports a mail-server failure to the storage server.
constexpr int kMsgMailServerError = 5241;

// Longest text of a cached message (the field holds it and a terminator).
constexpr size_t kVornMsgTextSize = 2304;

// One cached message: the formatted catalog text (cut to 2303 characters) and its number.
struct s_vornMsgList {
    char text[kVornMsgTextSize];
    int32_t msgNum;
};
static_assert(sizeof(s_vornMsgList) == 2308, "s_vornMsgList is 2308 bytes");

// Formats catalog message msgNum with the inserts and sends it now. Returns 0, or 418 with
// the storage client's text in msgBuffer (at least 1024 bytes) when the server refused it.
// A message missing from the catalog is sent as "Unable to  retrieve message from catalog\n"
// with severity 0. Thread-safe on distinct sessions.
int writeVornServerLog(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, int msgNum, ...);
// Formats catalog message msgNum and appends it to the cache. Always returns 0 (a message
// whose node cannot be allocated is lost). The cache belongs to one session's thread.
int cacheMsgForVornServerLog(CLinkedList<s_vornMsgList>* cache, int msgNum, ...);
// Sends the cached messages in order, removing each one sent. Returns 0 when the cache is
// empty; at the first refusal returns 418 with the storage text in msgBuffer and keeps the
// refused message and those after it, unchanged, so a later call sends them again.
int writeCachedMsgs(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, CLinkedList<s_vornMsgList>* cache);
