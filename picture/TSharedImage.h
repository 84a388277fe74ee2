#pragma once

#include <atomic>
#include <cassert>
#include <utility>

// Base of the records that graphics share: pixel records and JPEG data
// records. Born with one holder; freed when the last holder lets go. The
// count is atomic, so holders on two threads may take and drop references.
class TSharedImage {
public:
    TSharedImage() = default;
    TSharedImage(const TSharedImage&) = delete;
    TSharedImage& operator=(const TSharedImage&) = delete;

    int RefCount() const { return m_refCount.load(std::memory_order_acquire); }
    void Reference() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

protected:
    virtual ~TSharedImage() { assert(m_refCount.load() == 0); }

private:
    std::atomic<int> m_refCount { 1 };
};

// A counted handle on a shared record. Assignment takes the new reference
// before dropping the old one, so assigning a record to itself changes nothing.
template<typename T>
class SharedRef {
public:
    SharedRef() = default;
    // Adopts a record that was just made (its count is already 1).
    static SharedRef adopt(T* record)
    {
        SharedRef ref;
        ref.m_record = record;
        return ref;
    }
    SharedRef(const SharedRef& other)
        : m_record(other.m_record)
    {
        if (m_record)
            m_record->Reference();
    }
    SharedRef(SharedRef&& other) noexcept
        : m_record(std::exchange(other.m_record, nullptr))
    {
    }
    SharedRef& operator=(const SharedRef& other)
    {
        if (other.m_record)
            other.m_record->Reference();
        T* old = std::exchange(m_record, other.m_record);
        if (old)
            old->Release();
        return *this;
    }
    SharedRef& operator=(SharedRef&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(m_record, std::exchange(other.m_record, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    ~SharedRef()
    {
        if (m_record)
            m_record->Release();
    }

    T* get() const { return m_record; }
    T* operator->() const { return m_record; }
    T& operator*() const { return *m_record; }
    explicit operator bool() const { return m_record != nullptr; }

private:
    T* m_record { nullptr };
};
