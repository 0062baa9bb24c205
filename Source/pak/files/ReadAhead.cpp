#include "pak/files/ReadAhead.h"

#include <utility>

#include "pak/base/WorkAhead.h"
#include "pak/files/PositionalFile.h"

namespace gorv {
namespace pak {

ReadAhead::Read ReadAhead::readFile(const SourceTree& dir, const std::string& path, std::size_t length, char* into)
{
    Read read;
    const PositionalFile file(dir.open(path, read.look));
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

namespace {

// The files are read in batches of at most this many files and planned
// bytes, on a second thread (and on this one while the user waits for
// them: the kernel's part of opening a file then runs on both cores), into
// four buffers that go round: batch k is read into buffer k % 4 once the
// user is done with batch k - 4.
const std::size_t batchFiles = 256;
const std::size_t batchBytes = 1u << 20;
const std::size_t bufferCount = 4;

}  // namespace

struct ReadAhead::Shared {
    struct Record {
        FileLook look;
        std::size_t got;
        std::size_t at;  // where its bytes start in the buffer
    };
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        std::vector<Record> records;
    };

    const SourceTree* dir = nullptr;
    std::vector<File> files;
    std::vector<std::size_t> batchStarts;  // the first file of each batch, and files.size()
    Buffer buffers[bufferCount];

    // The user's place: batch `batch`, its record `taken` next.
    std::size_t batch = 0;
    std::size_t taken = 0;

    std::unique_ptr<WorkAhead> work;  // last: it ends before the buffers do

    std::size_t batches() const { return batchStarts.size() - 1; }

    void readBatch(std::size_t k)
    {
        Buffer& b = buffers[k % bufferCount];
        b.records.clear();
        std::size_t used = 0;
        for (std::size_t f = batchStarts[k]; f < batchStarts[k + 1]; ++f) {
            const Read read = readFile(*dir, *files[f].path, files[f].length, b.bytes.get() + used);
            b.records.push_back(Record{read.look, read.got, used});
            used += read.got;
        }
    }
};

ReadAhead::ReadAhead(const SourceTree& dir, std::vector<File> files, std::size_t longest)
{
    // Where no second thread is at hand, the user reads every file itself.
    if (files.empty() || !twoThreadsAtHand())
        return;
    shared_.reset(new Shared);
    Shared* s = shared_.get();
    s->dir = &dir;
    s->files = std::move(files);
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
    try {
        for (Shared::Buffer& b : s->buffers) {
            b.bytes.reset(new char[room]);
            b.records.reserve(batchFiles);
        }
        s->work.reset(new WorkAhead(s->batches(), bufferCount, WorkAhead::Share::bothThreads,
                                         [s](std::size_t k) { s->readBatch(k); }));
    } catch (...) {
        // No room or no thread to be had: the user reads every file itself.
        shared_.reset();
        return;
    }
    if (!s->work->threaded())
        shared_.reset();
}

ReadAhead::~ReadAhead() = default;

void ReadAhead::stopReading()
{
    shared_.reset();
}

bool ReadAhead::next(std::size_t entry, Read& read)
{
    if (!shared_)
        return false;
    Shared& s = *shared_;
    if (s.batch < s.batches() && s.batchStarts[s.batch] + s.taken == s.batchStarts[s.batch + 1]) {
        // Done with this batch: its buffer goes back to be read into.
        s.work->release(s.batch++);
        s.taken = 0;
    }
    if (s.batch == s.batches())
        return false;
    const std::size_t f = s.batchStarts[s.batch] + s.taken;
    if (s.files[f].entry != entry) {
        // Asked in another order than planned: the reading ahead is of no use.
        stopReading();
        return false;
    }
    if (s.taken == 0) {
        try {
            s.work->await(s.batch);
        } catch (...) {
            stopReading();
            return false;
        }
    }
    const Shared::Buffer& b = s.buffers[s.batch % bufferCount];
    const Shared::Record& r = b.records[s.taken++];
    read.look = r.look;
    read.got = r.got;
    read.bytes = b.bytes.get() + r.at;
    return true;
}

}  // namespace pak
}  // namespace gorv
