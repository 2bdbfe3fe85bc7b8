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
};
