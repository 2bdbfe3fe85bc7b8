// Agent framework: the status record that long operations hand to their caller's status
// function, and the holder of that function for one request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Record types.
enum StatusRecordType : uint32_t {
    STATUS_PROGRESS = 0,
    STATUS_FINISH = 1,
    STATUS_MESSAGE = 2,
    STATUS_BEGIN = 3,
    STATUS_START = 4,
    STATUS_API_DELAY = 5,
    STATUS_END = 6,
};

// The answer of a status function that asks for cancellation.
constexpr int kStatusAnswerCancel = 415;

// statusData_s: one status report, 92 bytes, passed by value. The writer zeroes the whole
// record and fills the fields of its type; fields not filled stay 0. Numbers are in host
// byte order, packed on 4-byte boundaries. Text pointers are valid only during the call of
// the status function; the receiver copies what it keeps.
//
// The pointer fields take the native 64-bit width, in their defined order; the record keeps
// its 92 bytes. That moves two pointers: the item name of a begin record sits at +16 (not
// +12) and the error text of an end record at +32 (not +36); every number keeps its offset.
#pragma pack(push, 4)
struct statusData_s {
    uint32_t type;       // StatusRecordType
    uint32_t operation;  // 0, or the command code of the operation the record belongs to
    union {
        struct {
            uint64_t bytesWritten;   // +8
            uint64_t bytesRead;      // +16
            uint32_t fullBuffers;    // +24 full buffers in the ring
            uint64_t expectedBytes;  // +28
            double seconds;          // +36 since the run started
        } progress;
        struct {
            uint32_t counts[5];  // +8..+24 item counts of the operation's summary
            uint64_t bytes;      // +28 bytes moved
            double seconds;      // +36 elapsed
            uint32_t rc;         // +44 the operation's return code
        } finish;
        struct {
            const char* textP;  // +8 text for the user
        } message;
        struct {
            const char* secondNameP;  // +8 the name or path restored to, or null
            const char* nameP;        // +16 the item's name
            uint32_t ordinal;         // +24 from 1
            uint32_t itemCount;       // +28 or 0
            uint32_t retry;           // +32 1 when the item is tried a second time
            uint64_t size;            // +36 bytes, or 0
        } begin;
        struct {
            const char* apiNameP;  // +8 the outside library inside whose call the run waits
        } apiDelay;
        struct {
            uint64_t bytes;            // +8 bytes moved for the item
            double seconds;            // +16 elapsed for the item
            const char* nameP;         // +24 the item's name
            const char* errorTextP;    // +32 error text (empty when none)
            uint32_t rc;               // +40 the item's return code
        } end;
        uint8_t raw[84];
    } u;
};
#pragma pack(pop)

static_assert(sizeof(statusData_s) == 92, "status record is 92 bytes");
static_assert(offsetof(statusData_s, u.progress.expectedBytes) == 28, "progress layout");
static_assert(offsetof(statusData_s, u.progress.seconds) == 36, "progress layout");
static_assert(offsetof(statusData_s, u.finish.rc) == 44, "finish layout");
static_assert(offsetof(statusData_s, u.begin.ordinal) == 24, "begin layout");
static_assert(offsetof(statusData_s, u.begin.size) == 36, "begin layout");
static_assert(offsetof(statusData_s, u.end.nameP) == 24, "end layout");
static_assert(offsetof(statusData_s, u.end.rc) == 40, "end layout");

// A caller's status function: the record by value and the caller's handle; the answer 415
// asks for cancellation, any other answer means go on. It is called from the request's thread
// and from data-mover threads, one call at a time.
typedef int (*StatusFunc_t)(statusData_s, void*);

// StatusCallBack: the caller's status function and handle for one request. Building one with
// a function also registers it process-wide (callBackFunc, callBackHandle), so that threads
// without a reference to the request reach it through globalCallBackP; destroying any
// StatusCallBack unregisters it. Build and destroy on the request's thread only.
class StatusCallBack {
public:
    // No function: giveActionStatus does nothing.
    StatusCallBack();
    // Keeps function and handle (neither owned) and registers them process-wide.
    StatusCallBack(StatusFunc_t function, void* handle);
    // Clears the process-wide registration.
    ~StatusCallBack();

    StatusCallBack(const StatusCallBack&) = delete;
    StatusCallBack& operator=(const StatusCallBack&) = delete;

    // Calls the function with a copy of record and the handle. Returns its answer, or 0
    // when there is no function.
    int giveActionStatus(statusData_s record);

    // Calls the registered function with a copy of record and the registered handle.
    // Returns its answer, or 0 when none is registered. Any thread.
    static int oldCallBack(statusData_s record);

private:
    StatusFunc_t m_function;
    void* m_handle;
};

// The registered status function and handle (null when none); read by oldCallBack.
extern std::atomic<StatusFunc_t> callBackFunc;
extern std::atomic<void*> callBackHandle;

// Forwarder for threads that report without a request: oldCallBack once any StatusCallBack
// was built, else null. Never cleared.
extern int (*globalCallBackP)(statusData_s);
