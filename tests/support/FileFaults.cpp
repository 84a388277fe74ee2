/*
 * Runs test code in a forked child under restrictions that make creating a file fail, and reports
 * what happened. runChild forks, applies ChildLimits in the child (private read-only bind mount,
 * file-size limit, dropped file capabilities), runs the body and sends four NUL-ended fields
 * through a pipe, which the parent splits into a ChildResult. runBlocked wraps one run in one of
 * three blocks (restrictive modes with dropped rights, a read-only mount, or the immutable flag)
 * and undoes modes or the flag afterwards. probeCreateBlockers tries each block on a scratch file,
 * and the Find functions cache the first that yields its expected errno, once per process.
 * Temporary and working directory guards and plain file helpers complete the set.
 */
#include "support/FileFaults.h"

#include "picture/Exceptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FileFaults {

namespace {

// Reads errno when called, so it must follow the failing call directly.
std::string errorText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Drops CAP_DAC_OVERRIDE and CAP_FOWNER, and CAP_DAC_READ_SEARCH too when
// asked, from the bounding set and from the effective, permitted and
// inheritable sets.
std::string dropFileRights(bool readRightsToo)
{
    std::vector<int> capabilities { CAP_DAC_OVERRIDE, CAP_FOWNER };
    if (readRightsToo)
        capabilities.push_back(CAP_DAC_READ_SEARCH);
    for (int capability : capabilities) {
        // EINVAL is tolerated so a capability number the kernel rejects does not fail setup.
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL)
            return errorText("PR_CAPBSET_DROP");
    }
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    // Version 3 uses two 32-bit words per set; a capability number n lands in data[n / 32], bit n
    // % 32.
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return errorText("capget");
    for (int capability : capabilities) {
        uint32_t bit = 1u << (capability % 32);
        auto& word = data[capability / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
    }
    // capset writes all three sets back, so only the cleared bits change.
    if (syscall(SYS_capset, &header, data) != 0)
        return errorText("capset");
    return {};
}

std::string mountReadOnly(const std::string& directory)
{
    // The new mount namespace confines the mounts to the child; making / recursively private first
    // keeps the bind and remount from propagating to the parent.
    if (unshare(CLONE_NEWNS) != 0)
        return errorText("unshare");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errorText("mount private");
    if (mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return errorText("mount bind");
    // A bind mount onto itself gives the directory its own mount, and only a remount of that bind
    // can set it read-only.
    if (mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return errorText("mount read-only");
    return {};
}

std::string applyLimits(const ChildLimits& limits)
{
    if (!limits.readOnlyDirectory.empty()) {
        if (auto failure = mountReadOnly(limits.readOnlyDirectory); !failure.empty())
            return failure;
    }
    if (limits.maxFileSize) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { *limits.maxFileSize, *limits.maxFileSize };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return errorText("setrlimit");
    }
    if (limits.withoutFileRights || limits.withoutReadRights) {
        // dropFileRights always drops the two write-related rights, so asking only for read rights
        // drops those as well.
        if (auto failure = dropFileRights(limits.withoutReadRights); !failure.empty())
            return failure;
    }
    return {};
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed or zero-length write stops silently; the parent then sees fewer fields.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// The child writes four fields, each ended by a 0 byte: setup failure,
// exception class, message, report.
std::string field(const std::string& text)
{
    return text + '\0';
}

ChildResult runChild(const ChildLimits& limits, const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(errorText("pipe"));
    // Flushing stdio first keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(errorText("fork"));
    if (pid == 0) {
        ::close(pipeFds[0]);
        // A setup failure sends only the first field and exits with 3; the parent pads the missing
        // fields with empty strings.
        std::string setup = applyLimits(limits);
        if (!setup.empty()) {
            writeAll(pipeFds[1], field(setup));
            // _exit skips atexit handlers and stdio flushing inherited from the test process.
            _exit(3);
        }
        std::string exceptionClass, message, report;
        try {
            report = body();
        } catch (const Exception& e) {
            exceptionClass = e.ClassName();
            message = e.Message();
        } catch (const std::exception& e) {
            exceptionClass = "std::exception";
            message = e.what();
        }
        // An empty first field marks successful setup; an exception leaves the report empty, a
        // normal return leaves class and message empty.
        writeAll(pipeFds[1], field("") + field(exceptionClass) + field(message) + field(report));
        _exit(0);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }

    ChildResult result;
    result.exitedNormally = WIFEXITED(status);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits on each NUL; text after the last NUL is dropped, and resize pads to four fields if
    // fewer arrived.
    for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(output.substr(start, end - start));
    fields.resize(4);
    result.setupFailure = fields[0];
    result.exceptionClass = fields[1];
    result.message = fields[2];
    result.report = fields[3];
    // A child killed by, say, signal 11 with nothing reported becomes "the child ended by signal
    // 11".
    if (result.setupFailure.empty() && !result.exitedNormally)
        result.setupFailure = "the child ended by signal " + std::to_string(result.signalNumber);
    return result;
}

std::function<std::string()> programBody(const std::vector<std::string>& argv, const std::string& workingDirectory)
{
    // The lambda captures argv and the directory by value so it outlives the caller's arguments.
    return [argv, workingDirectory]() -> std::string {
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            return errorText("chdir");
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // The program runs in a grandchild, inheriting the child's limits and namespace while the
        // child waits; 127 marks a failed exec.
        pid_t pid = fork();
        if (pid == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid < 0)
            return errorText("fork");
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        // Reports "exit 0" or "signal 9" style text as the child's report field.
        return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
    };
}

bool setImmutable(const std::string& path, bool on, std::string* failure)
{
    // O_NONBLOCK keeps the open from blocking on special files such as FIFOs.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *failure = errorText("open for the immutable flag");
        return false;
    }
    int flags = 0;
    // Reading the flags first means only FS_IMMUTABLE_FL changes.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done)
        *failure = errorText("FS_IOC_SETFLAGS");
    ::close(fd);
    return done;
}

// Puts the block in place around one run in a child.
ChildResult runBlocked(const CreateBlocker& blocker, const std::string& file, const std::function<std::string()>& body)
{
    // For "/tmp/d/probe.bin" the directory is "/tmp/d".
    std::string directory = std::filesystem::path(file).parent_path().string();
    bool exists = FileExists(file);
    ChildLimits limits;
    ChildResult result;
    switch (blocker.means) {
    case CreateBlock::WithoutFileRights: {
        // Modes are saved before changing them so they can be restored after the child; masking
        // with 07777 keeps permission and special bits and drops the file-type bits.
        struct stat fileInfo {}, directoryInfo {};
        ::stat(directory.c_str(), &directoryInfo);
        if (exists)
            ::stat(file.c_str(), &fileInfo);
        if (exists)
            ::chmod(file.c_str(), 0444);
        ::chmod(directory.c_str(), 0555);
        limits.withoutFileRights = true;
        result = runChild(limits, body);
        ::chmod(directory.c_str(), directoryInfo.st_mode & 07777);
        if (exists)
            ::chmod(file.c_str(), fileInfo.st_mode & 07777);
        return result;
    }
    case CreateBlock::ReadOnlyMount:
        // The mount exists only in the child's namespace, so nothing needs undoing here.
        limits.readOnlyDirectory = directory;
        return runChild(limits, body);
    case CreateBlock::Immutable: {
        // An existing file is made immutable itself; otherwise the directory is, so no entry can
        // be added to it.
        const std::string& target = exists ? file : directory;
        std::string failure;
        if (!setImmutable(target, true, &failure)) {
            result.setupFailure = failure;
            return result;
        }
        result = runChild(limits, body);
        // The flag is cleared whatever the child did; a failure to clear is not reported.
        setImmutable(target, false, &failure);
        return result;
    }
    }
    return result;
}

} // namespace

bool RunningInCI()
{
    const char* ci = std::getenv("CI");
    // Any non-empty CI value counts as running in CI.
    return ci && *ci;
}

TemporaryDirectory::TemporaryDirectory()
{
    std::error_code error;
    // canonical resolves symlinks in the temp path; if it fails, /tmp is used instead.
    auto base = std::filesystem::canonical(std::filesystem::temp_directory_path(), error);
    std::string pattern = (error ? std::string("/tmp") : base.string()) + "/grisaille-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the pattern's own buffer is passed and
    // then stored.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error(errorText("mkdtemp"));
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code error;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(m_path, error);
}

WorkingDirectory::WorkingDirectory(const std::string& path)
    : m_previous(std::filesystem::current_path().string())
{
    // If entering path throws, the object is never built and no restore happens.
    std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory()
{
    std::error_code error;
    std::filesystem::current_path(m_previous, error);
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // lstat makes a dangling symlink count as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<Bytes> ReadFile(const std::string& path)
{
    // The "e" flag opens with close-on-exec; nullopt means only that opening failed, and a read
    // error just ends the loop with the bytes read so far.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return std::nullopt;
    Bytes bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file)
        throw std::runtime_error(errorText("fopen"));
    // An empty vector may have no data at all, which fwrite must not see.
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose always runs so the stream is released even after a short write, and flush errors
    // surface through it.
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

int OpenDescriptorCount()
{
    int count = 0;
    // The count includes the descriptor the iterator itself holds open, so compare only counts
    // taken this way.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

ChildResult RunInChild(const ChildLimits& limits, const std::function<std::string()>& body)
{
    return runChild(limits, body);
}

ChildResult RunProgram(const ChildLimits& limits, const std::vector<std::string>& argv,
    const std::string& workingDirectory)
{
    return runChild(limits, programBody(argv, workingDirectory));
}

namespace {

// Order is probing priority: the first means that works is the one returned; each carries the
// errno creation should fail with.
const CreateBlocker s_createBlockers[] = {
    { CreateBlock::WithoutFileRights, "a child without CAP_DAC_OVERRIDE and CAP_FOWNER", EACCES, "Permission denied" },
    { CreateBlock::ReadOnlyMount, "a read-only bind mount in a private mount namespace", EROFS,
        "Read-only file system" },
    { CreateBlock::Immutable, "an immutable file", EPERM, "Operation not permitted" },
};

// Tries each means on a scratch file; with a sibling, that existing file must
// stay writable under the block.
std::optional<CreateBlocker> probeCreateBlockers(bool withSibling, std::string* why)
{
    TemporaryDirectory scratch;
    std::string file = scratch.File("probe.bin");
    std::string sibling = scratch.File("sibling.bin");
    Bytes contents = BytesOf("probe");
    for (const CreateBlocker& candidate : s_createBlockers) {
        // The file is rewritten per candidate because a run where creation succeeded truncated it.
        WriteFile(file, contents);
        if (withSibling)
            WriteFile(sibling, contents);
        // The open uses O_TRUNC, so success empties the file; failure reports errno in decimal,
        // and with a sibling the existing sibling must still open.
        ChildResult result = runBlocked(candidate, file, [&]() -> std::string {
            int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                return "created";
            }
            std::string seen = std::to_string(errno);
            if (withSibling) {
                int other = ::open(sibling.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (other < 0)
                    return seen + ", and the sibling " + std::strerror(errno);
                ::close(other);
            }
            return seen;
        });
        auto after = ReadFile(file);
        // A candidate wins only with clean setup, a report exactly equal to its errno (not
        // "created" and no sibling complaint) and the probe file unchanged.
        if (result.setupFailure.empty() && result.report == std::to_string(candidate.errorNumber) && after
            && *after == contents)
            return candidate;
        *why += std::string(candidate.name) + ": "
            + (result.setupFailure.empty() ? "creating gave " + result.report : result.setupFailure) + "; ";
    }
    return std::nullopt;
}

} // namespace

std::optional<CreateBlocker> FindCreateBlocker(std::string* why)
{
    static std::string s_why;
    // The function-local static runs the probe once per process; later calls only copy the stored
    // reason.
    static const std::optional<CreateBlocker> s_found = probeCreateBlockers(false, &s_why);
    if (why)
        *why = s_why;
    return s_found;
}

std::optional<CreateBlocker> FindSingleFileCreateBlocker(std::string* why)
{
    static std::string s_why;
    // The sibling variant is probed and cached separately, since a block that refuses every file
    // in the directory fails it.
    static const std::optional<CreateBlocker> s_found = probeCreateBlockers(true, &s_why);
    if (why)
        *why = s_why;
    return s_found;
}

ChildResult RunWithCreateBlocked(const CreateBlocker& blocker, const std::string& file,
    const std::function<std::string()>& body)
{
    return runBlocked(blocker, file, body);
}

ChildResult RunProgramWithCreateBlocked(const CreateBlocker& blocker, const std::string& file,
    const std::vector<std::string>& argv, const std::string& workingDirectory)
{
    return runBlocked(blocker, file, programBody(argv, workingDirectory));
}

} // namespace FileFaults
