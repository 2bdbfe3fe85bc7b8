// Return codes of the system, by name. The numbers are the system's own and never change;
// each subsystem adds the codes it introduces here. A few numbers mean different things in
// different layers (112 and 116 in the platform's errno translation and in the storage layer);
// those have one name per meaning.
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

    // Platform kit: threads, processes, memory, files, environment
    RC_EXISTS = 108,
    RC_TRY_AGAIN = 112,
    RC_TEXT_BUSY = 116,
    RC_SYMLINK_LOOP = 118,
    RC_NAME_TOO_LONG = 119,
    RC_READ_FAILED = 152,
    RC_READ_ONLY_FS = 158,
    RC_REMOTE = 163,
    RC_IO_ERROR = 164,
    RC_WRITE_FAILED = 165,
    RC_FILE_TOO_BIG = 166,
    RC_STALE_HANDLE = 171,
    RC_STATFS_FAILED = 401,
    RC_MKDIR_FAILED = 403,
    RC_DIR_PATH_TOO_LONG = 404,
    RC_NO_FILE_SIZE = 407,
    RC_NOT_ABSOLUTE = 424,
    RC_VALUE_OVERFLOW = 434,
    RC_SEEK_PIPE = 815,
    RC_CONN_ABORTED = 816,
    RC_NOT_SUPPORTED = 906,
    RC_COPY_OPEN_FAILED = 942,
    RC_LINK_TARGET_MISSING = 104,  // a symbolic link whose target does not exist (a dangling link)
    RC_RENAME_FAILED = 413,        // a finished file could not be renamed into place
    RC_DIR_SIZE_NOT_IMPL = 4321,

    // Runtime text and numbers
    RC_INVALID_VALUE = 109,   // a value or argument is missing or not valid
    RC_QUOTE_ERROR = 177,     // a quoted token is not closed or is followed by text
    RC_INVALID_MBCS = 207,    // a text is not valid in the locale's multibyte encoding
    RC_TOKEN_TOO_LONG = 937,  // a token is longer than 1279 characters

    // Agent framework: requests, activity log, console
    RC_CANCELLED = 415,           // the request was cancelled
    RC_LOG_CLOSE_FAILED = 414,    // the pruned activity log could not be completed
    RC_LOG_NO_NAME = 900,         // no activity-log name set
    RC_LOG_READ_FAILED = 901,     // the activity log cannot be opened for pruning
    RC_LOG_REPLACE_FAILED = 902,  // the pruned activity log cannot be put in place
    RC_LOG_NOT_PRUNED = 903,      // pruning disabled or already done today (not an error)
    RC_MSG_MISSING = 1004,        // a catalog message cannot be formatted

    // RV5 agent process: the layer over the RV5 client library
    RC_RV5_NOT_LOADED = 56,         // the RV5 library or one of its entry points is missing
    RC_RV5_FAILED = 1128,           // an RV5 library or connection failure (its text in the message)
    RC_RV5_NOT_ARCHIVING = 1129,    // table-space backup of a database that does not archive to storage
    RC_RV5_RF_REFUSED = 1130,       // roll-forward refused by the RV5 library (nothing waits)
    RC_RV5_TARGET_EXISTS = 1140,    // the restore target exists and replace was not asked for
    RC_RV5_OWN_DATABASE = 1149,     // delete of the agent's own database
    RC_RV5_DB_NOT_FOUND = 104,      // delete of a database that the RV5 directory does not name (its text given)

    // Options, command-line parser and preferences file
    RC_CATALOG_INIT_FAILED = 400,
    RC_OPEN_WRITE_FAILED = 406,
    RC_PREF_LINE_TOO_LONG = 410,
    RC_FILE_WRITE_FAILED = 411,
    RC_INI_NOT_FOUND = 417,
    RC_INTERNAL_ERROR = 419,
    RC_PREF_INVALID = 420,
    RC_PARSE_OPTION_REFUSED = 1200,
    RC_PARSE_WORD_MISSING = 1201,
    RC_PARSE_BAD_VALUE = 1202,
    RC_PARSE_VALUE_MISSING = 1203,
    RC_PARSE_NO_SUCH_KEYWORD = 1204,
    RC_PREF_FILE_UNREAD = 1206,  // the preferences file exists but was not read
    RC_PARSE_NOT_OPTION = 1207,
    RC_PARSE_WILDCARD = 1212,
    RC_PARSE_BAD_FROMDATE = 1215,
    RC_PARSE_BAD_TODATE = 1216,
    RC_PARSE_FROM_AFTER_TO = 1217,
    RC_PARSE_TODATE_ALONE = 1218,
    RC_PARSE_BAD_PIT = 1309,

    // Storage-server client layer: library loading, sessions, queries, deletions
    RC_PW_CANCELLED = 101,          // the password callback cancelled the logon
    RC_LIBRARY_TOO_OLD = 107,       // the storage client library is older than 5.5.0
    RC_NO_MATCHING_BACKUP = 112,    // no backup object matches the query
    RC_NO_MATCHING_FS = 113,        // no file space matches the query
    RC_OPEN_GROUP_EXISTS = 116,     // open backup groups of the name exist and may not be deleted
    RC_STORAGE_FAILED = 418,        // a storage client call failed (its text is in the message)
    RC_TXN_REFUSED = 1304,          // a transaction or deletion was refused with the answer 157

    // Data mover: buffer ring, runs, byte producers and consumers
    RC_SEND_UNCOMPRESSED = 115,     // the object grew while the client compressed it: send it again uncompressed
    RC_RUN_CANCELLED = 200,         // a run was cancelled internally (its ring answered the cancel)
    RC_END_OF_DATA = 201,           // the consumer met the end of the data (ring to consumer only)
    RC_NO_SPACE = 405,              // fewer free bytes in the file system than the file needs
    RC_OPEN_READ_FAILED = 408,      // a file could not be opened for reading
    RC_FILE_READ_FAILED = 409,      // a file could not be read
    RC_FILE_CLOSE_FAILED = 414,     // a file could not be closed

    // Data mover: log backup run
    RC_EXCLUDED = 1302,             // the storage client's include/exclude rules exclude the object
    RC_LOG_NO_COPY_GROUP = 1313,    // the log object's management class has no backup copy group

    // Data mover: database backup and restore runs
    RC_NOT_DB_MODE = 1121,          // the name the mail server opened does not denote a database
    RC_COPY_DEST_DIFFERS = 1303,    // the data object's and the database object's copy destinations differ
    RC_NO_DATA_COPY_GROUP = 1311,   // the data object's management class has no backup copy group
    RC_NO_DB_COPY_GROUP = 1314,     // the database object's management class has no backup copy group

    // Mail-server client layer: library loading, runtime, server identity
    RC_RECOVER_LIST_TOO_BIG = 263,       // recovery name list too big, or no memory for its copy
    RC_MAIL_NOT_INITIALISED = 1100,      // a mail call before the runtime was initialised
    RC_NO_SERVER_KEY_FILE = 1103,        // the ini file names no server key file
    RC_MAIL_LIBRARY_MISSING = 1107,      // libtelva.so or an entry point it needs is missing
    RC_NO_SERVER_NAME = 1111,            // the key file gave no server name
    RC_NOT_A_DIRECTORY = 1114,           // a database was found where a directory was wanted
    RC_NOT_A_DATABASE = 1115,            // something else was found where a database was wanted
    RC_RV5_NO_DATABASE = 1134,           // RV5 enabled, but "RV5DATABASE" is not set
    RC_RV5_NO_INSTANCE = 1135,           // RV5 enabled, but "RV5INSTANCE" is not set
    RC_RECOVER_TRANSLATE_FAILED = 1196,  // a recovery name list could not be translated
    RC_MAIL_TOO_MANY_ARGS = 1197,        // 256 or more process arguments for the mail runtime
    RC_SERVER_NAME_TOO_LONG = 1198,      // the server's common name is longer than 64 characters
    RC_MAIL_PATH_TOO_LONG = 1199,        // a path longer than the 256 bytes the mail server's interface carries

    // Database discovery and the database file operations
    RC_REQUEST_FAILED = 402,        // a step of a request failed; the message buffer tells which
    RC_REMOVE_FAILED = 412,         // a file could not be removed
    RC_MAIL_CALL_FAILED = 416,      // a mail-server call failed (its text is in the message)
    RC_NO_DATA_DIRECTORY = 1101,    // the mail server's data directory is not available
    RC_NO_DATABASE_MATCH = 1108,    // no database matches the specifications
    RC_SEARCH_NO_PATH = 1112,       // a directory-search entry lacks its "$Path"
    RC_NO_TRANSLOG_PATH = 1119,     // the ini setting "TRANSLOG_Path" is not set
    RC_INTONAME_TOO_LONG = 1307,    // a restore-into name would exceed 1280 characters
    RC_NAME_HAS_PARENT = 1321,      // a name that becomes a local path holds a ".." component
    RC_NAME_ABSOLUTE = 1323,        // stored names that would make a local path absolute

    // Backup queries and the pending-database file
    RC_PDB_WRITE_FAILED = 1105,     // the pending-database file cannot be opened, locked or written
    RC_PDB_READ_FAILED = 1109,      // the pending-database file cannot be opened or locked for reading
    RC_MSG_NO_LOG_BACKUP_OF = 1110, // message only: no log backup of the names given (5812)
    RC_MSG_NO_DB_BACKUP_OF = 1113,  // message only: no database backup of the names given (5811)
    RC_MSG_NO_LOG_FS = 1116,        // message only: the mail server has no log file space (5810)
    RC_MSG_NO_DB_FS = 1117,         // message only: the mail server has no database file space (5809)
    RC_NO_LOG_BACKUP = 1120,        // no log backup matches the log query

    // Data mover: object names
    RC_FSNAME_NO_SERVER = 1305,     // a file-space name does not hold a server name before its key
    RC_RELNAME_TOO_LONG = 1306,     // a relative name would exceed 1280 characters
    RC_NOT_LOG_NAME = 1308,         // a high-level name is not the name of a log object
    RC_FSNAME_TOO_LONG = 1315,      // a file-space name would exceed 1024 characters
    RC_HL_TOO_LONG = 1316,          // the directory part of a name exceeds 1023 characters
    RC_LL_TOO_LONG = 1317,          // the last component of a name exceeds 255 characters

    // Relational-store operations: the RV5 agent request protocol and the stored RV5 password
    RC_RV5_PW_FILE_DAMAGED = 409,   // the stored RV5 password file is damaged
    RC_NO_PASSWORD = 423,           // no password could be obtained
    RC_RV5_PW_MISMATCH = 137,       // the old RV5 password differs from the stored one
    RC_RV5_PIPE_FAILED = 1136,      // a frame of the RV5 agent protocol could not be sent or read

    // Relational-store operations: the RV5 connection, backups and queries
    RC_RV5_NO_TABLESPACE_MATCH = 1124,  // no RV5-held database matches the table-space specifications
    RC_RV5_NOT_ENABLED = 1125,          // table spaces were named, but the mail server keeps nothing in RV5
    RC_RV5_IMAGE_NOT_FOUND = 1126,      // an RV5 image was not found on the storage server
    RC_RV5_AGENT_NOT_STARTED = 1139,    // the RV5 agent process could not be started
    RC_RV5_TWO_ALT_SOURCES = 1127,      // one mail database chosen from two alternate RV5 databases

    // Relational-store operations: the RV5 restore
    RC_RV5_RESTORE_REFUSED = 1137,       // the restore's options do not fit together (the message says which)
    RC_RV5_TS_NOT_IN_BACKUP = 1138,      // a named table space is not in the full backup
    RC_RV5_NO_LOG_PATH = 1146,           // an online image restored without a log path
    RC_RV5_LINKS_FAILED = 1147,          // the mail server could not regenerate its RV5 links
    RC_RV5_NO_LOG_PATH_INPLACE = 1148,   // an online image restored in place without a log path

    // Relational-store operations: the RV5 roll-forward
    RC_RV5_NO_PENDING_MATCH = 1131,     // no RV5 pending entry matches the database specification
    RC_RV5_NOT_PENDING_ONLINE = 1132,   // no matching entry awaits a roll-forward (kind 128)
    RC_RV5_NO_LOGS_NEEDED = 1141,       // prepare without apply-logs: no logs are needed
    RC_RV5_NO_ARCHIVED_LOGS = 1142,     // no archived RV5 log inserted at or after the backup
    RC_RV5_PIT_BEFORE_BACKUP = 1143,    // the point in time is not later than the backup's insertion

    // Restore: database and log restores
    RC_PICK_QUIT = 300,             // the user quit the pick list (the request ends with 415)
    RC_LOG_IDS_MIXED = 500,         // the logs to restore belong to more than one log identifier
    RC_LOG_NOT_STORED = 1300,       // the log a recovery asked for is not on the storage server
    RC_LOG_RESTORE_STOPPED = 1310,  // a log restore stopped by the recovery after its recovery call
    RC_ENTRY_SKIPPED = 1318,        // an entry skipped: its target or its ".dad" exists, or another log identifier
    RC_LOG_NAME_NOT_PLAIN = 1322,   // a stored log name that is not one plain file name ("", ".", or holds "/")

    // Database backup: the session scheduler and the backup requests
    RC_BACKUP_EXPIRED = 1319,       // end record of a database backup that is being expired
    RC_END_TEXT_ONLY = 1319,        // end record whose text tells the whole outcome (shown alone)

    // Engine library: set-up and the exported interface
    RC_GUARD_REFUSED = -1,          // an export refused: set-up did not get far enough, or an object it needs is gone
    RC_LOG_NAME_UNUSABLE = 431,     // the activity log's file cannot be used
    RC_LIST_MISSING = 1203,         // a list the export requires is missing

    // Engine library: the RV5 request functions and exports
    RC_RV5_NOT_SUPPORTED = 1133,    // the mail server's C API library lacks an RV5 entry point
    RC_RV5_BAD_ARGUMENTS = 1137,    // an RV5 restore's specifications or options do not fit together
    RC_RV5_INTO_ABSOLUTE = 1144,    // the INTO path of an RV5 activation is absolute
    RC_RV5_NO_USER = 1145,          // the RV5 user (RV5USER) is not set
    RC_RV5_NOT_PENDING = 1150,      // the alternate RV5 database has no entry in the RV5 pending list

    // Command-line client
    RC_WYQ_NOT_LOADED = 430,        // the engine library or one of its bound exports is missing
    RC_TEMP_FILE_FAILED = 115,      // the client's private temporary file cannot be made
    RC_PW_MISMATCH = 422,           // a new password and its verification differ
    RC_INTO_NOT_PATH = 5772,        // a restore target that holds neither "." nor "="
    RC_SETUP_REFUSED = -1,          // the command cannot run after a failed set-up
};
