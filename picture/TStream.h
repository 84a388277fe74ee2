#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position. Read and Write move as many bytes as
// they can and say how many; ReadBuffer and WriteBuffer move all or raise.
class TStream {
public:
    virtual ~TStream() = default;

    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    virtual int64_t Size();
    int64_t Remaining() { return Size() - Position(); }

    // EReadError "Stream read error" when fewer bytes come.
    void ReadBuffer(void* buffer, size_t count);
    // EWriteError "Stream write error" when fewer bytes are taken.
    void WriteBuffer(const void* buffer, size_t count);
};

// A growable block of memory. Memory that cannot be had is EOutOfResources.
class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(m_size); }

    // Sets the size; new bytes are undefined. Keeps the position unless it
    // lies past the new end.
    void SetSize(size_t size);
    void Clear();

    uint8_t* Memory() { return m_memory; }
    const uint8_t* Memory() const { return m_memory; }
    size_t ByteCount() const { return m_size; }

private:
    void reserve(size_t capacity);

    uint8_t* m_memory { nullptr };
    size_t m_size { 0 };
    size_t m_capacity { 0 };
    size_t m_position { 0 };
};

enum TFileMode {
    // The file must exist; read access only.
    fmOpenRead,
    // The file is created, or emptied when it exists; read and write access.
    fmCreate,
};

// A file on disk, open from construction to destruction. Names are taken
// against the current working directory.
//
// This platform has no sharing modes, and advisory locks bind only programs
// that ask for them, so neither way of opening locks the file: other
// programs may read or write it while it is open, as they could anyway.
class TFileStream final : public TStream {
public:
    // EFOpenError or EFCreateError with the absolute name and the system's text.
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const std::string& FileName() const { return m_fileName; }

private:
    std::string m_fileName;
    int m_fd { -1 };
};

// The name made absolute against the working directory: "." and ".."
// collapse, symbolic links are not followed, and the result is never cut.
std::string ExpandFileName(const std::string& fileName);

// The system's text for an error number, without trailing spaces, control
// characters and full stops.
std::string SystemErrorText(int errorNumber);
