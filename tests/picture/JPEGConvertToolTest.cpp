// grisaille-convert, run as a script would run it: the built-in picture, an
// optional input in the role of "flo.jpg", then the Convert command's files.
#include "support/Bytes.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <cstring>
#include <unistd.h>

namespace {

std::string toolPath()
{
    return GRISAILLE_CONVERT_TOOL;
}

Bytes fixture(const std::string& name)
{
    return FileFaults::ReadFile(std::string(GRISAILLE_TEST_DATA) + "/jpeg/" + name).value_or(Bytes {});
}

struct ToolRun {
    // "exit <status>" or "signal <number>".
    std::string ending;
    std::string errors;
};

// Runs the tool in the folder with its standard error kept in a file there.
ToolRun runTool(const FileFaults::TemporaryDirectory& folder, bool withInput)
{
    std::string command = "exec '" + toolPath() + "'" + (withInput ? " flo.jpg" : "") + " 2> errors.txt";
    auto result = FileFaults::RunProgram({}, { "/bin/sh", "-c", command }, folder.Path());
    EXPECT_TRUE(result.setupFailure.empty()) << result.setupFailure;
    Bytes errors = FileFaults::ReadFile(folder.File("errors.txt")).value_or(Bytes {});
    return { result.report, std::string(errors.begin(), errors.end()) };
}

struct ToolCase {
    const char* name;
    // The input's bytes; no input when null.
    Bytes (*input)();
    // The one line reported, empty when the run succeeds.
    const char* errors;
};

std::ostream& operator<<(std::ostream& out, const ToolCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGConvertTool : public ::testing::TestWithParam<ToolCase> {
protected:
    void SetUp() override
    {
        if (access(toolPath().c_str(), X_OK) != 0) {
            if (FileFaults::RunningInCI())
                FAIL() << "no tool at " << toolPath();
            GTEST_SKIP() << "no tool at " << toolPath();
        }
    }
};

TEST_P(JPEGConvertTool, WritesBothFilesOrReportsOneLineAndWritesNothing)
{
    const ToolCase& row = GetParam();
    FileFaults::TemporaryDirectory folder;
    if (row.input)
        FileFaults::WriteFile(folder.File("flo.jpg"), row.input());
    ToolRun run = runTool(folder, row.input != nullptr);

    if (*row.errors) {
        EXPECT_EQ(run.ending, "exit 1");
        EXPECT_EQ(run.errors, row.errors);
        EXPECT_FALSE(FileFaults::FileExists(folder.File("test.bmp")));
        EXPECT_FALSE(FileFaults::FileExists(folder.File("test.jpg")));
        return;
    }
    EXPECT_EQ(run.ending, "exit 0");
    EXPECT_EQ(run.errors, "");
    Bytes bmp = FileFaults::ReadFile(folder.File("test.bmp")).value_or(Bytes {});
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    Bytes jpeg = FileFaults::ReadFile(folder.File("test.jpg")).value_or(Bytes {});
    ASSERT_GT(jpeg.size(), 625u);
    EXPECT_TRUE(BytesEqual({ 0xFF, 0xD9 }, Bytes(jpeg.end() - 2, jpeg.end())));
    if (!row.input) {
        // The built-in picture: 700 x 525 at 24 bits, and the fixed headers.
        EXPECT_EQ(bmp.size(), 1102554u);
        EXPECT_TRUE(BytesEqual(fixture("q70-700x525-header.bin"), Bytes(jpeg.begin(), jpeg.begin() + 623)));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, JPEGConvertTool,
    ::testing::Values(ToolCase { "BuiltinPicture", nullptr, "" },
        ToolCase { "Progressive", [] { return fixture("colour-64x48-progressive.jpg"); }, "" },
        ToolCase { "FourComponents", [] { return fixture("cmyk-adobe-16x8.jpg"); }, "" },
        // A BMP file's first bytes.
        ToolCase { "NotJpeg", [] { return Concat({ BytesOf("BM"), LittleEndian({ Le32(70), Le32(0) }) }); },
            "JPEG error #53.\n" },
        ToolCase { "ZeroBytes", [] { return Bytes {}; }, "JPEG error #42.\n" },
        ToolCase { "Arithmetic", [] { return fixture("arithmetic-16x16.jpg"); }, "JPEG error #1.\n" }),
    [](const ::testing::TestParamInfo<ToolCase>& row) { return std::string(row.param.name); });

namespace {

struct OptionCase {
    const char* name;
    const char* arguments;
    const char* ending;
    // The start of what the tool prints on standard output.
    const char* output;
};

std::ostream& operator<<(std::ostream& out, const OptionCase& row)
{
    return out << row.name;
}

} // namespace

class JPEGConvertToolOptions : public ::testing::TestWithParam<OptionCase> { };

// The options print and end without touching a file; a second argument is
// refused with the usage.
TEST_P(JPEGConvertToolOptions, PrintAndWriteNoFile)
{
    const OptionCase& row = GetParam();
    FileFaults::TemporaryDirectory folder;
    std::string command = "exec '" + toolPath() + "' " + row.arguments + " > output.txt 2> errors.txt";
    auto result = FileFaults::RunProgram({}, { "/bin/sh", "-c", command }, folder.Path());
    EXPECT_EQ(result.report, row.ending);
    Bytes output = FileFaults::ReadFile(folder.File("output.txt")).value_or(Bytes {});
    EXPECT_EQ(std::string(output.begin(), output.end()).substr(0, std::strlen(row.output)), row.output);
    EXPECT_FALSE(FileFaults::FileExists(folder.File("test.bmp")));
    EXPECT_FALSE(FileFaults::FileExists(folder.File("test.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Options, JPEGConvertToolOptions,
    ::testing::Values(OptionCase { "Version", "--version", "exit 0", "grisaille-convert " GRISAILLE_VERSION "\n" },
        OptionCase { "Help", "--help", "exit 0", "usage: grisaille-convert [INPUT]\n" },
        OptionCase { "TwoInputs", "a.jpg b.jpg", "exit 2", "" }),
    [](const ::testing::TestParamInfo<OptionCase>& row) { return std::string(row.param.name); });
