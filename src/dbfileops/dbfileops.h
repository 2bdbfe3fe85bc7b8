// Database file operations: one mail-server database named by the caller, for restore,
// activation and the pending-database file: delete, test, rename and bring online a
// database, find the physical file behind a name, derive the names of a database being
// restored, switch its replication off, and format a mail-server time stamp.
//
// Names: a name that begins with "/" is physical (an absolute file path); any other name is
// relative to the mail server's data directory and uses "/" between directories. A database
// link is a one-line text file standing where a database is expected; its line is the path of
// the real database.
//
// Every operation that takes errorMsg writes its failure's text there (the caller's buffer
// holds kDbFileErrorSize bytes; a null errorMsg receives nothing). Name buffers hold
// kDbFileNameSize bytes. Each call uses its own mail status object and handle, so calls may
// run on several threads; the mail runtime must be initialised on the calling thread and the
// shared mail object (gKyvApiObjP) set up, else 419.
#pragma once

#include <cstddef>

#include "telva.h"

constexpr size_t kDbFileErrorSize = 2304;  // texts are cut to 2303 characters
constexpr size_t kDbFileNameSize = 1281;   // relative, into and physical names: 1280 characters
constexpr size_t kTstampTextSize = 81;     // kyvTstampToStr's text: 80 characters

// Deletes the database through the mail server, then removes the file under that name
// itself (a relative name inside the data directory). Returns 0 also when the mail server
// refused for another reason than 553 or no database exists; 416 with the mail server's text
// when it refuses with 553 (the file is kept); 412 with catalog message 219 when the file
// exists and cannot be removed; 1115 (see refuseIrregularFile) when a FIFO, a device or a
// socket stands at the name: nothing is asked of the mail server and nothing is removed.
int deleteDb(const char* dbFileName, char* errorMsg);

// Refuses a name at which a FIFO, a device or a socket stands (links followed), where a
// database, a restored database awaiting activation or a log extent belongs: such a file is
// never opened (an open may wait on it for ever), replaced or removed. The name is only looked
// at. 0 when nothing, a regular file or a folder stands there, or when it cannot be looked at
// (the steps that use the name report that); 1115 with catalog message 5766 naming it in
// errorMsg[size] (when not null) otherwise.
int refuseIrregularFile(const char* name, char* errorMsg, size_t size);

// exists = 1 when the mail server can open the database, else 0 (errorMsg then holds the
// mail server's text). Returns 0, or 416 when closing the database failed.
int checkDbExists(const char* dbFileName, int& exists, char* errorMsg);

// Renames the database through the mail server. 0, or 416 with the mail server's text.
int renameDb(const char* fromName, const char* toName, char* errorMsg);

// Brings a restored database online. 0, or 416 with the mail server's text.
int activateDb(const char* dbFileName, char* errorMsg);

// physicalname[kDbFileNameSize] = the physical file of a database name: a physical name
// unchanged; the path the mail server reports for a name it can open; otherwise the name
// built from the physical name of its directory part (recursively) or from the data
// directory, and, when a database link stands at the built path, the link's line (followed
// once). Returns 0; 416 (mail text) when the path or close call failed; 1101 (no text) when
// the mail server has no data directory; 1702 (catalog message 5152) when the result would
// exceed 1280 characters; 419 for a null argument. physicalname is empty on failure.
int getPhysicalFilename(const char* filename, char* physicalname, char* errorMsg);

// The names of a database to restore from its object's high- and low-level names:
// dbRelativeName = the relative name (the RV5 form when isRv5 is 1); with a restore-into path
// the into name in dbIntoName: the last "==" replaced by the relative name, else the last "="
// by the low-level name without its delimiter, else the path itself; dbFileName = the
// physical file of the into name, or of the relative name without an into path. A relative
// name that cannot be built is no failure when a plain into path (without "==") names the
// database. The names come from the storage server, so the name to look up must stay inside
// its folder (storedNameReach): refused when it holds a ".." component (1321, catalog message
// 5763 naming hl, ll and the name; 220 naming it when a plain into path gives it whole), or
// when the stored names at its start make it absolute (1323, catalog message 5762: without an
// into path, or with one that begins with its "==" or "="). Returns 0; the name-building code
// with its catalog text (inserts hl, ll); 1307 (catalog text of 1307) when the into name would
// exceed 1280 characters; 419 with no dbIntoName buffer for an into path; 1321 or 1323 as
// above; or a code of getPhysicalFilename. restoreIntoPath may be null.
int getDbFileNames(char* dbRelativeName, char* dbFileName, char* dbIntoName, const char* restoreIntoPath,
                   const char* hl, const char* ll, char* errorMsg, int isRv5);

// getDbFileNames without an into path (classic form) for the names a restore recorded in the
// pending-database file: those of the into name when it restored into one, which may be
// absolute. Only a ".." component is refused (1321, catalog message 220 naming the name).
int getRecordedDbFileNames(char* dbRelativeName, char* dbFileName, const char* hl, const char* ll, char* errorMsg);

// tstampStr[kTstampTextSize] = the stamp as the mail server writes it ("-" between the parts
// of the date, date and time), or "Invalid string" when it cannot be formatted. Returns
// tstampStr.
char* kyvTstampToStr(char* tstampStr, TSTAMP tstamp);

// Switches the database's replication off (flag 0x0004 of its replication information),
// keeping every other flag. 0, or 416 with the mail server's text.
int disableDbReplication(const char* dbFileName, char* errorMsg);
