#include "FileReader.h"

#include <cerrno>

#include "pak/PositionalFile.h"
#include "pak/Writer.h"

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace gorv {
namespace gorvpak {

FileReader::Read FileReader::readFile(const pak::SourceTree& dir, const std::string& path, std::size_t length,
                                      char* into)
{
    Read read;
    const pak::PositionalFile file(dir.open(path, read.look));
    if (file.fd() < 0)
        return read;
    int error = 0;
    const std::size_t got = file.readAt(0, into, length + 1, error);
    if (error != 0)
        read.look.error = error;
    else
        read.got = got;
    read.bytes = into;
    return read;
}

#ifdef _WIN32

// The Windows build starts no threads: the writer reads every file itself.
struct FileReader::Shared {
};

FileReader::FileReader(const pak::SourceTree&, std::vector<File>, std::size_t)
{
}

FileReader::~FileReader() = default;

void FileReader::stopReading()
{
}

bool FileReader::next(std::size_t, Read&)
{
    return false;
}

#else

namespace {

// The files are read in batches of at most this many files and planned
// bytes, by two threads taking turns (the kernel's part of opening a file
// runs on both cores), into four buffers that go round: batch k is read
// into buffer k % 4 once the writer is done with batch k - 4.
const std::size_t batchFiles = 256;
const std::size_t batchBytes = 1u << 20;
const std::size_t threadCount = 2;
const std::size_t bufferCount = 4;

}  // namespace

struct FileReader::Shared {
    struct Record {
        pak::FileLook look;
        std::size_t got;
        std::size_t at;  // where its bytes start in the buffer
    };
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        std::vector<Record> records;
        std::size_t batch = 0;  // the batch it holds, once `ready`
        bool ready = false;
    };

    const pak::SourceTree* dir = nullptr;
    std::vector<File> files;
    std::vector<std::size_t> batchStarts;  // the first file of each batch, and files.size()
    Buffer buffers[bufferCount];

    std::mutex lock;
    std::condition_variable changed;
    std::size_t consumed = 0;  // batches the writer is done with
    bool failed = false;       // a thread could not go on
    bool stop = false;         // the writer wants no more
    std::thread threads[threadCount];

    // The writer's place: batch `batch`, its record `taken` next.
    std::size_t batch = 0;
    std::size_t taken = 0;

    std::size_t batches() const { return batchStarts.size() - 1; }

    // Thread `t` reads batches t, t + threadCount, ...
    void readBatches(std::size_t t)
    {
        for (std::size_t k = t; k < batches(); k += threadCount) {
            Buffer& b = buffers[k % bufferCount];
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || consumed + bufferCount > k; });
                if (stop)
                    return;
            }
            b.records.clear();
            std::size_t used = 0;
            for (std::size_t f = batchStarts[k]; f < batchStarts[k + 1]; ++f) {
                const Read read = readFile(*dir, *files[f].path, files[f].length, b.bytes.get() + used);
                b.records.push_back(Record{read.look, read.got, used});
                used += read.got;
            }
            {
                const std::lock_guard<std::mutex> hold(lock);
                b.batch = k;
                b.ready = true;
            }
            changed.notify_all();
        }
    }
};

FileReader::FileReader(const pak::SourceTree& dir, std::vector<File> files, std::size_t longest)
    : shared_(new Shared)
{
    Shared* s = shared_.get();
    s->dir = &dir;
    s->files = std::move(files);
    if (s->files.empty()) {
        shared_.reset();
        return;
    }
    // Batches of whole files; a buffer takes a batch's planned bytes and the
    // byte more asked of each file.
    std::size_t bytes = 0;
    for (std::size_t f = 0; f < s->files.size(); ++f) {
        const std::size_t n = s->files[f].length;
        if (f == 0 || f - s->batchStarts.back() == batchFiles || bytes + n > batchBytes) {
            s->batchStarts.push_back(f);
            bytes = 0;
        }
        bytes += n;
    }
    s->batchStarts.push_back(s->files.size());
    const std::size_t room = (batchBytes > longest ? batchBytes : longest) + batchFiles;
    std::size_t started = 0;
    try {
        for (Shared::Buffer& b : s->buffers) {
            b.bytes.reset(new char[room]);
            b.records.reserve(batchFiles);
        }
        for (; started < threadCount; ++started) {
            s->threads[started] = std::thread([s, started] {
                try {
                    s->readBatches(started);
                } catch (...) {
                    {
                        const std::lock_guard<std::mutex> hold(s->lock);
                        s->failed = true;
                    }
                    s->changed.notify_all();
                }
            });
        }
    } catch (...) {
        // No thread to be had: the writer reads every file itself.
        if (started > 0)
            stopReading();
        shared_.reset();
    }
}

FileReader::~FileReader()
{
    stopReading();
}

void FileReader::stopReading()
{
    if (!shared_)
        return;
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    for (std::thread& t : shared_->threads) {
        if (t.joinable())
            t.join();
    }
    shared_.reset();
}

bool FileReader::next(std::size_t entry, Read& read)
{
    if (!shared_)
        return false;
    Shared& s = *shared_;
    if (s.batch < s.batches() && s.batchStarts[s.batch] + s.taken == s.batchStarts[s.batch + 1]) {
        // Done with this batch: its buffer goes back to the threads.
        {
            const std::lock_guard<std::mutex> hold(s.lock);
            s.buffers[s.batch % bufferCount].ready = false;
            s.consumed = ++s.batch;
        }
        s.taken = 0;
        s.changed.notify_all();
    }
    if (s.batch == s.batches())
        return false;
    const std::size_t f = s.batchStarts[s.batch] + s.taken;
    if (s.files[f].entry != entry) {
        // Asked in another order than planned: the reading ahead is of no use.
        stopReading();
        return false;
    }
    Shared::Buffer& b = s.buffers[s.batch % bufferCount];
    {
        std::unique_lock<std::mutex> hold(s.lock);
        if (s.taken == 0)
            s.changed.wait(hold, [&] { return (b.ready && b.batch == s.batch) || s.failed; });
        if (!b.ready) {
            hold.unlock();
            stopReading();
            return false;
        }
    }
    const Shared::Record& r = b.records[s.taken++];
    read.look = r.look;
    read.got = r.got;
    read.bytes = b.bytes.get() + r.at;
    return true;
}

#endif

}  // namespace gorvpak
}  // namespace gorv
