/*
 * Gives the stream base its all-or-raise helpers and size query, and provides two streams. The
 * memory stream keeps a realloc-grown block with separate size, capacity and position. The file
 * stream wraps a POSIX descriptor opened by the constructor. Its reads and writes loop until every
 * byte has moved, so a short count reaches ReadBuffer and WriteBuffer as an error. The error-text
 * and name-expansion helpers build the messages raised when a file cannot be opened or created.
 */
#include "TStream.h"

#include "Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int64_t TStream::Size()
{
    // Measured by seeking to the end and then back to the saved position, so the position is
    // unchanged afterwards.
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, size_t count)
{
    // A count of zero never calls Read, so the buffer is not touched.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError(MessageId::ReadError);
}

void TStream::WriteBuffer(const void* buffer, size_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError(MessageId::WriteError);
}

TMemoryStream::~TMemoryStream()
{
    std::free(m_memory);
}

void TMemoryStream::reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    // Grows by at least half: with capacity 100 and 120 needed, 150 is asked for. If that fails,
    // exactly 120 is tried. realloc keeps the old block on failure, so m_memory stays valid until
    // the raise.
    size_t grown = m_capacity + m_capacity / 2;
    size_t wanted = capacity > grown ? capacity : grown;
    auto* memory = static_cast<uint8_t*>(std::realloc(m_memory, wanted));
    if (!memory && wanted != capacity)
        memory = static_cast<uint8_t*>(std::realloc(m_memory, wanted = capacity));
    if (!memory)
        RaiseOutOfResources();
    m_memory = memory;
    m_capacity = wanted;
}

size_t TMemoryStream::Read(void* buffer, size_t count)
{
    // Seek does not clamp above the end, so the position may lie past it; reading there gives 0.
    if (m_position >= m_size)
        return 0;
    size_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, m_memory + m_position, n);
    m_position += n;
    return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count)
{
    if (count == 0)
        return 0;
    size_t end = m_position + count;
    // A sum that wraps below the position means the request cannot fit in memory.
    if (end < m_position)
        RaiseOutOfResources();
    reserve(end);
    std::memcpy(m_memory + m_position, buffer, count);
    m_position = end;
    // Writing after a seek past the end leaves a gap: with size 10, position 20 and a 5-byte
    // write, the size becomes 25 and bytes 10 to 19 are undefined.
    if (end > m_size)
        m_size = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? static_cast<int64_t>(m_position)
                                                                     : static_cast<int64_t>(m_size);
    int64_t target = base + offset;
    // Negative targets clamp to 0, and the returned value is the new position.
    if (target < 0)
        target = 0;
    m_position = static_cast<size_t>(target);
    return target;
}

void TMemoryStream::SetSize(size_t size)
{
    // reserve never shrinks, so making the stream smaller keeps its capacity.
    reserve(size);
    m_size = size;
    if (m_position > size)
        m_position = size;
}

void TMemoryStream::Clear()
{
    std::free(m_memory);
    m_memory = nullptr;
    m_size = m_capacity = m_position = 0;
}

std::string SystemErrorText(int errorNumber)
{
    std::string text = strerror(errorNumber);
    while (!text.empty()) {
        unsigned char last = static_cast<unsigned char>(text.back());
        // For example, "Some text.\n" becomes "Some text".
        if (last == ' ' || last == '.' || last < 0x20 || last == 0x7F)
            text.pop_back();
        else
            break;
    }
    return text;
}

std::string ExpandFileName(const std::string& fileName)
{
    std::string path;
    if (fileName.empty() || fileName[0] != '/') {
        // The working directory, however long it is.
        std::vector<char> buffer(4096);
        // ERANGE means the buffer was too small, so it doubles from 4096 to 8192 and so on. Any
        // other error ends the loop.
        while (!getcwd(buffer.data(), buffer.size())) {
            if (errno != ERANGE)
                break;
            buffer.resize(buffer.size() * 2);
        }
        path = buffer.data();
        path += '/';
    }
    path += fileName;

    // Collapse ".", ".." and repeated separators without asking the file
    // system, so symbolic links stay as named.
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= also visits the part after a final '/'. For "/a/./b/../c/" the parts left are a and
    // c, giving "/a/c/". A ".." at the root is dropped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string result;
    for (auto& part : parts)
        result += '/' + part;
    if (result.empty())
        result = "/";
    else if (!path.empty() && path.back() == '/')
        result += '/';
    return result;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : m_fileName(fileName)
{
    // fmCreate empties an existing file. O_CLOEXEC keeps the descriptor from child processes, and
    // opens interrupted by a signal are retried.
    int flags = mode == fmCreate ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY;
    do {
        m_fd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    // Saved before fstat and close can change errno.
    int error = errno;
    // A folder opens for reading here, but it is no file to read.
    struct stat info {};
    if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        error = EISDIR;
    }
    if (m_fd < 0) {
        auto id = mode == fmCreate ? MessageId::FCreateError : MessageId::FOpenError;
        auto message = FormatMessage(id, { ExpandFileName(fileName), SystemErrorText(error) });
        if (mode == fmCreate)
            throw EFCreateError(message);
        throw EFOpenError(message);
    }
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Moves all the bytes it can, a piece at a time, retrying interrupted calls;
// stops at the end of the file or at an error and says how many it moved.
template<typename Transfer, typename Byte>
size_t transferAll(Transfer transfer, int fd, Byte* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = transfer(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means end of file for a read, and a negative value is an error; either way the count
        // so far is returned, and the short count makes ReadBuffer or WriteBuffer raise.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

size_t TFileStream::Read(void* buffer, size_t count)
{
    return transferAll(::read, m_fd, static_cast<char*>(buffer), count);
}

size_t TFileStream::Write(const void* buffer, size_t count)
{
    return transferAll(::write, m_fd, static_cast<const char*>(buffer), count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t result = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    // A failing lseek gives -1.
    return result < 0 ? -1 : static_cast<int64_t>(result);
}
