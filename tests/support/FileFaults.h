#pragma once

#include "support/Bytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Real file failures on the real file system, for every test that needs one:
// a missing file, a file that cannot be created (also for root, as the tests
// run in CI), and a write that comes up short as on a full disk.
//
// The failures that bind the whole process (dropped capabilities, a file size
// limit, a private mount) are met in a forked child, so the test process keeps
// its rights. Code run in a child must not use EXPECT or ASSERT: it reports
// what it saw as text, and the parent checks it.
namespace FileFaults {

// True when the environment variable CI is set. There a missing tool or means
// is a failure, never a skip.
bool RunningInCI();

// A fresh folder under the system's temporary folder, absolute and free of
// symbolic links, removed with everything in it when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Makes the folder the working directory until the object goes.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string m_previous;
};

bool FileExists(const std::string& path);
// The file's bytes; nullopt when it cannot be read.
std::optional<Bytes> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// Open descriptors of this process: a load or save that leaves one open shows
// up as a difference.
int OpenDescriptorCount();

// Limits a child process runs under.
struct ChildLimits {
    // Without CAP_DAC_OVERRIDE and CAP_FOWNER, so permission bits bind root
    // too; also dropped from the bounding set, so a program run in the child
    // cannot get them back.
    bool withoutFileRights { false };
    // Also without CAP_DAC_READ_SEARCH, so a file without read permission
    // cannot be opened for reading by root either.
    bool withoutReadRights { false };
    // RLIMIT_FSIZE with SIGXFSZ ignored: a write past this many bytes comes
    // up short (EFBIG), as on a full disk.
    std::optional<uint64_t> maxFileSize;
    // Bind-mounted read-only over itself in a private mount namespace.
    std::string readOnlyDirectory;
};

struct ChildResult {
    // Not empty when the child could not put the limits in place.
    std::string setupFailure;
    bool exitedNormally { false };
    int exitStatus { -1 };
    int signalNumber { 0 };
    // ClassName() and message of an Exception that escaped the body; a
    // std::exception shows as "std::exception". Empty when none escaped.
    std::string exceptionClass;
    std::string message;
    // What the body returned.
    std::string report;
};

// Runs the body in a forked child under the limits and waits for it.
ChildResult RunInChild(const ChildLimits& limits, const std::function<std::string()>& body);
// Runs a program in a child under the limits, in the given working directory
// (the current one when empty), and waits for it. Its exit status is the result.
ChildResult RunProgram(const ChildLimits& limits, const std::vector<std::string>& argv,
    const std::string& workingDirectory = {});

// The ways to make creating or emptying a file fail for root.
enum class CreateBlock {
    WithoutFileRights, // Read-only file and folder, child without the capabilities: EACCES.
    ReadOnlyMount,     // The folder bind-mounted read-only: EROFS.
    Immutable,         // The file (or, when it does not exist, its folder) immutable: EPERM.
};

struct CreateBlocker {
    CreateBlock means;
    const char* name;
    // What creating the file then fails with, and the system's text for it.
    int errorNumber;
    const char* systemText;
};

// The first means that works on this machine, found once by trying each on a
// scratch file; nullopt, with what went wrong in *why, when none does.
std::optional<CreateBlocker> FindCreateBlocker(std::string* why = nullptr);
// The first means that blocks one existing file while the other existing
// files of its folder can still be emptied and written, as when only an old
// "test.jpg" is read-only beside "test.bmp"; nullopt, with why, when none does.
std::optional<CreateBlocker> FindSingleFileCreateBlocker(std::string* why = nullptr);

// Runs the body in a child in which creating or emptying the file fails by
// the blocker's means. Modes and flags are restored afterwards, so the parent
// can read the file again.
ChildResult RunWithCreateBlocked(const CreateBlocker& blocker, const std::string& file,
    const std::function<std::string()>& body);
// The same for a program run in the child.
ChildResult RunProgramWithCreateBlocked(const CreateBlocker& blocker, const std::string& file,
    const std::vector<std::string>& argv, const std::string& workingDirectory = {});

// Skips the current test with the reason, or fails it when RunningInCI().
// Use as: if (!tool) { SKIP_OR_FAIL_IN_CI("no PIL"); }
#define SKIP_OR_FAIL_IN_CI(reason)                                                            \
    do {                                                                                      \
        if (::FileFaults::RunningInCI())                                                      \
            GTEST_FAIL() << "CI must have this: " << (reason);                                \
        GTEST_SKIP() << (reason);                                                             \
    } while (false)

} // namespace FileFaults
