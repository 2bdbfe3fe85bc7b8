// Engine library: the mail-server bracket of the request functions that ask the mail server
// for its identity themselves: the mail runtime initialised through the shared mail object on
// a status object of their own, the server-information query run directly (not published, so
// not cancellable), and the runtime ended again.
#pragma once

#include <cstddef>

#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"

class MailBracket {
public:
    // function names the caller in the trace lines.
    explicit MailBracket(const char* function) : m_function(function) {}
    // Ends the runtime when close was not called.
    ~MailBracket();
    MailBracket(const MailBracket&) = delete;
    MailBracket& operator=(const MailBracket&) = delete;

    // Initialises the runtime; on success queries the server's identity into server(). Returns
    // 0; the runtime's own result (with the mail server's text for it in msgBuffer when it is
    // a mail-server status, at most 2303 characters; the runtime is then not initialised); or
    // the query's code (its text, when it has one, replacing msgBuffer's content).
    int open(char* msgBuffer);
    // Ends the runtime when open initialised it. A failure makes rc 402 when rc was 0. Returns
    // the resulting code.
    int close(int rc);

    // True between a successful initialisation and close.
    bool initialised() const { return m_initialised; }
    KyvServerInfo_t& server() { return m_server; }

private:
    const char* m_function;
    DKyvApiStatus m_status;
    KyvServerInfo_t m_server{};
    bool m_initialised = false;
};

// True when the shared mail object exists and has RV5 support.
bool mailRv5Supported();
