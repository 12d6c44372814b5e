// copy_fd over every kind of source and destination it takes a shortcut for: the bytes,
// the count, a size limit that stops exactly, and where the source is left afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/diag.h"

namespace {

// Unscoped, so that the trace message in the main test can print a kind as a plain number.
enum Kind { FILE_KIND, PIPE_KIND, APPEND_KIND };

// Fits a pipe's buffer, so the test fills and drains pipes without a second thread.
const std::string &data() {
    static std::string d = [] {
        std::string s(20000, '\0');
        // i * 7 alone repeats every 256 bytes, which would hide a misplaced block. The slowly
        // growing i / 251 shifts the pattern: bytes 4096 apart differ by 16 or 17.
        for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>(i * 7 + i / 251);
        return s;
    }();
    return d;
}

// The file exists and is empty on return, with no descriptor left open. Callers open it again with
// the flags they need and have to unlink it.
std::string temp_path() {
    char path[] = "/tmp/omni-copyfd-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    return path;
}

// Read end of a pipe, or a file at offset 0, holding the data.
int make_source(Kind kind, std::string *path) {
    if (kind == PIPE_KIND) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], data().data(), data().size()), (ssize_t)data().size());
        // With the write end closed, a reader gets end of file after the data. Left open, a copy
        // without a limit would block forever.
        close(p[1]);
        return p[0];
    }
    *path = temp_path();
    int fd = open(path->c_str(), O_RDWR | O_TRUNC);
    EXPECT_EQ(write(fd, data().data(), data().size()), (ssize_t)data().size());
    // Writing left the offset at the end, so without this the copy would find no data.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The caller closes both descriptors. An empty path means a pipe, with nothing to unlink.
struct Destination {
    int write_fd, read_fd;
    std::string path;
};

Destination make_destination(Kind kind) {
    if (kind == PIPE_KIND) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        return {p[1], p[0], ""};
    }
    std::string path = temp_path();
    int flags = O_WRONLY | (kind == APPEND_KIND ? O_APPEND : 0);
    // The existing three bytes show that the copy is added after old content instead of replacing
    // it.
    if (kind == APPEND_KIND) {
        int fd = open(path.c_str(), O_WRONLY);
        EXPECT_EQ(write(fd, "old", 3), 3);
        close(fd);
    }
    // The file is opened twice because each open has its own offset: the reader starts at 0
    // however far the writer has got.
    return {open(path.c_str(), flags), open(path.c_str(), O_RDONLY), path};
}

std::string drain(int fd) {
    std::string s;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) s.append(buffer, n);
    return s;
}

TEST(CopyFd, EveryPairOfKindsAndSizes) {
    // Size 0 means no limit, and 30000 is more than the source holds; both must copy all 20000
    // bytes. 4095 and 4097 lie on either side of a 4096-byte block.
    const uint64_t sizes[] = {0, 1, 4095, 4097, 12345, 20000, 30000};
    for (Kind from : {FILE_KIND, PIPE_KIND}) {
        for (Kind to : {FILE_KIND, PIPE_KIND, APPEND_KIND}) {
            for (uint64_t size : sizes) {
                SCOPED_TRACE(testing::Message() << "from " << from << " to " << to << " size " << size);
                std::string source_path;
                int source = make_source(from, &source_path);
                Destination d = make_destination(to);
                size_t expect = size && size < data().size() ? size : data().size();
                EXPECT_EQ(copy_fd(source, d.write_fd, size), (int64_t)expect);
                // Must come before the drain: a pipe reports end of file only once its write end
                // is closed.
                close(d.write_fd);
                std::string prefix = to == APPEND_KIND ? "old" : "";
                // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary
                // bytes.
                EXPECT_TRUE(drain(d.read_fd) == prefix + data().substr(0, expect));
                // The source is left just past what was copied.
                EXPECT_TRUE(drain(source) == data().substr(expect));
                close(d.read_fd);
                close(source);
                if (!source_path.empty()) unlink(source_path.c_str());
                if (!d.path.empty()) unlink(d.path.c_str());
            }
        }
    }
}

TEST(CopyFd, NegativeDestinationCountsAndDiscards) {
    std::string path;
    int source = make_source(FILE_KIND, &path);
    EXPECT_EQ(copy_fd(source, -1, 5000), 5000);
    // The discarding copy still moves the source: 20000 - 5000 leaves 15000 for the second call.
    EXPECT_EQ(copy_fd_all(source, -1), 15000);
    close(source);
    unlink(path.c_str());
}

TEST(CopyFd, WriteFailureIsWriteError) {
    for (Kind from : {FILE_KIND, PIPE_KIND}) {
        std::string path;
        int source = make_source(from, &path);
        // On Linux every write to this device fails with ENOSPC, so the error needs no disk to be
        // full.
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(copy_fd_all(source, full), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(invoked_name) + ": write error: No space left on device\n");
        close(full);
        close(source);
        if (!path.empty()) unlink(path.c_str());
    }
}

TEST(CopyFd, ReadFailureIsReadError) {
    // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
    // read error without damaging a file.
    int source = open("/tmp", O_RDONLY | O_DIRECTORY);
    int null = open("/dev/null", O_WRONLY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_fd_all(source, null), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(invoked_name) + ": read error: Is a directory\n");
    close(source);
    close(null);
}

TEST(CopyFd, ExactCopyOfMoreThanTheFileIsShortRead) {
    std::string path;
    int source = make_source(FILE_KIND, &path);
    int null = open("/dev/null", O_WRONLY);
    // Asks for 20001 bytes from a file of 20000. The exact form ends the process instead of
    // returning a smaller count, so it has to run in the child of EXPECT_EXIT.
    EXPECT_EXIT(copy_fd_exact(source, null, data().size() + 1), testing::ExitedWithCode(1),
                "short read");
    close(null);
    close(source);
    unlink(path.c_str());
}

}  // namespace
