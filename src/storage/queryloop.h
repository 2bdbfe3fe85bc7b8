// Storage-server client layer: the one begin-query / fetch / end-query loop that every storage
// query of this layer runs.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/qrtapi.h"

// What a query run answered: the begin-query answer (the query ran only when it is 0), the
// fetch answer that ended the loop and the end-query answer (both 0 when it did not run).
struct QrtQueryOutcome {
    int beginAnswer = 0;
    int lastAnswer = 0;
    int endAnswer = 0;
};

// Runs the query of queryType with queryRecord on the session handle through gQrtApiObjP:
// begins it; fetches the responses one at a time into response, which is cleared and given
// structureVersion before every fetch, and hands each fetch's answer and byte count to
// onAnswer(answer, bytesUsed), which returns true to fetch the next one; then ends the query,
// also after a failed fetch. A query that could not begin is not ended. When cancelP is given,
// no further fetch is made once *cancelP is non-zero. Runs on the caller's thread and session.
template <typename Record, typename OnAnswer>
QrtQueryOutcome qrtRunQuery(DBaseApiStatus* status, uint32_t handle, qrtQueryType queryType, void* queryRecord,
                            Record& response, uint16_t structureVersion, const int* cancelP, OnAnswer onAnswer) {
    QrtQueryOutcome outcome;
    outcome.beginAnswer = gQrtApiObjP->dqrtBeginQuery(status, handle, queryType, queryRecord);
    if (outcome.beginAnswer != 0) return outcome;
    DataBlk block;
    memset(&block, 0, sizeof block);
    block.stVersion = QRT_DATABLK_VERSION;
    block.bufferLen = sizeof response;
    block.bufferPtr = reinterpret_cast<char*>(&response);
    while (cancelP == nullptr || __atomic_load_n(cancelP, __ATOMIC_SEQ_CST) == 0) {
        memset(&response, 0, sizeof response);
        response.stVersion = structureVersion;
        block.numBytes = 0;
        outcome.lastAnswer = gQrtApiObjP->dqrtGetNextQObj(status, handle, &block);
        if (!onAnswer(outcome.lastAnswer, block.numBytes)) break;
    }
    outcome.endAnswer = gQrtApiObjP->dqrtEndQuery(status, handle);
    return outcome;
}
