#include "pak/format/Reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Host.h"
#include "pak/files/Input.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/Records.h"

namespace gorv {
namespace pak {

namespace {

// The archive being read: its stream, its size, and the position of the next
// byte. The position is counted rather than asked of the stream, so that
// every record knows its offset without a call. The tables are read ahead
// in pieces of 128 KiB at that position (pread where there is one), not a
// stream call per record: the bytes of a million records then cost a few
// hundred reads and copies instead of millions of stream calls. Where the
// archive is mapped into memory, the records are read from the mapping
// instead, without those copies. A handler that reads through the same
// stream moves nothing the reader relies on.
struct Source {
    std::FILE* f;
    std::uint64_t size;
    std::uint64_t pos;
    const MappedFile* mapped = nullptr;
    bool namesInPlace = false;       // names the mapping holds are not copied (Handler)
    std::unique_ptr<char[]> buffer;  // room for a piece read ahead
    const char* window = nullptr;    // the bytes from bufferStart on, bufferLength of them
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
};

const std::size_t readAhead = 128 * 1024;

std::string endsInside(const char* what)
{
    return std::string("the archive ends inside the ") + what;
}

}  // namespace

std::size_t readAt(std::FILE* f, std::uint64_t at, char* out, std::size_t n)
{
    if (static_cast<filepos>(at) < 0)
        return 0;
    int error = 0;
#ifdef _WIN32
    // The stream is moved there first, so that it holds no bytes read ahead
    // of a position the descriptor's read then leaves behind.
    if (!seekTo(f, static_cast<filepos>(at)))
        return 0;
#endif
    return pak::readAt(descriptorOf(f), at, out, n, error);
}

namespace {

// The bytes at the current position that are at hand without a read.
std::size_t atHand(const Source& s)
{
    return s.pos >= s.bufferStart && s.pos - s.bufferStart < s.bufferLength
               ? static_cast<std::size_t>(s.bufferStart + s.bufferLength - s.pos)
               : 0;
}

// The bytes at the current position that the buffer holds, after reading
// ahead when it holds none; 0 at the end of the archive.
std::size_t buffered(Source& s)
{
    if (atHand(s) == 0) {
        if (s.mapped != nullptr && s.mapped->holds(s.pos, 1)) {
            // The rest of the mapping, in pieces that a size_t counts.
            const std::uint64_t left = s.mapped->size() - s.pos;
            s.window = s.mapped->data() + s.pos;
            s.bufferStart = s.pos;
            s.bufferLength = left < (std::size_t(1) << 30) ? static_cast<std::size_t>(left) : std::size_t(1) << 30;
            return s.bufferLength;
        }
        if (!s.buffer)
            s.buffer.reset(new char[readAhead]);
        s.window = s.buffer.get();
        s.bufferStart = s.pos;
        s.bufferLength = readAt(s.f, s.pos, s.buffer.get(), readAhead);
        if (s.bufferLength == 0)
            return 0;
    }
    return static_cast<std::size_t>(s.bufferStart + s.bufferLength - s.pos);
}

const char* at(const Source& s)
{
    return s.window + (s.pos - s.bufferStart);
}

// readPart where the bytes at hand do not hold the record whole.
void readPartInPieces(Source& s, void* record, std::size_t n, std::uint64_t recordOffset, const char* what)
{
    char* out = static_cast<char*>(record);
    for (std::size_t done = 0; done < n;) {
        const std::size_t have = buffered(s);
        if (have == 0)
            throw brokenAt(recordOffset, endsInside(what));
        const std::size_t take = have < n - done ? have : n - done;
        std::memcpy(out + done, at(s), take);
        done += take;
        s.pos += take;
    }
}

// Reads `n` bytes at the current position, whole, into `record`; an archive
// that ends first is broken at `recordOffset`, the start of the record the
// bytes belong to. `what` names the part of the archive being read. Most
// records lie whole in the bytes at hand: that case is small enough to be
// compiled into each caller, where the record's size is known and the copy
// takes a few moves instead of a call.
inline void readPart(Source& s, void* record, std::size_t n, std::uint64_t recordOffset, const char* what)
{
    if (atHand(s) >= n) {
        std::memcpy(record, at(s), n);
        s.pos += n;
        return;
    }
    readPartInPieces(s, record, n, recordOffset, what);
}

// Reads a whole record that starts at the current position.
void readRecord(Source& s, void* record, std::size_t n, const char* what)
{
    readPart(s, record, n, s.pos, what);
}

// Rejects the archive unless `holds`; `condition` is the layout rule checked
// on the record at `offset`, quoted as gorvdump quotes it, and `inWords()`
// the same in words for those who read it (Error::inWords), made only when
// the rule is broken.
template <class InWords>
void requireLayout(bool holds, std::uint64_t offset, const char* condition, InWords inWords)
{
    if (!holds) {
        Error e = brokenAt(offset, std::string("the condition \"") + condition + "\" does not hold");
        e.inWords = inWords();
        throw e;
    }
}

std::string compFlagWords(u32 entry, u32 flag)
{
    return "entry " + std::to_string(entry) + "'s compressed flag is " + std::to_string(flag) + ", not 0 or 1";
}

// Moves to a table whose position the layout fixes (or a section declares).
// A position past the end is not an error here: the read there finds out.
void moveTo(Source& s, std::uint64_t pos, const char* reason)
{
    if (static_cast<filepos>(pos) < 0)
        throw brokenAt(pos, reason);
    s.pos = pos;
}

u32 readCount(Source& s, const char* what)
{
    TableCount count;
    readRecord(s, &count, sizeof count, what);
    toDWORD(count.count);
    return count.count;
}

// Clears a name record for the next one, keeping the room its name took:
// a table of a million names then costs no allocation per name.
void resetName(Name& n)
{
    n.recordOffset = 0;
    std::memset(n.tag, 0, sizeof n.tag);
    n.id1 = 0;
    n.id2 = 0;
    n.extra = 0;
    n.nameOffset = 0;
    n.nameLength = 0;
    n.kept = false;
    n.name.clear();
}

// Hands the record to the handler, if it wants it.
template <typename Record>
void handOut(const Tables& index, u32 i, const Record& record,
             const std::function<void(const Tables&, u32, const Record&)>& handle)
{
    if (handle)
        handle(index, i, record);
}

// The bytes of a version-1 name, whose length its head gives. Only an archive
// that holds them all gets this far: a length that runs past the end breaks
// the archive without a byte read. A name short enough is kept; a longer one
// is stepped over.
void readV1Name(Source& s, Name& n)
{
    const std::uint64_t left = s.size > s.pos ? s.size - s.pos : 0;
    if (n.nameLength > left)
        throw brokenAt(n.recordOffset, endsInside("name table"));
    if (n.nameLength <= maxKeptName) {
        const std::size_t length = static_cast<std::size_t>(n.nameLength);
        if (s.namesInPlace && s.mapped != nullptr && s.mapped->holds(s.pos, length)) {
            s.pos += length;
        } else if (atHand(s) >= length) {
            n.name.assign(at(s), length);
            s.pos += length;
        } else {
            n.name.resize(length);
            readPart(s, &n.name[0], n.name.size(), n.recordOffset, "name table");
        }
        n.kept = true;
        return;
    }
    const std::uint64_t end = s.pos + n.nameLength;
    if (static_cast<filepos>(end) < 0)
        throw brokenAt(n.recordOffset, endsInside("name table"));
    s.pos = end;
}

void readV1(Source& s, Tables& x, const Handler& h)
{
    requireLayout(x.header.size == 0, 0, "h.size == 0", [&] {
        return "the header's size field is " + std::to_string(x.header.size) + "; a version-1 archive has 0 there";
    });

    x.nameTable.offset = s.pos;
    x.nameCount = readCount(s, "name count");
    if (h.nameCount)
        h.nameCount(x);
    Name n;
    for (u32 i = 0; i < x.nameCount; ++i) {
        resetName(n);
        n.recordOffset = s.pos;
        v1::NameEntry r;
        readRecord(s, &r, sizeof r, "name table");
        toDWORD(r.id);
        toDWORD(r.nameLength);
        std::memcpy(n.tag, r.tag, sizeof n.tag);
        n.id1 = r.id;
        n.nameOffset = s.pos;
        n.nameLength = r.nameLength;
        readV1Name(s, n);
        handOut(x, i, n, h.name);
    }
    x.namesEnd = s.pos;
    x.nameTable.size = s.pos - x.nameTable.offset;

    x.entryTable.offset = s.pos;
    x.entryCount = readCount(s, "entry count");
    if (h.entryCount)
        h.entryCount(x);
    for (u32 i = 0; i < x.entryCount; ++i) {
        Entry e;
        e.recordOffset = s.pos;
        v1::Entry r;
        readRecord(s, &r, sizeof r, "entry table");
        toDWORD(r.isCompressed);
        toDWORD(r.id);
        toDWORD(r.length);
        toDWORD(r.offset);
        requireLayout(r.isCompressed == 0 || r.isCompressed == 1, e.recordOffset,
                      "e.isCompressed == 0 || e.isCompressed == 1", [&] { return compFlagWords(i, r.isCompressed); });
        e.comp = r.isCompressed;
        std::memcpy(e.tag, r.tag, sizeof e.tag);
        e.id1 = r.id;
        e.length = r.length;
        e.offset = r.offset;
        e.position = r.offset;
        handOut(x, i, e, h.entry);
    }
    x.entriesEnd = s.pos;
    x.entryTable.size = s.pos - x.entryTable.offset;
}

// A version-3 name record: the name up to its first zero byte, then the
// NameEntry. The name is read byte by byte until the zero, so a name without
// one ends with the archive; bytes past maxKeptName are not kept.
void readV3Name(Source& s, Name& n)
{
    n.recordOffset = s.pos;
    n.nameOffset = s.pos;
    std::uint64_t length = 0;
    for (;;) {
        const std::size_t have = buffered(s);
        if (have == 0)
            throw brokenAt(n.recordOffset, endsInside("name table"));
        const char* bytes = at(s);
        const char* zero = static_cast<const char*>(std::memchr(bytes, 0, have));
        const std::size_t run = zero ? static_cast<std::size_t>(zero - bytes) : have;
        // A name whose bytes and zero lie whole in the mapping is left there.
        const bool inPlace = length == 0 && zero && s.namesInPlace && s.mapped != nullptr &&
                             s.mapped->holds(s.pos, run);
        if (length < maxKeptName && !inPlace)
            n.name.append(bytes, static_cast<std::size_t>(std::min<std::uint64_t>(run, maxKeptName - length)));
        length += run;
        s.pos += run;
        if (zero) {
            s.pos += 1;
            break;
        }
    }
    n.nameLength = length;
    n.kept = length <= maxKeptName;
    if (!n.kept)
        std::string().swap(n.name);

    v3::NameEntry r;
    readPart(s, &r, sizeof r, n.recordOffset, "name table");
    toDWORD(r.id1);
    toWORD(r.id2);
    toWORD(r.unused);
    std::memcpy(n.tag, r.tag, sizeof n.tag);
    n.id1 = r.id1;
    n.id2 = r.id2;
    n.extra = r.unused;
}

void readV3(Source& s, Tables& x, const Handler& h)
{
    // The reserved bytes and the count are two records: an archive cut
    // inside the count breaks where the count lies, at 64.
    v3::HeaderTail tail;
    readRecord(s, tail.reserved, sizeof tail.reserved, "header");
    readRecord(s, &tail.sections, sizeof tail.sections, "section count");
    std::memcpy(x.reserved, tail.reserved, sizeof x.reserved);
    toDWORD(tail.sections.count);
    x.sectionCount = tail.sections.count;
    // The name and entry tables are placed by the first two sections.
    requireLayout(x.sectionCount >= 2, v3::sectionTablePos, "section count >= 2", [&] {
        return "the section count is " + std::to_string(x.sectionCount) +
               "; a version-3 archive has at least 2 sections, for its name and entry tables";
    });
    x.sectionTable.offset = v3::sectionTablePos;
    if (h.sectionCount)
        h.sectionCount(x);

    u32 tableSizes[2] = {0, 0};
    for (u32 i = 0; i < x.sectionCount; ++i) {
        Section sec;
        sec.recordOffset = s.pos;
        v3::SectionEntry r;
        readRecord(s, &r, sizeof r, "section table");
        toDWORD(r.dataLength);
        std::memcpy(sec.tag, r.tag, sizeof sec.tag);
        sec.dataLength = r.dataLength;
        if (i < 2)
            tableSizes[i] = r.dataLength;
        handOut(x, i, sec, h.section);
    }
    x.sectionTable.size = s.pos - x.sectionTable.offset;
    // Summed in 64 bits: in 32 bits a large size or offset would wrap around
    // and point back to an earlier part of the archive.
    x.nameTable.offset = v3::nameTablePos;
    x.nameTable.size = tableSizes[0];
    x.entryTable.offset = x.nameTable.offset + tableSizes[0];
    x.entryTable.size = tableSizes[1];
    x.dataStart = x.entryTable.offset + tableSizes[1];

    moveTo(s, x.nameTable.offset, "the archive ends before the name table");
    x.nameCount = readCount(s, "name count");
    if (h.nameCount)
        h.nameCount(x);
    Name n;
    for (u32 i = 0; i < x.nameCount; ++i) {
        resetName(n);
        readV3Name(s, n);
        handOut(x, i, n, h.name);
    }
    x.namesEnd = s.pos;

    moveTo(s, x.entryTable.offset, "the archive ends before the entry table");
    x.entryCount = readCount(s, "entry count");
    if (h.entryCount)
        h.entryCount(x);
    for (u32 i = 0; i < x.entryCount; ++i) {
        Entry e;
        e.recordOffset = s.pos;
        v3::Entry r;
        readRecord(s, &r, sizeof r, "entry table");
        toDWORD(r.comp);
        toDWORD(r.id1);
        toWORD(r.id2);
        toWORD(r.id3);
        toDWORD(r.length);
        toDWORD(r.offset);
        requireLayout(r.comp == 0 || r.comp == 1, e.recordOffset, "e.comp == 0 || e.comp == 1",
                      [&] { return compFlagWords(i, r.comp); });
        e.comp = r.comp;
        std::memcpy(e.tag, r.tag, sizeof e.tag);
        e.id1 = r.id1;
        e.id2 = r.id2;
        e.id3 = r.id3;
        e.length = r.length;
        e.offset = r.offset;
        e.position = x.dataStart + r.offset;
        handOut(x, i, e, h.entry);
    }
    x.entriesEnd = s.pos;
}

} // namespace

bool readHeader(std::FILE* f, Header& h)
{
    GorvHeader r;
    if (!seekTo(f, 0) || std::fread(&r, sizeof r, 1, f) != 1)
        return false;
    toWORD(r.version1);
    toWORD(r.version2);
    toDWORD(r.size);
    h.version1 = r.version1;
    h.version2 = r.version2;
    h.size = r.size;
    return true;
}

Layout layoutOf(const Header& h)
{
    if (h.version1 == 3 && h.version2 == 5)
        return Layout::v1;
    if (h.version1 == 0 && h.version2 == 2)
        return Layout::v3;
    return Layout::unknown;
}

void readTables(std::FILE* f, Tables& index, const Handler& handler, const MappedFile* mapped)
{
    index = Tables();
    // The size first: a name is only read or stepped over when the archive
    // holds all of it, so that no length drives a read past the end.
    const filepos size = seekToEnd(f) ? tellPos(f) : -1;
    if (size >= 0)
        index.fileSize = static_cast<std::uint64_t>(size);
    if (!readHeader(f, index.header))
        return;
    if (size < 0)
        throw brokenAt(0, "the archive's size cannot be told");
    index.layout = layoutOf(index.header);

    if (index.layout == Layout::unknown)
        return;
    Source s;
    s.f = f;
    s.size = index.fileSize;
    s.pos = sizeof(GorvHeader);
    s.mapped = mapped;
    s.namesInPlace = handler.namesInPlace;
    if (index.layout == Layout::v1)
        readV1(s, index, handler);
    else
        readV3(s, index, handler);
    // The stream is left where the tables end, as a reading through it would.
    (void)seekTo(f, static_cast<filepos>(s.pos));
}

void readBytes(std::FILE* f, std::uint64_t offset, std::uint64_t length, const std::string& what,
               const std::function<void(const char*, std::size_t)>& sink)
{
    const std::size_t pieceSize = 64 * 1024;
    const filepos resume = tellPos(f);
    if (resume < 0 || !seekTo(f, static_cast<filepos>(offset)))
        throw brokenAt(offset, "the archive ends inside " + what);
    std::unique_ptr<char[]> buffer(new char[length < pieceSize ? static_cast<std::size_t>(length) : pieceSize]);
    for (std::uint64_t done = 0; done < length;) {
        const std::uint64_t left = length - done;
        const std::size_t piece = left < pieceSize ? static_cast<std::size_t>(left) : pieceSize;
        if (std::fread(buffer.get(), 1, piece, f) != piece)
            throw brokenAt(offset, "the archive ends inside " + what);
        sink(buffer.get(), piece);
        done += piece;
    }
    if (!seekTo(f, resume))
        throw brokenAt(offset, "the archive ends inside " + what);
}

} // namespace pak
} // namespace gorv
