// Test fixture for date texts: the time zone UTC and the first date and time formats
// ("%m/%d/%Y", "%H:%M:%S"), so dates print and parse the same on every machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/nls/locale.h"

class UtcDateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        setDateFmt(1);
        setTimeFmt(1);
    }
};
