/*
 * Tests the whole-buffer helpers of TStream and the file stream's open modes and error messages.
 * WriteBuffer and ReadBuffer must raise EWriteError or EReadError when the underlying Write or
 * Read moves fewer bytes than asked, and the bytes that did move stay moved. The file tests work
 * in a temporary directory; the name tests also switch the working directory and compare the
 * absolute name given in the EFOpenError message.
 */
#include "picture/Exceptions.h"
#include "picture/Messages.h"
#include "picture/TStream.h"
#include "support/Bytes.h"
#include "support/FileFaults.h"
#include "support/Rows.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace FileFaults;

// Takes at most `room` bytes in all, like a disk that fills up.
class FillingStream final : public TStream {
public:
    // The room is shared by all writes together, not counted per write.
    explicit FillingStream(size_t room)
        : m_room(room)
    {
    }
    // Reading returns nothing and seeking goes nowhere; only writing is used here.
    size_t Read(void*, size_t) override { return 0; }
    // Takes min(count, room) bytes and keeps them: with room 5, writing 3 then 4 takes 3 and then
    // 2, so the second call returns 2 of 4.
    size_t Write(const void* buffer, size_t count) override
    {
        size_t n = std::min(count, m_room);
        auto* bytes = static_cast<const uint8_t*>(buffer);
        written.insert(written.end(), bytes, bytes + n);
        m_room -= n;
        return n;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

    // Public so the test can read back exactly which bytes were taken.
    Bytes written;

private:
    size_t m_room;
};

// The first write fits whole; the second comes up short by 2 bytes, which WriteBuffer must turn
// into EWriteError.
TEST(StreamTest, WholeBufferWriteComingUpShortIsAWriteError)
{
    FillingStream stream(5);
    stream.WriteBuffer("abc", 3);
    try {
        stream.WriteBuffer("defg", 4);
        FAIL() << "nothing was raised";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Stream write error");
    }
    EXPECT_TRUE(BytesEqual(BytesOf("abcde"), stream.written)) << "what was taken stays written";
}

// Three bytes are there and four are asked for. Read itself then reports a short count of 2 from
// position 1 without raising, and a ReadBuffer of zero bytes at the end of the data is no error.
TEST(StreamTest, WholeBufferReadComingUpShortIsAReadError)
{
    TMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    stream.SetPosition(0);
    char buffer[4];
    try {
        stream.ReadBuffer(buffer, 4);
        FAIL() << "nothing was raised";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    // The position is set again after the failure, so the later checks do not depend on where the
    // failed read left it.
    stream.SetPosition(1);
    EXPECT_EQ(stream.Read(buffer, 4), 2u);
    EXPECT_NO_THROW(stream.ReadBuffer(buffer, 0));
}

// fmCreate cuts a 21-byte file down to the 3 bytes written, and the same stream can read them
// back.
TEST(FileStreamTest, CreatingEmptiesAnExistingFile)
{
    TemporaryDirectory directory;
    std::string file = directory.File("a.bin");
    WriteFile(file, BytesOf("old and long contents"));
    {
        TFileStream stream(file, fmCreate);
        stream.WriteBuffer("new", 3);
        stream.SetPosition(0);
        char back[3];
        stream.ReadBuffer(back, 3); // Read and write access.
        EXPECT_EQ(std::string(back, 3), "new");
    }
    // Checked after the block has closed the stream, so this is what reached the file.
    EXPECT_EQ(ReadFile(file), BytesOf("new"));
}

// fmOpenRead allows reading only: the write raises EWriteError and the file keeps its 8 bytes.
TEST(FileStreamTest, OpeningForReadingGivesNoWriteAccess)
{
    TemporaryDirectory directory;
    std::string file = directory.File("a.bin");
    WriteFile(file, BytesOf("contents"));
    {
        TFileStream stream(file, fmOpenRead);
        EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
        char buffer[8];
        stream.ReadBuffer(buffer, 8);
        EXPECT_EQ(std::string(buffer, 8), "contents");
    }
    EXPECT_EQ(ReadFile(file), BytesOf("contents"));
}

// The file messages name the file made absolute against the working
// directory, without resolving symbolic links.
struct NameCase {
    const char* name;
    const char* fileName;
    const char* expectedBelowDirectory; // Appended to the working directory.
};
GRISAILLE_PRINT_ROW_BY_NAME(NameCase)

class ExpandFileNameTest : public ::testing::TestWithParam<NameCase> { };

// The directory holds sub/deeper and a link to it named link, and the working directory is sub.
// Opening a file that does not exist raises EFOpenError naming the expanded path.
TEST_P(ExpandFileNameTest, InTheOpenErrorMessage)
{
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.File("sub/deeper"));
    // The link is there only for the LinkStaysAsNamed row, which must give /link/flo.jpg rather
    // than the path the link points to.
    std::filesystem::create_directory_symlink(directory.File("sub/deeper"), directory.File("link"));
    WorkingDirectory inside(directory.File("sub"));
    try {
        TFileStream stream(GetParam().fileName, fmOpenRead);
        FAIL() << "nothing was raised";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(),
            "Cannot open file \"" + directory.Path() + GetParam().expectedBelowDirectory + "\". No such file or directory");
    }
}

// From sub, "./deeper/.././flo.jpg" goes into deeper and back out again, so it ends at
// /sub/flo.jpg; "../flo.jpg" leaves sub entirely.
INSTANTIATE_TEST_SUITE_P(Names, ExpandFileNameTest,
    ::testing::Values(NameCase { "Plain", "flo.jpg", "/sub/flo.jpg" },
        NameCase { "DotsCollapse", "./deeper/.././flo.jpg", "/sub/flo.jpg" },
        NameCase { "Parent", "../flo.jpg", "/flo.jpg" },
        NameCase { "RepeatedSlashes", "deeper//flo.jpg", "/sub/deeper/flo.jpg" },
        NameCase { "LinkStaysAsNamed", "../link/flo.jpg", "/link/flo.jpg" }),
    RowName {});

} // namespace
