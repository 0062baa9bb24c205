#include "pak/manifest/Manifest.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pak/format/EntryKey.h"
#include "pak/text/JsonLines.h"
#include "pak/text/Text.h"
#include "pak/text/TextWriter.h"

namespace gorv {
namespace pak {

namespace {

using Json = nlohmann::ordered_json;

Json extentJson(const Extent& e)
{
    return Json{{"offset", e.offset}, {"size", e.size}};
}

// The bytes as a JSON string in the form the manifest has always had.
void appendString(std::string& out, const char* bytes, std::size_t n)
{
    appendJsonString(out, bytes, n, JsonEscapes::controlsOnly);
}

// `,"key":` (or `{"key":` for the first field of a record).
void appendKey(std::string& out, const char* key, bool first = false)
{
    out += first ? "{\"" : ",\"";
    out += key;
    out += "\":";
}

void appendField(std::string& out, const char* key, std::uint64_t value, bool first = false)
{
    appendKey(out, key, first);
    appendDecimal(out, value);
}

void appendFlag(std::string& out, const char* key, bool value)
{
    appendKey(out, key);
    out += value ? "true" : "false";
}

void appendTag(std::string& out, const char tag[4])
{
    appendKey(out, "tag");
    appendString(out, tag, 4);
}

const std::size_t flushSize = 1u << 20;

// Reading back: every field is checked for its type and range (fail,
// Error.h, says why not).

// The field `key` of an object, or null when it has none. A field whose
// value is "discarded" is one the object does not have: the parser reuses
// one object for every record, keeping the keys and discarding the values.
const Json* findField(const Json& object, const char* key)
{
    const std::string_view k(key);
    for (const auto& item : object.get_ref<const Json::object_t&>()) {
        if (item.first.size() == k.size() && std::memcmp(item.first.data(), k.data(), k.size()) == 0)
            return item.second.is_discarded() ? nullptr : &item.second;
    }
    return nullptr;
}

const Json& field(const Json& object, const char* key)
{
    if (!object.is_object())
        fail(std::string("an object was expected where \"") + key + "\" is looked for");
    const Json* v = findField(object, key);
    if (!v)
        fail(std::string("the field \"") + key + "\" is missing");
    return *v;
}

std::uint64_t number(const Json& object, const char* key, std::uint64_t max)
{
    const Json& v = field(object, key);
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        fail(std::string("the field \"") + key + "\" is not a non-negative integer");
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > max)
        fail(std::string("the field \"") + key + "\" is out of range");
    return n;
}

// A field that may be negative (a time before 1970).
std::int64_t signedNumber(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    const std::uint64_t most = std::numeric_limits<std::int64_t>::max();
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<std::uint64_t>() > most))
        fail(std::string("the field \"") + key + "\" is not an integer of 64 bits");
    return v.get<std::int64_t>();
}

template <typename T>
T numberAs(const Json& object, const char* key)
{
    return static_cast<T>(number(object, key, std::numeric_limits<T>::max()));
}

std::string bytesOf(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    std::string bytes;
    if (!v.is_string() || !utf8ToLatin1(v.get<std::string>(), bytes))
        fail(std::string("the field \"") + key + "\" is not a string of bytes (U+0000..U+00FF)");
    return bytes;
}

void tagOf(const Json& object, char tag[4])
{
    const std::string bytes = bytesOf(object, "tag");
    if (bytes.size() != 4)
        fail("a tag is not four bytes long");
    std::memcpy(tag, bytes.data(), 4);
}

// The identifier: "id", written as gorvpak shows identifiers ("1f",
// "ab:5:c0"; at most `parts` parts, those not given zero), or the numbers
// "id1", "id2" and (for an entry) "id3" that manifests held before.
void idOf(const Json& object, unsigned parts, u32& id1, u16& id2, u16& id3)
{
    if (!findField(object, "id") && findField(object, "id1")) {
        id1 = numberAs<u32>(object, "id1");
        id2 = numberAs<u16>(object, "id2");
        id3 = parts == 3 ? numberAs<u16>(object, "id3") : 0;
        return;
    }
    const Json& v = field(object, "id");
    if (!v.is_string() || readId(v.get_ref<const std::string&>(), parts, id1, id2, id3) == 0)
        fail(std::string("the field \"id\" is not ") +
             (parts == 3 ? "ID1:ID2:ID3 in hexadecimal, of at most 8, 4 and 4 digits"
                         : "ID1:ID2 in hexadecimal, of at most 8 and 4 digits") +
             " (version 1: ID1 alone, such as \"1f\")");
}

bool flag(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    if (!v.is_boolean())
        fail(std::string("the field \"") + key + "\" is not true or false");
    return v.get<bool>();
}

const Json& array(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    if (!v.is_array())
        fail(std::string("the field \"") + key + "\" is not an array");
    return v;
}

// The field `key`: `n` bytes as 2n lower-case hexadecimal digits.
void hexField(const Json& object, const char* key, unsigned char* out, std::size_t n)
{
    const Json& v = field(object, key);
    const std::string hex = v.is_string() ? v.get<std::string>() : std::string();
    const std::string problem =
        std::string("the field \"") + key + "\" is not " + std::to_string(n) + " bytes in hexadecimal";
    if (hex.size() != 2 * n)
        fail(problem);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            const char* at = c != 0 ? std::strchr(digits, c) : nullptr;
            if (!at)
                fail(problem);
            value = value * 16 + static_cast<unsigned>(at - digits);
        }
        out[i] = static_cast<unsigned char>(value);
    }
}

std::uint64_t sumOf(const Json& object)
{
    unsigned char bytes[8];
    hexField(object, "sum", bytes, sizeof bytes);
    std::uint64_t sum = 0;
    for (const unsigned char b : bytes)
        sum = sum << 8 | b;
    return sum;
}

Extent extentOf(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    Extent e;
    e.offset = numberAs<std::uint64_t>(v, "offset");
    e.size = numberAs<std::uint64_t>(v, "size");
    return e;
}

Layout layoutNamed(const std::string& name)
{
    if (name == "v1")
        return Layout::v1;
    if (name == "v3")
        return Layout::v3;
    if (name == "unknown")
        return Layout::unknown;
    fail("the layout \"" + name + "\" is not known");
}

void reservedOf(const Json& object, unsigned char reserved[56])
{
    hexField(object, "reserved", reserved, 56);
}

}  // namespace

ManifestWriter::ManifestWriter(std::FILE* out) : file_(out), out_(own_)
{
    own_.reserve(flushSize + flushSize / 4);
}

ManifestWriter::ManifestWriter(std::string& text) : out_(text)
{
}

void ManifestWriter::begin(const Tables& x, const ArchiveOrigin* origin)
{
    layout_ = x.layout;
    Json fields;
    fields["gorvpak"] = manifestVersion;
    fields["layout"] = layoutName(x.layout);
    fields["header"] = Json{{"version1", x.header.version1}, {"version2", x.header.version2}, {"size", x.header.size}};
    fields["fileSize"] = x.fileSize;
    std::string reserved;
    appendHexBytes(reserved, x.reserved, sizeof x.reserved);
    fields["reserved"] = reserved;
    fields["sectionCount"] = x.sectionCount;
    fields["nameCount"] = x.nameCount;
    fields["entryCount"] = x.entryCount;
    fields["sectionTable"] = extentJson(x.sectionTable);
    fields["nameTable"] = extentJson(x.nameTable);
    fields["entryTable"] = extentJson(x.entryTable);
    fields["namesEnd"] = x.namesEnd;
    fields["entriesEnd"] = x.entriesEnd;
    fields["dataStart"] = x.dataStart;
    std::string text = fields.dump();
    text.pop_back();  // the closing brace; the record arrays follow
    out_ += text;
    if (origin) {
        // A path is bytes, written as a name is.
        appendKey(out_, "archive");
        appendKey(out_, "path", true);
        appendString(out_, origin->path.data(), origin->path.size());
        appendField(out_, "size", origin->stamp.size);
        appendKey(out_, "modified");
        out_ += std::to_string(origin->stamp.modified);
        out_ += '}';
    }
    part_ = Part::top;
}

std::uint64_t addToFingerprint(std::uint64_t sum, const char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        sum ^= static_cast<unsigned char>(bytes[i]);
        sum *= 1099511628211ull;
    }
    return sum;
}

void ManifestWriter::moveTo(Part part)
{
    static const char* const keys[] = {"", "sections", "names", "entries", "gaps"};
    while (part_ < part) {
        if (part_ != top)
            out_ += "\n]";
        part_ = static_cast<Part>(part_ + 1);
        out_ += ",\n\"";
        out_ += keys[part_];
        out_ += "\": [";
        first_ = true;
    }
}

void ManifestWriter::record()
{
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
}

void ManifestWriter::flushIfFull()
{
    if (!file_ || out_.size() < flushSize)
        return;
    write();
}

void ManifestWriter::write()
{
    if (!failed_ && std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) {
        failed_ = true;
        error_ = errno != 0 ? errno : EIO;
    }
    out_.clear();
}

void ManifestWriter::section(const Section& s)
{
    moveTo(sections);
    record();
    appendField(out_, "recordOffset", s.recordOffset, true);
    appendTag(out_, s.tag);
    appendField(out_, "dataLength", s.dataLength);
    out_ += '}';
    flushIfFull();
}

void ManifestWriter::name(const Catalog& c, std::size_t i, const std::string_view* bytes)
{
    const NameRecord& n = c.names[i];
    moveTo(names);
    record();
    appendField(out_, "recordOffset", c.recordOffset(i), true);
    appendTag(out_, n.tag);
    appendKey(out_, "id");
    out_ += '"';
    appendNameId(out_, n.id2 != 0 ? Layout::v3 : layout_, n.id1, n.id2);  // all of what was read: see entry()
    out_ += '"';
    appendField(out_, "extra", n.extra);
    appendField(out_, "nameOffset", n.nameOffset);
    appendField(out_, "nameLength", c.nameLength(i));
    appendFlag(out_, "kept", n.kept());
    appendKey(out_, "name");
    if (bytes)
        appendString(out_, bytes->data(), bytes->size());
    else
        out_ += "null";
    out_ += '}';
    flushIfFull();
}

void ManifestWriter::entry(std::size_t index, const Entry& e, const std::string_view* path, bool written,
                           const std::uint64_t* sum)
{
    moveTo(entries);
    record();
    appendField(out_, "index", index, true);
    appendField(out_, "recordOffset", e.recordOffset);
    appendField(out_, "comp", e.comp);
    appendTag(out_, e.tag);
    // A version-1 record has one part; one that was read with more (a
    // manifest edited so, which pack refuses) is written with them, so that
    // what is read is what was written.
    appendKey(out_, "id");
    out_ += '"';
    appendEntryId(out_, e.id2 != 0 || e.id3 != 0 ? Layout::v3 : layout_, e);
    out_ += '"';
    appendField(out_, "length", e.length);
    appendField(out_, "offset", e.offset);
    appendField(out_, "position", e.position);
    appendKey(out_, "path");
    if (path)
        appendString(out_, path->data(), path->size());
    else
        out_ += "null";
    appendFlag(out_, "written", written);
    if (sum) {
        appendKey(out_, "sum");
        out_ += '"';
        appendHex(out_, *sum, 16);
        out_ += '"';
    }
    out_ += '}';
    flushIfFull();
}

void ManifestWriter::gaps(const std::vector<Extent>& gaps)
{
    if (gaps.empty())
        return;
    moveTo(gapRuns);
    for (const Extent& g : gaps) {
        record();
        appendField(out_, "offset", g.offset, true);
        appendField(out_, "size", g.size);
        out_ += '}';
    }
    flushIfFull();
}

bool ManifestWriter::finish()
{
    if (part_ < entries)
        moveTo(entries);
    out_ += "\n]\n}\n";
    if (file_)
        write();
    if (failed_)
        errno = error_;
    return !failed_;
}

std::string manifestText(const Manifest& m)
{
    const Catalog& c = m.catalog;
    const Tables& x = c.tables;
    std::string text;
    ManifestWriter w(text);
    w.begin(x, m.origin ? &*m.origin : nullptr);
    for (const Section& s : x.sections)
        w.section(s);
    std::size_t withoutBytes = 0;  // into m.namesWithoutBytes
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        const std::string_view bytes = c.nameToWrite(i);
        bool hasBytes = c.names[i].kept() || c.longNames.count(static_cast<u32>(i)) != 0;
        if (withoutBytes < m.namesWithoutBytes.size() && m.namesWithoutBytes[withoutBytes] == i) {
            hasBytes = false;
            ++withoutBytes;
        }
        w.name(c, i, hasBytes ? &bytes : nullptr);
    }
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const std::string_view path = i < m.paths.size() ? std::string_view(m.paths[i]) : std::string_view();
        const auto sum = m.sums.find(static_cast<u32>(i));
        w.entry(i, x.entries[i], i < m.paths.size() ? &path : nullptr, i < m.written.size() && m.written[i],
                sum != m.sums.end() ? &sum->second : nullptr);
    }
    w.gaps(m.gaps);
    w.finish();
    return text;
}

namespace {

// The records of a manifest, converted one at a time as the parser
// finishes each: a manifest of a million entries then never stands as one
// JSON tree (a tree of it takes some 2 KB per entry; the records as read,
// about 150 bytes).
class RecordReader {
public:
    RecordReader(Manifest& m, const std::function<void(const std::string&)>& onEntryPath)
        : m_(m), onEntryPath_(onEntryPath)
    {
    }

    enum Kind { none, sections, names, entries, gaps };

    static Kind kindOf(const std::string& key)
    {
        if (key == "sections")
            return sections;
        if (key == "names")
            return names;
        if (key == "entries")
            return entries;
        if (key == "gaps")
            return gaps;
        return none;
    }

    void add(Kind kind, const Json& j)
    {
        switch (kind) {
        case sections: section(j); break;
        case names: name(j); break;
        case entries: entry(j); break;
        case gaps: gap(j); break;
        case none: break;
        }
    }

private:
    void section(const Json& j)
    {
        Section s;
        s.recordOffset = numberAs<std::uint64_t>(j, "recordOffset");
        tagOf(j, s.tag);
        s.dataLength = numberAs<u32>(j, "dataLength");
        m_.catalog.tables.sections.push_back(s);
    }

    void name(const Json& j)
    {
        Catalog& c = m_.catalog;
        const u32 i = static_cast<u32>(c.names.size());
        Name n;
        n.recordOffset = numberAs<std::uint64_t>(j, "recordOffset");
        tagOf(j, n.tag);
        u16 none = 0;
        idOf(j, 2, n.id1, n.id2, none);
        n.extra = numberAs<u16>(j, "extra");
        n.nameOffset = numberAs<std::uint64_t>(j, "nameOffset");
        n.nameLength = numberAs<std::uint64_t>(j, "nameLength");
        const bool kept = flag(j, "kept");
        const bool hasName = !field(j, "name").is_null();
        if (kept || hasName) {
            n.name = bytesOf(j, "name");
            if (n.name.size() != n.nameLength)
                fail("its name is " + std::to_string(n.name.size()) + " bytes long, its \"nameLength\" says " +
                     std::to_string(n.nameLength));
        } else {
            m_.namesWithoutBytes.push_back(i);
        }
        // The catalog keeps the bytes of a name short enough to keep, and
        // those of a longer one aside in longNames, whatever "kept" says.
        n.kept = n.nameLength <= maxKeptName;
        if (!n.kept && (kept || hasName))
            c.longNames[i] = std::move(n.name);
        // The catalog places a name record by its name (recordOffset(i)); a
        // manifest whose record says otherwise was edited. The layout is
        // read after the records: both layouts' places are looked at.
        if (firstApartV1 == noNameApart && n.recordOffset != n.nameOffset - 12)
            firstApartV1 = i;
        if (firstApartV3 == noNameApart && n.recordOffset != n.nameOffset)
            firstApartV3 = i;
        c.addName(n);
    }

    void entry(const Json& j)
    {
        Tables& x = m_.catalog.tables;
        Entry e;
        if (number(j, "index", std::numeric_limits<u32>::max()) != x.entries.size())
            fail("the entries are not in table order");
        e.recordOffset = numberAs<std::uint64_t>(j, "recordOffset");
        e.comp = numberAs<u32>(j, "comp");
        tagOf(j, e.tag);
        idOf(j, 3, e.id1, e.id2, e.id3);
        e.length = numberAs<u32>(j, "length");
        e.offset = numberAs<u32>(j, "offset");
        e.position = numberAs<std::uint64_t>(j, "position");
        x.entries.push_back(e);
        m_.paths.push_back(bytesOf(j, "path"));
        m_.written.push_back(flag(j, "written"));
        if (findField(j, "sum"))
            m_.sums[static_cast<u32>(x.entries.size() - 1)] = sumOf(j);
        if (onEntryPath_)
            onEntryPath_(m_.paths.back());
    }

    // The runs must ascend; whether they lie inside the archive is checked
    // once the archive's size is known.
    void gap(const Json& j)
    {
        const Extent g = {numberAs<std::uint64_t>(j, "offset"), numberAs<std::uint64_t>(j, "size")};
        if (g.size == 0 || g.offset < gapsEnd_ || g.size > std::numeric_limits<std::uint64_t>::max() - g.offset)
            fail("the gaps are not ascending runs inside the archive");
        gapsEnd_ = g.offset + g.size;
        m_.gaps.push_back(g);
    }

public:
    // The first name record apart from where its name puts it, by layout.
    std::size_t firstApartV1 = noNameApart;
    std::size_t firstApartV3 = noNameApart;

private:
    Manifest& m_;
    const std::function<void(const std::string&)>& onEntryPath_;
    std::uint64_t gapsEnd_ = 0;
};

// How deep a manifest nests: its object, then an array of records or an
// object of fields (the header, a table's extent), then a record. Text that
// nests deeper is refused as it is read, so that no input can make the
// reading's work or memory grow with its depth.
const std::size_t maxDepth = 3;

// The fields a manifest reads, per object; the values of other keys are
// skipped as they are read, without being built.
const char* const topFields[] = {"gorvpak", "layout", "header", "fileSize", "reserved", "sectionCount",
                                 "nameCount", "entryCount", "sectionTable", "nameTable", "entryTable",
                                 "namesEnd", "entriesEnd", "dataStart", "archive", nullptr};
const char* const headerFields[] = {"version1", "version2", "size", nullptr};
const char* const archiveFields[] = {"path", "size", "modified", nullptr};
const char* const extentFields[] = {"offset", "size", nullptr};
const char* const sectionFields[] = {"recordOffset", "tag", "dataLength", nullptr};
const char* const nameFields[] = {"recordOffset", "tag", "id", "id1", "id2", "extra", "nameOffset", "nameLength",
                                  "kept", "name", nullptr};
const char* const entryFields[] = {"index", "recordOffset", "comp", "tag", "id", "id1", "id2", "id3", "length",
                                   "offset", "position", "path", "written", "sum", nullptr};
const char* const gapFields[] = {"offset", "size", nullptr};

// The name among `names` that `key` is, or null.
const char* among(const std::string& key, const char* const* names)
{
    for (; names && *names; ++names) {
        if (key == *names)
            return *names;
    }
    return nullptr;
}

const char* const* recordFields(RecordReader::Kind kind)
{
    switch (kind) {
    case RecordReader::sections: return sectionFields;
    case RecordReader::names: return nameFields;
    case RecordReader::entries: return entryFields;
    case RecordReader::gaps: return gapFields;
    case RecordReader::none: break;
    }
    return nullptr;
}

// The fields of the text's object that a manifest reads, taken from the
// parser's events; the records are converted by a RecordReader as each
// ends, in one reused object, so that neither a tree of a million records
// nor an allocation per field is made. Whatever the manifest does not read
// (another key's value, the contents of a value of the wrong type) is only
// followed to its end: a key is compared with a few names, never looked up
// among the keys before it, so the work and the memory stay in proportion
// to the text. The first problem with a record is kept, to be reported
// after those of the fields around the records, as if the records were
// read last.
class ManifestEvents {
public:
    explicit ManifestEvents(RecordReader& records) : records_(records) { levels_.reserve(maxDepth); }

    // The fields read, an array of records standing as an empty array, a
    // value of the wrong type as an empty value of its type.
    Json top;
    bool recordFailed = false;
    Error recordProblem;
    // Why the reading stopped before the parser reached the end, or "".
    std::string stopped;
    // Where and why the text is not JSON, in the parser's words, or "".
    std::string parseProblem;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(std::int64_t v) { return put(Json(v)); }
    bool number_unsigned(std::uint64_t v) { return put(Json(v)); }
    bool number_float(double v, const std::string&) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return put(Json()); }  // not in JSON text

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k)
    {
        Level& at = levels_.back();
        at.slot = nullptr;
        at.knownKey = nullptr;
        if (at.into == &record_)
            return recordKey(at, k);
        const bool records = levels_.size() == 1 && (in_ = RecordReader::kindOf(k)) != RecordReader::none;
        if (at.into && (records || (at.knownKey = among(k, at.fields)) != nullptr))
            at.slot = &(*at.into)[k];
        if (!at.knownKey)
            at.otherKey = k;
        return true;
    }

    // The parser's own words, which say where (line and column), without
    // its "[json.exception.parse_error.101] " in front.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        parseProblem = e.what();
        const std::size_t close = parseProblem.find("] ");
        if (parseProblem.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
            parseProblem.erase(0, close + 2);
        return false;
    }

private:
    // An open array or object.
    struct Level {
        bool isArray = false;
        bool ofRecords = false;  // the array of records of kind in_
        std::size_t count = 0;   // an array's elements so far
        // An object's last key: one of the manifest's names, or another
        // (kept for messages).
        const char* knownKey = nullptr;
        std::string otherKey;
        // An object read: where its fields go and which; null: skipped.
        Json* into = nullptr;
        const char* const* fields = nullptr;
        Json* slot = nullptr;    // where the value of the last key goes, or null
    };

    // Where the value about to be read goes (null: nowhere); counts it as
    // an element when an array holds it.
    Json* destination()
    {
        if (levels_.empty())
            return &top;
        Level& at = levels_.back();
        if (!at.isArray)
            return at.slot;
        ++at.count;
        return nullptr;
    }

    bool put(Json&& v)
    {
        if (Json* to = destination()) {
            *to = std::move(v);
        } else if (!levels_.empty() && levels_.back().ofRecords) {
            notARecord();
        }
        return true;
    }

    // The first problem with a record, said of record `index` of its kind
    // ("entry 3: the field \"id1\" is missing").
    void keepRecordProblem(const Error& e, std::size_t index)
    {
        static const char* const kinds[] = {"", "section", "name record", "entry", "gap run"};
        recordFailed = true;
        recordProblem = e;
        recordProblem.why = std::string(kinds[in_]) + " " + std::to_string(index) + ": " + e.why;
    }

    // An element of an array of records that is not an object: converting
    // it says why.
    void notARecord()
    {
        if (recordFailed)
            return;
        try {
            records_.add(in_, Json());
        } catch (const Error& e) {
            keepRecordProblem(e, levels_.back().count - 1);
        }
    }

    bool open(bool isArray)
    {
        const bool inRecords = !levels_.empty() && levels_.back().ofRecords;
        Json* to = destination();
        if (levels_.size() == maxDepth) {
            stopped = "arrays and objects nest deeper than a manifest's " + std::to_string(maxDepth) +
                      " levels (at " + where() + ")";
            return false;
        }
        Level level;
        level.isArray = isArray;
        if (inRecords) {
            if (isArray)
                notARecord();
            else if (!recordFailed)
                startRecord(level);
        } else if (to) {
            *to = isArray ? Json::array() : Json::object();
            if (levels_.empty() && !isArray) {
                level.into = to;
                level.fields = topFields;
            } else if (levels_.size() == 1 && isArray) {
                level.ofRecords = in_ != RecordReader::none;
            } else if (levels_.size() == 1 && in_ == RecordReader::none) {
                const std::string_view k = levels_.back().knownKey;
                level.into = to;
                level.fields = k == "header"    ? headerFields
                               : k == "archive" ? archiveFields
                               : k == "sectionTable" || k == "nameTable" || k == "entryTable" ? extentFields
                                                                                                 : nullptr;
                if (!level.fields)
                    level.into = nullptr;
            }
        }
        levels_.push_back(std::move(level));
        return true;
    }

    // A key of a record: record_ holds the fields the records before had
    // (a few at most), so a key is looked for among them first.
    bool recordKey(Level& at, const std::string& k)
    {
        // The records of a manifest name their fields in the same order:
        // the key after the last one found is looked at first.
        Json::object_t& fields = record_.get_ref<Json::object_t&>();
        const auto fieldAt = [&fields](std::size_t i) { return fields.begin() + static_cast<std::ptrdiff_t>(i); };
        std::size_t i = nextField_;
        if (i >= fields.size() || fieldAt(i)->first != k) {
            i = 0;
            while (i < fields.size() && fieldAt(i)->first != k)
                ++i;
            if (i == fields.size()) {
                if (!among(k, at.fields)) {
                    at.otherKey = k;
                    return true;
                }
                record_[k];  // a field no record had before
            }
        }
        at.knownKey = fieldAt(i)->first.c_str();  // record_ keeps its keys until the next one
        at.slot = &fieldAt(i)->second;
        nextField_ = i + 1;
        return true;
    }

    void startRecord(Level& level)
    {
        if (record_.is_object()) {
            // The keys of the last record stay, their values go: a key
            // this record lacks is then a field it does not have.
            for (auto& item : record_.get_ref<Json::object_t&>())
                item.second = Json(Json::value_t::discarded);
        } else {
            record_ = Json::object();
        }
        nextField_ = 0;
        level.into = &record_;
        level.fields = recordFields(in_);
    }

    bool close()
    {
        if (levels_.back().into == &record_ && !recordFailed) {
            try {
                records_.add(in_, record_);
            } catch (const Error& e) {
                keepRecordProblem(e, levels_[levels_.size() - 2].count - 1);
            }
        }
        levels_.pop_back();
        return true;
    }

    // Where the parser is, as the keys and element numbers that lead there
    // ("/entries/12/path"); a long key is cut short.
    std::string where() const
    {
        std::string path;
        for (const Level& level : levels_) {
            path += '/';
            if (level.isArray) {
                path += std::to_string(level.count - 1);
            } else if (level.knownKey) {
                path += level.knownKey;
            } else {
                const std::size_t most = 64;
                path += escapedForMessage(level.otherKey.substr(0, most));
                if (level.otherKey.size() > most)
                    path += "...";
            }
        }
        return path;
    }

    RecordReader& records_;
    std::vector<Level> levels_;
    Json record_;
    std::size_t nextField_ = 0;  // where in record_ the next key is looked for first
    RecordReader::Kind in_ = RecordReader::none;
};

}  // namespace

Manifest parseManifest(std::string_view text, const std::function<void(const std::string&)>& onEntryPath)
{
    Manifest m;
    RecordReader records(m, onEntryPath);
    ManifestEvents events(records);
    // The parser takes a NUL byte for the end of the text; no JSON text
    // holds one, so the text is read up to it and refused if it has one.
    const void* nul = std::memchr(text.data(), 0, text.size());
    const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    if (!Json::sax_parse(text.data(), text.data() + end, &events)) {
        if (!events.stopped.empty())
            fail(events.stopped);
        fail(events.parseProblem.empty() ? std::string("the text is not JSON")
                                         : "the text is not JSON: " + events.parseProblem);
    }
    if (nul)
        fail("bytes that are not JSON follow the manifest's object (from byte " + std::to_string(end) + ")");
    const Json& top = events.top;
    if (number(top, "gorvpak", 1000) != static_cast<std::uint64_t>(manifestVersion))
        fail("the manifest's version is not " + std::to_string(manifestVersion));

    Tables& x = m.catalog.tables;
    const Json& layout = field(top, "layout");
    x.layout = layoutNamed(layout.is_string() ? layout.get<std::string>() : std::string());
    const Json& header = field(top, "header");
    x.header.version1 = numberAs<u16>(header, "version1");
    x.header.version2 = numberAs<u16>(header, "version2");
    x.header.size = numberAs<u32>(header, "size");
    x.fileSize = numberAs<std::uint64_t>(top, "fileSize");
    reservedOf(top, x.reserved);
    x.sectionCount = numberAs<u32>(top, "sectionCount");
    x.nameCount = numberAs<u32>(top, "nameCount");
    x.entryCount = numberAs<u32>(top, "entryCount");
    x.sectionTable = extentOf(top, "sectionTable");
    x.nameTable = extentOf(top, "nameTable");
    x.entryTable = extentOf(top, "entryTable");
    x.namesEnd = numberAs<std::uint64_t>(top, "namesEnd");
    x.entriesEnd = numberAs<std::uint64_t>(top, "entriesEnd");
    x.dataStart = numberAs<std::uint64_t>(top, "dataStart");
    if (top.contains("archive")) {
        const Json& archive = field(top, "archive");
        ArchiveOrigin origin;
        origin.path = bytesOf(archive, "path");
        origin.stamp.size = numberAs<std::uint64_t>(archive, "size");
        origin.stamp.modified = signedNumber(archive, "modified");
        m.origin = std::move(origin);
    }

    for (const char* key : {"sections", "names", "entries"})
        (void)array(top, key);
    if (top.contains("gaps"))
        (void)array(top, "gaps");
    if (events.recordFailed)
        throw events.recordProblem;
    for (const Extent& g : m.gaps) {
        if (g.offset > x.fileSize || g.size > x.fileSize - g.offset)
            fail("the gaps are not ascending runs inside the archive");
    }
    m.firstNameApart = x.layout == Layout::v1 ? records.firstApartV1 : records.firstApartV3;
    if (x.sections.size() != x.sectionCount || m.catalog.names.size() != x.nameCount ||
        x.entries.size() != x.entryCount)
        fail("the number of records differs from the counts");
    return m;
}

}  // namespace pak
}  // namespace gorv
