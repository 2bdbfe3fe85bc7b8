// Set-up utility kyvinstall: prepares the users of a mail server (one per "telva.ini") to run
// the command-line client and the plug-in's service: finds the client, the mail server's
// library and ini file and the storage client's library, and for each ini file makes the user
// folder with a copy of the client, a profile, the preferences file and, with a chosen storage
// server stanza, the storage options files, and places the links into the mail server's
// folders. Interactive, or recorded into and replayed from a response file.
#pragma once

// Default folders the utility looks in first.
constexpr const char* kDefaultClientDir = "/opt/selkar/vkr/client/kyvora/bin";
constexpr const char* kDefaultMailLibDir = "/opt/orvex/pemra/telva/latest/linux";
constexpr const char* kDefaultApiLibDir = "/usr/lib";
constexpr const char* kDefaultSysOptDir = "/opt/selkar/vkr/client/ba/bin";

// The whole run: argv[1], when given, is the response file (replayed when it can be read,
// recorded otherwise). Returns the exit code: 0, 8 on any failure, 102 when a description
// message cannot be formatted. Every step returns its failure up to here; nothing exits.
int installMain(int argc, char** argv);

// Test hook: called with the own name of a file of the user folder once its data is written,
// before its mode and owner are set. Null in kyvinstall; only the test variant of the program
// (built with the tests, never installed) sets it, to hold the run at that point.
extern void (*stagedFileWrittenHook)(const char* name);
