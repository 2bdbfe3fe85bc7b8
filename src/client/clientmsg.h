// Command-line client: the numbers of the catalog messages the client prints, by the part that
// prints them. The ones the set-up utility prints too (the whole-text message, the empty line,
// the banner) are in common/nls/sharedmsg.h. Tables that choose a message by a record's kind
// or command (status.cpp, pickhandler.cpp, help.cpp) keep their numbers in the table.
#pragma once

#include "common/nls/sharedmsg.h"

// ---- Start-up and the end of the run (run.cpp) ------------------------------------------------
constexpr int kMsgTraceFailed = 132;
constexpr int kMsgElapsed = 153;  // seconds, the step's name

// ---- Help (help.cpp) ---------------------------------------------------------------------------
constexpr int kMsgLine = 2;          // "%s": one line of a help text
constexpr int kMsgHelpPause = 5019;  // "Press Enter to continue, or Q to quit: "
constexpr int kMsgHelpClearPause = 5020;

// ---- Password prompts (prompts.cpp, dispatch.cpp) ----------------------------------------------
constexpr int kMsgPasswordFor = 253;
constexpr int kMsgNewPasswordFor = 254;
constexpr int kMsgExpiredNoCurrent = 256;
constexpr int kMsgExpired = 257;
constexpr int kMsgNoPassword = 258;
constexpr int kMsgMismatch = 259;
// The prompts for the current, the new and the repeated new password. (The return-code texts of
// 106, 105 and 101 tell of failures and are not used as prompts.)
constexpr int kMsgCurrentPassword = 262;
constexpr int kMsgNewPassword = 263;
constexpr int kMsgPasswordAgain = 264;
constexpr int kMsgNoPromptWanted = 5025;

// ---- Command branches (dispatch.cpp) -----------------------------------------------------------
constexpr int kMsgPrefSet = 5217;
constexpr int kMsgInactivatedLogs = 5314;
constexpr int kMsgRv5AltDeleted = 5836;
constexpr int kMsgRollPrepared = 5839;
constexpr int kMsgRollNoLogs = 5840;
constexpr int kMsgRollNotFound = 5843;
constexpr int kMsgInactFullBefore = 5844;
constexpr int kMsgInactTbspBefore = 5845;
constexpr int kMsgInactRange = 5846;
constexpr int kMsgInactNoFull = 5847;
constexpr int kMsgInactNoTbsp = 5848;
constexpr int kMsgInactNoRange = 5849;
constexpr int kMsgInactChainRange = 5851;
constexpr int kMsgIntoNotPath = 5901;

// ---- Status printer (status.cpp) ---------------------------------------------------------------
constexpr int kMsgProgress = 5303;    // full buffers, bytes read, bytes written, rate
constexpr int kMsgWaiting = 5304;     // the API name; the line grows by "." per record
constexpr int kMsgEndWarning = 5333;  // end code 1318: the item's name
constexpr int kMsgLogRecoveryFailed = 5315;
constexpr int kMsgLogRecoveryOk = 5316;
constexpr int kMsgRv5LogArchiveOk = 7056;
constexpr int kMsgRv5LogArchiveFailed = 7057;

// ---- Query listings (listings.cpp) -------------------------------------------------------------
// Query KYVora.
constexpr int kMsgKyvHeads = 5100;
constexpr int kMsgKyvRow = 5101;
constexpr int kMsgKyvServer = 5102;
constexpr int kMsgKyvLogCircular = 5103;
constexpr int kMsgKyvLogArchival = 5104;
constexpr int kMsgKyvLogOther = 5105;
constexpr int kMsgKyvLogStyle2 = 5107;
constexpr int kMsgKyvRv5Server = 5108;
constexpr int kMsgKyvRv5Title = 5109;
constexpr int kMsgKyvRv5Row = 5112;
constexpr int kMsgKyvRv5Group = 5118;
constexpr int kMsgKyvRv5Heads = 5119;
// Query PREFerences.
constexpr int kMsgPrefStorage = 5244;
constexpr int kMsgPrefRv5 = 5245;
constexpr int kMsgPrefAgent = 6033;
// Query Vornserver.
constexpr int kMsgCompressionOn = 5400;
constexpr int kMsgCompressionOff = 5401;
constexpr int kMsgCompressionClient = 5402;
constexpr int kMsgVornSession = 5403;
// Backups, pending databases, logs.
constexpr int kMsgServer = 5409;
constexpr int kMsgDbHeads = 5410;
constexpr int kMsgDbRow = 5411;
constexpr int kMsgLogIdentity = 5413;
constexpr int kMsgLogHeads = 5414;
constexpr int kMsgLogRow = 5415;
constexpr int kMsgDbTitle = 5416;
constexpr int kMsgPendTitle = 5417;
constexpr int kMsgNoPending = 5418;
constexpr int kMsgPendHeads = 5419;
// RV5 backups.
constexpr int kMsgTbspHeads = 5422;
constexpr int kMsgTbspRow = 5423;
constexpr int kMsgTbspMemberHeads = 5424;
constexpr int kMsgTbspMemberRow = 5425;
constexpr int kMsgFullHeads = 5426;
constexpr int kMsgFullRow = 5427;
constexpr int kMsgRv5Database = 5428;
constexpr int kMsgFullMemberHeads = 5438;
constexpr int kMsgFullMemberRow = 5439;
// RV5 roll-forward and pending databases.
constexpr int kMsgRollTitle = 5429;
constexpr int kMsgRollHeads = 5430;
constexpr int kMsgRollRow = 5431;
constexpr int kMsgNoRoll = 5432;
constexpr int kMsgRv5PendTitle = 5433;
constexpr int kMsgRv5PendHeads = 5435;
constexpr int kMsgRv5PendRow = 5436;
constexpr int kMsgUnknownServer = 5829;
constexpr int kMsgStoredNameLeaves = 5764;  // the target column of stored names that lead outside
constexpr int kMsgRolledForward = 5833;
constexpr int kMsgRollPending = 5834;

// ---- Pick list (pickhandler.cpp) ---------------------------------------------------------------
constexpr int kMsgPickPause = 5024;  // "Press Enter to see the list: "
constexpr int kMsgPickHeaderLine = 5550;
constexpr int kMsgPickTooSmall = 5551;
constexpr int kMsgPickPrompt = 5552;
constexpr int kMsgPickRowLine = 5553;
constexpr int kMsgPickMenus[] = {5557, 5558, 5559};
constexpr int kMsgPickLogIdentity = 5568;  // the log identity of a row, as the listings write it

// ---- Words of the listings' and the pick list's columns ----------------------------------------
constexpr int kMsgLogged = 5788;
constexpr int kMsgNotLogged = 5789;
constexpr int kMsgOffline = 5831;
constexpr int kMsgTableSpace = 5832;
constexpr int kMsgOnline = 5835;
