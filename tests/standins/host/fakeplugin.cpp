// A plug-in for pihost's own tests: the twelve exports with fixed answers, so the host's
// script, records and output can be checked without a service. Built twice: whole, and
// without piKyvTermUNX (FAKE_WITHOUT_TERM).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "pihost.h"

extern "C" {

// Sets only the record kind and the name; pihost prints the fields left alone as zero or empty.
int piQueryApp(piQueryAppIn_t*, piQueryKyvAppOut_t* out) {
    out->recordKind = 3;
    snprintf(out->appName, sizeof out->appName, "FAKE");
    return 0;
}
int piTerminate(void) { return 0; }
int piTerminateUNX(void) { return 0; }

// Handle 7 is what piKyvOpenUNX accepts; an stVersion above 1 returns 5601, with out and the
// message still filled in.
int piKyvInitUNX(piKyvInitIn_t* in, piKyvInitOut_t* out) {
    out->sessionHandle = 7;
    snprintf(out->logFileName, sizeof out->logFileName, "/tmp/kyv.logFAKE");
    // At most 40 characters of the configuration file name go into the message, within 64 bytes.
    snprintf(in->msgBuffer, 64, "config %.40s\n", in->configFile);
    return in->stVersion > 1 ? 5601 : 0;
}
int piKyvOpenUNX(piKyvOpenIn_t* in, piKyvOpenOut_t* out) {
    // Any handle other than the 7 from piKyvInitUNX gives 5603.
    out->openRc = in->sessionHandle == 7 ? 0 : 5603;
    return static_cast<int>(out->openRc);
}

// Counts the records handed out since the last piKyvBeginQueryUNX, which resets it, so each query
// lists two records.
static int gNext = 0;
int piKyvBeginQueryUNX(piKyvBeginQueryIn_t* in, piKyvBeginQueryOut_t* out) {
    gNext = 0;
    if (in->nameStackP != nullptr && in->nameStackP->count > 0) --in->nameStackP->count;
    out->queryRc = 0;
    // Query type 13 fails the call with 5604 while queryRc stays 0.
    return in->queryType == 13 ? 5604 : 0;
}
int piKyvGetNextQObjUNX(piKyvGetNextQObjIn_t* in, piKyvGetNextQObjOut_t* out) {
    if (gNext == 2) return 121;
    ++gNext;
    // Only query type 3 with a record buffer gets a record: the Nth is /dbN.qfb of 4096 × N bytes,
    // for example 8192 for N = 2.
    if (in->queryType == 3 && out->qryRecordP != nullptr) {
        memset(out->qryRecordP, 0, sizeof *out->qryRecordP);
        snprintf(out->qryRecordP->objName.fs, sizeof out->qryRecordP->objName.fs, "/alpha.KYVDBS");
        snprintf(out->qryRecordP->objName.ll, sizeof out->qryRecordP->objName.ll, "/db%d.qfb", gNext);
        out->qryRecordP->objState = 1;
        out->qryRecordP->insDate = qrtDate{2026, {12}, 14, 21, {5}, {9}};
        out->qryRecordP->sizeEstimate.lo = 4096u * static_cast<unsigned>(gNext);
    }
    return 0;
}
int piKyvEndQueryUNX(piKyvEndQueryIn_t*) { return 0; }

// One status of each kind; "bad" hands a wrong host context back; "nulltext" sends an end
// status whose text is null; "hang" never returns in time.
static int run(int operation, const char* name, char* msgBuffer, piKyvStatusFn_t callback) {
    if (name != nullptr && strcmp(name, "hang") == 0) sleep(30);
    piKyvCallBackIn in;
    piKyvCallBackOut out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.operation = static_cast<uint32_t>(operation);
    in.statusType = 3;
    // Only the first status for "bad" carries the wrong context 1; 0x4b595648 is 1264145992 in
    // decimal.
    in.hostContext = name != nullptr && strcmp(name, "bad") == 0 ? 1 : 0x4b595648;
    in.objectName = name;
    in.count1 = 1;
    in.count2 = 1;
    callback(&in, &out);
    // A cancel on the first status returns 101 at once, and no end status is sent.
    if (out.bCancel == 1) {
        snprintf(msgBuffer, 64, "cancelled\nby host");
        return 101;
    }
    if (name != nullptr && strcmp(name, "nulltext") == 0) {
        in.statusType = 6;  // an end without its text
        callback(&in, &out);
    }
    // A high part of 1 and a low part of 2 make the 64-bit total 1 × 2^32 + 2 = 4294967298.
    in.statusType = 1;
    in.hostContext = 0x4b595648;
    in.objectName = nullptr;
    in.bytesTotalHi = 1;
    in.bytesTotalLo = 2;
    callback(&in, &out);
    return 0;
}

int piKyvSendUNX(piKyvSendIn_t* in, piKyvSendOut_t* out, piKyvStatusFn_t callback) {
    // Only the last call (bLastCall 1) sends statuses; earlier calls return 0 without using the
    // callback.
    const int rc = in->bLastCall == 1 ? run(1, in->dbName, in->msgBuffer, callback) : 0;
    out->sendRc = static_cast<uint32_t>(rc);
    return rc;
}
int piKyvRecvUNX(piKyvRecv_t* in, piKyvRecvOut_t* out, piKyvStatusFn_t callback) {
    const int rc = in->bLastCall == 1 ? run(2, in->qryRecordP != nullptr ? in->qryRecordP->objName.ll : in->dbName,
                                            in->msgBuffer, callback)
                                      : 0;
    out->recvRc = static_cast<uint32_t>(rc);
    return rc;
}
int piKyvCloseUNX(piKyvCloseIn_t*, piKyvCloseOut_t* out) {
    out->closeRc = 0;
    return 0;
}
#ifndef FAKE_WITHOUT_TERM
// Left out of the FAKE_WITHOUT_TERM build, which makes it the one export a host then cannot find.
int piKyvTermUNX(piKyvTermIn_t*, piKyvTermOut_t* out) {
    out->termRc = 0;
    return 0;
}
#endif
}
