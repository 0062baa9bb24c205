#include "pak/files/MappedFile.h"

#include <atomic>
#include <utility>

#ifndef _WIN32
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

#ifndef _WIN32
namespace {

// The mappings the bus-error guard knows, for the signal handler: plain
// atomics that it may read at any moment. A slot is in use while `end` is
// not 0; it is filled before `end` is set and emptied by clearing `end`.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<const char*> message{nullptr};
    std::atomic<std::size_t> length{0};
    std::atomic<int> status{0};
};

const int guardSlots = 16;
GuardSlot guards[guardSlots];
std::mutex guardLock;  // taken to fill or empty a slot, never by the handler
struct sigaction previousAction;

extern "C" void onBusError(int signal, siginfo_t* info, void* context)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& g : guards) {
        const std::uintptr_t end = g.end.load();
        if (end != 0 && at >= g.begin.load() && at < end) {
            const char* message = g.message.load();
            std::size_t left = g.length.load();
            while (left > 0) {
                const ssize_t n = write(2, message, left);
                if (n <= 0)
                    break;
                message += n;
                left -= static_cast<std::size_t>(n);
            }
            _exit(g.status.load());
        }
    }
    // Not a mapped file's page: what would have happened without the guard.
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction != nullptr) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // The default action, once the handler returns.
    std::signal(SIGBUS, SIG_DFL);
    std::raise(SIGBUS);
}

// A slot for the mapping [begin, end), or -1 when all are taken (the
// mapping is then not made).
int guard(const char* begin, const char* end, const std::string& message, int status)
{
    std::lock_guard<std::mutex> hold(guardLock);
    static bool installed = false;
    if (!installed) {
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &previousAction) != 0)
            return -1;
        installed = true;
    }
    for (int i = 0; i < guardSlots; ++i) {
        GuardSlot& g = guards[i];
        if (g.end.load() != 0)
            continue;
        g.begin.store(reinterpret_cast<std::uintptr_t>(begin));
        g.message.store(message.c_str());
        g.length.store(message.size());
        g.status.store(status);
        g.end.store(reinterpret_cast<std::uintptr_t>(end));
        return i;
    }
    return -1;
}

// The slot's mapping is now [begin, end) (pages of it were given back).
void reguard(int slot, const char* begin, const char* end)
{
    std::lock_guard<std::mutex> hold(guardLock);
    guards[slot].end.store(0);
    guards[slot].begin.store(reinterpret_cast<std::uintptr_t>(begin));
    guards[slot].end.store(reinterpret_cast<std::uintptr_t>(end));
}

void unguard(int slot)
{
    std::lock_guard<std::mutex> hold(guardLock);
    guards[slot].end.store(0);
}

std::uint64_t pageSize()
{
    static const std::uint64_t size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The whole pages that hold the bytes [begin, end).
struct Pages {
    std::uint64_t begin;
    std::uint64_t end;
};

Pages pagesOf(std::uint64_t begin, std::uint64_t end)
{
    const std::uint64_t page = pageSize();
    return {begin / page * page, (end + page - 1) / page * page};
}

}  // namespace
#endif

MappedFile::MappedFile(std::FILE* f, std::uint64_t size, std::string shrunkMessage, int shrunkStatus)
    : message_(std::move(shrunkMessage))
{
#ifndef _WIN32
    if (size == 0 || size > SIZE_MAX || static_cast<off_t>(size) < 0)
        return;
    void* const map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fileno(f), 0);
    if (map == MAP_FAILED)
        return;
    char* const bytes = static_cast<char*>(map);
    slot_ = guard(bytes, bytes + pagesOf(0, size).end, message_, shrunkStatus);
    if (slot_ < 0) {
        munmap(map, static_cast<std::size_t>(size));
        return;
    }
    data_ = bytes;
    size_ = size;
    keptBegin_ = 0;
    keptEnd_ = size;
#else
    (void)f;
    (void)size;
    (void)shrunkStatus;
#endif
}

MappedFile::~MappedFile()
{
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
{
    *this = std::move(other);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        keptBegin_ = other.keptBegin_;
        keptEnd_ = other.keptEnd_;
        slot_ = other.slot_;
        // The guard holds the message's bytes: they move with the string
        // only when it is not kept inside the string object itself, so the
        // slot is told where they are now.
        message_ = std::move(other.message_);
#ifndef _WIN32
        if (slot_ >= 0) {
            guards[slot_].message.store(message_.c_str());
            guards[slot_].length.store(message_.size());
        }
#endif
        other.data_ = nullptr;
        other.size_ = 0;
        other.slot_ = -1;
    }
    return *this;
}

void MappedFile::keepOnly(std::uint64_t begin, std::uint64_t end)
{
#ifndef _WIN32
    if (data_ == nullptr)
        return;
    end = end < keptEnd_ ? end : keptEnd_;
    begin = begin > keptBegin_ ? begin : keptBegin_;
    if (begin > end)
        begin = end;
    const Pages mapped = pagesOf(keptBegin_, keptEnd_);
    const Pages kept = pagesOf(begin, end);
    if (kept.begin > mapped.begin)
        munmap(data_ + mapped.begin, static_cast<std::size_t>(kept.begin - mapped.begin));
    if (mapped.end > kept.end)
        munmap(data_ + kept.end, static_cast<std::size_t>(mapped.end - kept.end));
    if (kept.end > kept.begin && slot_ >= 0)
        reguard(slot_, data_ + kept.begin, data_ + kept.end);
    else if (slot_ >= 0) {
        unguard(slot_);
        slot_ = -1;
    }
    keptBegin_ = begin;
    keptEnd_ = end;
#else
    (void)begin;
    (void)end;
#endif
}

void MappedFile::forgetPages()
{
#ifndef _WIN32
    if (data_ == nullptr)
        return;
    const Pages mapped = pagesOf(keptBegin_, keptEnd_);
    if (mapped.end > mapped.begin)
        madvise(data_ + mapped.begin, static_cast<std::size_t>(mapped.end - mapped.begin), MADV_DONTNEED);
#endif
}

void MappedFile::release()
{
#ifndef _WIN32
    if (data_ == nullptr)
        return;
    const Pages mapped = pagesOf(keptBegin_, keptEnd_);
    if (mapped.end > mapped.begin)
        munmap(data_ + mapped.begin, static_cast<std::size_t>(mapped.end - mapped.begin));
    if (slot_ >= 0)
        unguard(slot_);
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
#endif
}

}  // namespace pak
}  // namespace gorv
