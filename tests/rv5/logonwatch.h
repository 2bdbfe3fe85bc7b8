// A storage logon seam for the engine's RV5 tests: records, at each session start, whether the
// mail runtime was initialised, and answers a chosen code instead of starting the session; and
// the storage client's text that a refused call leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailapi/kyvapi.h"
#include "storage/qrtapiseam.h"

namespace rv5engine {

// Records, at each session start, whether the mail runtime was initialised; answers with the
// chosen code instead of starting the session when it is not 0.
class LogonWatch {
public:
    explicit LogonWatch(int16_t answer = 0) : real_(QrtApiTestSeam::entryPoints().m_fnqrtInitExP) {
        realInit() = real_;
        answer_() = answer;
        mailUpAtLogon().clear();
        QrtApiTestSeam::entryPoints().m_fnqrtInitExP = [](uint32_t* handle, qrtInitExIn_t* in,
                                                          qrtInitExOut_t* out) -> int16_t {
            mailUpAtLogon().push_back(DKyvApi::m_bInitDone);
            return answer_() != 0 ? answer_() : realInit()(handle, in, out);
        };
    }
    ~LogonWatch() { QrtApiTestSeam::entryPoints().m_fnqrtInitExP = real_; }
    static std::vector<int>& mailUpAtLogon() {
        static std::vector<int> values;
        return values;
    }

private:
    static qrtInitEx_t& realInit() {
        static qrtInitEx_t fn = nullptr;
        return fn;
    }
    static int16_t& answer_() {
        static int16_t value = 0;
        return value;
    }
    qrtInitEx_t real_;
};

// The storage client's text for code, as the requests put it into their message buffers.
inline std::string storageErrorText(int16_t code) {
    char text[2304] = {};
    DQrtApiStatus qrtStatus;
    gQrtApiObjP->GetApiError(&qrtStatus, 0, code, text, sizeof text, nullptr, nullptr);
    return text;
}

}  // namespace rv5engine
