// First-failure return-code holder: a routine that runs several steps assigns each step's
// result here and returns the code of the first step that failed.
#pragma once

// Keeps the first non-zero code assigned to it and ignores every later one.
// Not thread-safe: one holder belongs to one routine.
class CFirstFailureRc {
public:
    // Stores the given value unconditionally (pass 0: no failure yet).
    explicit CFirstFailureRc(int rc = 0) : rc_(rc) {}
    CFirstFailureRc(const CFirstFailureRc&) = default;

    // Stores rc only when no failure is held yet.
    CFirstFailureRc& operator=(int rc) {
        if (rc_ == 0) rc_ = rc;
        return *this;
    }
    CFirstFailureRc& operator=(const CFirstFailureRc& other) {
        if (rc_ == 0) rc_ = other.rc_;
        return *this;
    }
    operator int() const { return rc_; }

private:
    int rc_;
};
