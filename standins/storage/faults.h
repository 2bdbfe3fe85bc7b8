// Stand-in storage server: faults on demand. QRT_STANDIN_FAULTS, read at qrtSetUp, lists
// comma-separated entries:
//   name#N=code          the N-th call of entry point `name` answers `code` without doing its work
//   name#N=2302:reason   the same with the reason code of an ended transaction
//   name#N@ms            the N-th call waits `ms` milliseconds, then runs normally
//   name#N^path          the N-th call creates the file `path` and waits until it is removed,
//                        then runs normally (a test holds a run at a known point)
// N counts the calls of that entry point in the process since qrtSetUp, from 1; "*" is every call.
#pragma once

#include <cstdint>
#include <string>

namespace kvs {

enum EntryPoint {
    EP_BeginGetData, EP_BeginQuery, EP_BeginTxn, EP_BindMC, EP_ChangePW, EP_CleanUp,
    EP_CreateDesKeyEx, EP_DecryptEx, EP_DeleteAccess, EP_DeleteFS, EP_DeleteObj, EP_EncryptEx,
    EP_EndGetData, EP_EndGetObj, EP_EndQuery, EP_EndSendObj, EP_EndSendObjEx, EP_EndTxn,
    EP_EndTxnEx, EP_GetData, EP_GetNextQObj, EP_GetObj, EP_GroupHandler, EP_Init, EP_InitEx,
    EP_LogEventEx, EP_QueryAccess, EP_QueryApiVersion, EP_QueryApiVersionEx, EP_QueryCliOptions,
    EP_QuerySessInfo, EP_QuerySessOptions, EP_RegisterFS, EP_RenameObj, EP_RCMsg, EP_RCMsgEx,
    EP_SetAccess, EP_SendData, EP_SendObj, EP_SetUp, EP_Terminate, EP_UpdateFS, EP_UpdateObj,
    EP_COUNT
};

// Parses the fault list (empty clears it) and resets the call counters. Returns false, with
// the faulty entry in *bad, when the list cannot be parsed; the faults are then cleared.
bool loadFaults(const char* spec, std::string* bad);

// Counts a call of `ep`, waits when a delay is due, and returns true with the code (and the
// reason, 0 when none was given) when this call is to fail. Thread-safe.
bool faultDue(EntryPoint ep, int16_t* code, uint16_t* reason);

}  // namespace kvs
