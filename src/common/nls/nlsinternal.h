// Shared inside the message system: the nested message mutex and the hand-over of a text to
// an output callback.
#pragma once

#include <mutex>

// Holds the nested message mutex for a scope when it exists (between the first catalog open
// and nlterm). held() tells whether it was taken.
class NlsLock {
public:
    NlsLock();
    ~NlsLock();
    NlsLock(const NlsLock&) = delete;
    NlsLock& operator=(const NlsLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Creates and destroys the message mutex.
void nlsCreateMutex();
void nlsDestroyMutex();

// Hands a copy of at most 4860 characters of text to the output callback of severity sev
// (severities above 8 use callback 8).
void nlsSendToCallback(unsigned sev, const char* text);
