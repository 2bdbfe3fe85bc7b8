// The platform's view of the machine and the user: installation and configuration paths
// from the environment, file-system facts, terminal input without echo, and the translation
// of operating-system error numbers into the system's return codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Defaults when the variables are not set.
constexpr const char* kDefaultAgentDir = "/opt/selkar/vkr/client/kyvora/bin/";
constexpr const char* kDefaultApiDir = "/opt/selkar/vkr/client/api/bin";
constexpr const char* kAgentConfigName = "kyvqrt.cfg";
constexpr const char* kApiConfigName = "qrt.opt";

// Path lookups. size is the longest text (terminator not counted) that buf takes, so buf
// holds size + 1 bytes. Each returns 0, or 1702 when the result is longer than size (buf is
// then unspecified). A directory variable set to an empty value counts as not set.
// Thread-safe as long as nobody changes the environment meanwhile.
int psGetAgentDir(char* buf, size_t size, int ignored);  // KYVI_DIR, with a closing "/"
int psGetAgentLog(char* buf, size_t size);               // KYVI_LOG, else psGetAgentDir
int psGetAgentConfig(char* buf, size_t size);            // KYVI_CONFIG, else dir + "kyvqrt.cfg"
int psGetVORNAPIDir(char* buf, size_t size);             // QRTI_DIR, else the default (no "/")
int psGetVORNAPILog(char* buf, size_t size);             // QRTI_LOG, else psGetAgentDir
int psGetVORNAPIConfig(char* buf, size_t size);          // QRTI_CONFIG, else agent dir + "qrt.opt"

// Free and total bytes of the file system holding name (an absolute file name; the part
// after its last "/" is ignored). name is not changed. 0; 419 no "/"; 401 statvfs failed.
// Both outputs are 0 on failure.
int psGetDiskSpaceInfo(const char* name, uint64_t* freeP, uint64_t* totalP);
int psGetFreeDiskBytes(const char* name, uint64_t* freeP);
int psGetDiskSize(const char* name, uint64_t* totalP);
// Creates the missing directories of name's directory part (0755 less umask: never writable
// by group or others, whatever the umask); the last component is not created. Each folder it
// makes is synced into its parent at once, so that a file later placed and synced in it lasts.
// 0; 424 not absolute; 404 too long; 403 cannot create or a file is in the way; 411 a folder
// was made but its parent could not be synced; 419 other status error. name is not changed.
int psCreateDirectory(const char* name);
// *flagP 1 for a regular file, else 0. 0, also for a missing path; 419 other status errors
// (errno then tells the status error).
int psIsAFile(const char* path, int* flagP);
bool psIsAbsolutePathName(const char* path);

// For a program that holds a password: the process writes no core file (core size limit 0,
// soft and hard, which its children inherit) and is not dumpable, so no other process of the
// user can read its memory either. Call first thing in main. 0, or the translated error of
// the first step that failed (the other step is still taken).
int psNoCoreFile(void);

// Terminal (one thread at a time: they share the interrupt flag and the SIGINT action).
// Reads a line from /dev/tty without echo into buf (max + 1 bytes); keeps at most max
// characters, upper-cases them when upper is 1. The length, or -1 when the terminal cannot
// be used. An interrupt during input is raised again afterwards. The read ends also for an
// interrupt that another thread took, or one that came before the read began: inside an
// interrupt watch (interruptwatch.h) opened before the prompt was shown, from then on; that one
// is not raised again, the handler in place then has run.
int readPassword(char* buf, int max, int upper);
// Reads a line from fd without echo (fd a terminal), as readPassword; for readPassword and tests.
int readPasswordFrom(int fd, char* buf, int max, int upper);
// Waits for the Enter key, the end of input or an interrupt (as readPassword): 0, or 419 when
// the terminal cannot be used.
int psWaitForEnterKey(void);
// Waits for one of keys, each key taken as it is typed (no Enter needed): the key, or 0 at
// the end of input or when the terminal cannot be used.
int psWaitForSpecifedKeys(const char* keys);
// Clears the screen: writes on standard output what "tput clear" would write for the terminal
// TERM names, from the terminal descriptions of the system; starts no program (one would hold
// the terminal). 0, or -1 when TERM names no terminal the system describes or its description
// has no clear sequence: then nothing is written.
int psClearScrn(void);
void psGetScreenSize(int* rowsP, int* columnsP);
bool psIsStdoutRedirected(void);
void on_signal(int sig);                            // SIGINT handler: sets the interrupt flag

// 1 and the value when name is set and its value is shorter than maxLen; else 0 and an
// empty buffer. A null or empty name, a null buffer or maxLen 0 give 0 and leave buf alone.
int psGetEnvVariable(const char* name, char* buf, unsigned short maxLen);
// Repository names; buf must hold 9 bytes.
void psNlsGetReposName(char* buf, const char* ignored);   // "wyqk.cat"
void psNlsGetDefaultReposName(char* buf);                 // "AMENG"
int psNlsIsValidReposName(const char* name);              // 1
int psIsLangCfgOptDisplayed(void);                        // 0

// Translates an error number from the named operation into the system's return code.
int psTransErrno(int error, const char* operation);
// psTransErrno with 131 and 114 remapped: to 106 when the test flag TEST_CONTINUEWITHUNKNOWNRC
// is on, else 434 for EOVERFLOW (each remap traced under GENERAL). The entry point of the
// file layer.
int TransErrno(int error, const char* operation);
