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

    // Options, command-line parser and preferences file
    RC_CATALOG_INIT_FAILED = 400,
    RC_OPEN_WRITE_FAILED = 406,
    RC_PREF_LINE_TOO_LONG = 410,
    RC_WRITE_FAILED = 411,
    RC_INI_NOT_FOUND = 417,
    RC_INTERNAL_ERROR = 419,
    RC_PREF_INVALID = 420,
    RC_PARSE_OPTION_REFUSED = 1200,
    RC_PARSE_WORD_MISSING = 1201,
    RC_PARSE_BAD_VALUE = 1202,
    RC_PARSE_VALUE_MISSING = 1203,
    RC_PARSE_NO_SUCH_KEYWORD = 1204,
    RC_PARSE_NOT_OPTION = 1207,
    RC_PARSE_WILDCARD = 1212,
    RC_PARSE_BAD_FROMDATE = 1215,
    RC_PARSE_BAD_TODATE = 1216,
    RC_PARSE_FROM_AFTER_TO = 1217,
    RC_PARSE_TODATE_ALONE = 1218,
    RC_PARSE_BAD_PIT = 1309,
};
