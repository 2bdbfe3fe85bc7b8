// Database backup and log archiving: the activity-log writers of the requests are the request
// core's (writeActivityLogMsg and writeActivityLogText, query/requestcore.h). This header only
// forwards to it for the sources outside this folder that still include it.
#pragma once

#include "query/requestcore.h"
