// Return codes of the system, by name. The numbers are the system's own and never change;
// each subsystem adds the codes it introduces here.
#pragma once

enum KyvRc : int {
    RC_OK = 0,

    // Platform
    RC_NO_MEMORY = 102,
    RC_NOT_FOUND = 104,
    RC_ACCESS_DENIED = 106,
    RC_DISK_FULL = 111,
    RC_UNEXPECTED = 131,
    RC_MUTEX_BUSY = 932,
    RC_LOCK_DEADLOCK = 936,
    RC_WAIT_TIMEOUT = 964,
    RC_PATH_BUFFER_SHORT = 1702,

    // Runtime text and numbers
    RC_INVALID_VALUE = 109,   // a number or size text is not valid
    RC_QUOTE_ERROR = 177,     // a quoted token is not closed or is followed by text
    RC_INVALID_MBCS = 207,    // a text is not valid in the locale's multibyte encoding
    RC_TOKEN_TOO_LONG = 937,  // a token is longer than 1279 characters
};
