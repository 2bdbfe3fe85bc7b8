// Set-up utility: the numbers of the catalog messages kyvinstall prints, the ones of several
// of its files first. The ones that other programs and folders print too (the banner, the
// yes-or-no question and its refusal) are in common/nls/sharedmsg.h.
#pragma once

#include "common/nls/sharedmsg.h"

// ---- Files and folders (installfile.cpp, kyvinstall.cpp, sysopt.cpp) ---------------------------
constexpr int kMsgNoMemory = 5;
constexpr int kMsgOpenFailed = 200;   // the file could not be opened (or is not a regular file)
constexpr int kMsgWriteFailed = 203;  // the file could not be written (or put in place)
constexpr int kMsgDirFailed = 206;
constexpr int kMsgNoDirectory = 6003;  // the folder does not exist or cannot be opened
constexpr int kMsgRenameOffer = 6032;  // the file exists: overwrite it, or make name + "2"

// ---- The answers and the run's end (answers.cpp, kyvinstall.cpp) -------------------------------
constexpr int kMsgComplete = 5995;
constexpr int kMsgFailed = 5996;
constexpr int kMsgResponseEnded = 6044;  // the response-file lines read
constexpr int kMsgInputEnded = 6065;  // standard input ended where an answer was needed

// ---- Search, links, owners and modes (installfile.cpp) -----------------------------------------
constexpr int kMsgFoundOffer = 5981;
constexpr int kMsgAskDirDefault = 5982;
constexpr int kMsgAskDir = 5983;
constexpr int kMsgNoneInTyped = 6062;  // a typed directory (list) holds no file that can be used
constexpr int kMsgNoDirGiven = 6063;  // an empty answer where the file's directory was asked
constexpr int kMsgOwnerFailed = 5990;
constexpr int kMsgModeFailed = 5991;
constexpr int kMsgUnknownOwner = 5997;
constexpr int kMsgIsDirectory = 5998;
constexpr int kMsgOtherKind = 5999;
constexpr int kMsgLinkUnreadable = 6000;
constexpr int kMsgLinkEmpty = 6001;
constexpr int kMsgChainFailed = 6002;
constexpr int kMsgReplaceFile = 6004;
constexpr int kMsgRemoveFailed = 6005;
constexpr int kMsgLinkFailed = 6006;
constexpr int kMsgLinkOnDirectory = 6007;
constexpr int kMsgLinkThere = 6008;
constexpr int kMsgLinkElsewhere = 6009;
constexpr int kMsgLinkOnOther = 6010;
constexpr int kMsgExamineFailed = 6011;
constexpr int kMsgLinkMade = 6012;
constexpr int kMsgOtherUsersEntry = 6487;

// ---- Server stanzas (sysopt.cpp, kyvinstall.cpp) -----------------------------------------------
constexpr int kMsgAskStanza = 6026;
constexpr int kMsgNoSuchStanza = 6027;
constexpr int kMsgStanzaLines = 6028;
constexpr int kMsgKyvNode = 6029;
constexpr int kMsgNoKyvNode = 6030;
constexpr int kMsgUseStanza = 6031;  // asked first, and again after a stanza was declined

// ---- The main flow (kyvinstall.cpp) ------------------------------------------------------------
constexpr int kMsgApiLinkMissing = 5984;
constexpr int kMsgApiNotLink = 5985;
constexpr int kMsgApiLinkElsewhere = 5986;
constexpr int kMsgPreparing = 5989;
constexpr int kMsgAskNextIni = 5993;
constexpr int kMsgNextIniNotFound = 5994;
constexpr int kMsgNotRoot = 6014;
constexpr int kMsgBaseDir = 6016;
constexpr int kMsgAskBaseDir = 6017;
constexpr int kMsgBaseDirKept = 6064;  // an empty answer where the base directory was asked
constexpr int kMsgMergeHint = 6025;
constexpr int kMsgClientDescription = 6034;
constexpr int kMsgIniDescription = 6035;
constexpr int kMsgApiDescription = 6036;
constexpr int kMsgSysOptDescription = 6038;
constexpr int kMsgRv5Question = 6039;
constexpr int kMsgAskRv5User = 6040;
constexpr int kMsgResponseFileFailed = 6043;
constexpr int kMsgUsage = 6060;
constexpr int kMsgResponseNameLikeOption = 6061;
constexpr int kMsgOthersMayChange = 6485;
constexpr int kMsgThroughOthersLink = 6486;
// The owner of an ini file that is not taken as a mail server's user.
constexpr int kMsgIniOwnerIsRoot = 6490;
constexpr int kMsgIniThroughLink = 6491;
constexpr int kMsgIniFolderOpen = 6492;
constexpr int kMsgIniNames = 6493;
// A folder kyvinstall places links in by name (L, B) that a user other than root may change:
// its owner, a group, or every user (each names the folder and the directory that is open).
constexpr int kMsgLinkFolderUser = 6494;
constexpr int kMsgLinkFolderGroup = 6495;
constexpr int kMsgLinkFolderEveryone = 6496;
// A name that the preferences file cannot hold as it is.
constexpr int kMsgUnwritableName = 6497;
