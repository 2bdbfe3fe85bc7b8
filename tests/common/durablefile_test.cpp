// Durable file steps: the sync of a file's data opens only a regular file and never waits at
// the open (a FIFO put at a restored database's name holds no run).
#include "common/unx/durablefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/ut/rc.h"
#include "testutil/fifowatch.h"
#include "testutil/scratchdir.h"

TEST(DurableFile, SyncFileDataOpensOnlyARegularFile) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.file("plain")) << "text\n";
    ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("link").c_str()), 0);
    FifoWatch watch(fifo);
    struct Case {
        std::string name;
        int rc;
    } cases[] = {
        {dir.file("plain"), RC_OK},
        {fifo, RC_OPEN_READ_FAILED},
        {"/dev/null", RC_OPEN_READ_FAILED},
        {dir.file("link"), RC_OPEN_READ_FAILED},
        {dir.file("missing"), RC_OPEN_READ_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(syncFileData(c.name.c_str()), c.rc) << c.name;
    EXPECT_FALSE(watch.waited());
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
