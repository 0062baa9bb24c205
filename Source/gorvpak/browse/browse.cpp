// gorvpak browse: the archive in a web browser. A server on the loopback
// address serves one page (Source/gorvpak/browse/index.html, app.js and
// app.css, carried inside the program) and what the page asks of the one
// archive given: its entries a page at a time, filtered by the patterns of
// the command line and sorted by a column; an entry's bytes; the map that
// gorvpak map draws; the findings of gorvpak verify. The archive is only
// ever read.
//
// Requests are refused unless they carry the random token of the URL the
// server prints (a header, or for a link the page follows, the token
// parameter) and a Host header that is the address served: another site
// in the same browser can neither read the page's answers nor, through a
// name of its own pointed at this machine (DNS rebinding), talk to it.
// Every answer forbids the page anything from elsewhere
// (Content-Security-Policy); an entry's bytes are served in a sandbox, as
// a type the browser shows (an image, a sound, text) only when their first
// bytes say so, and never as a document that can run code.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../Archive.h"
#include "../Commands.h"
#include "../Console.h"

#ifdef GORVPAK_BROWSE
#include <algorithm>
#include <tuple>

#include <httplib.h>  // on Windows, before windows.h: it brings winsock2.h
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "pak/files/NewFile.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/EntryKey.h"
#include "pak/format/Verify.h"
#include "pak/ops/MapPicture.h"
#include "pak/ops/Replace.h"
#include "pak/ops/Select.h"
#include "pak/text/JsonLines.h"
#include "pak/text/Text.h"
#include "pak/text/TextWriter.h"
#include "pak/text/Utf8Text.h"

extern const char page_index_html[];
extern const std::size_t page_index_html_size;
extern const char page_app_js[];
extern const std::size_t page_app_js_size;
extern const char page_app_css[];
extern const std::size_t page_app_css_size;

#ifndef _WIN32
extern char** environ;
#endif
#endif

namespace gorv {
namespace gorvpak {

#ifdef GORVPAK_BROWSE
namespace {

using Json = nlohmann::ordered_json;

// Ctrl-C (SIGINT), SIGTERM or SIGHUP (POSIX): the server is asked to stop, so that
// it ends as when its last page is closed, its work directory removed.
volatile std::sig_atomic_t stopAsked = 0;

extern "C" void askStop(int)
{
    stopAsked = 1;
}

// The pages open: each says it is there every few seconds and goodbye when
// it closes. Once every page that said hello is gone (a goodbye, or no word
// for `stale`) and none has come for `grace` (a page reloaded says goodbye
// before its new self says hello), the server stops: closing the last page
// ends the program.
class OpenPages {
public:
    // Page `id` is there (hello, or still there).
    void alive(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(lock_);
        seen_[id] = Clock::now();
        everOpen_ = true;
    }
    void bye(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.erase(id);
        if (seen_.empty())
            emptySince_ = Clock::now();
        changed_.notify_all();
    }
    // Ends waitForTheLast: the server stopped for another reason.
    void stop()
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }
    // Returns once a page has been open and none is any more (or stop()).
    void waitForTheLast()
    {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopped_ && !stopAsked) {
            const Clock::time_point now = Clock::now();
            for (auto p = seen_.begin(); p != seen_.end();)
                p = now - p->second > stale ? seen_.erase(p) : std::next(p);
            if (!seen_.empty())
                emptySince_ = now;
            if (everOpen_ && seen_.empty() && now - emptySince_ >= grace)
                return;
            changed_.wait_for(hold, std::chrono::milliseconds(200));  // a signal's stop, seen soon
        }
    }

    static constexpr std::chrono::seconds stale{30};
    static constexpr std::chrono::seconds grace{3};

private:
    using Clock = std::chrono::steady_clock;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> seen_;
    bool everOpen_ = false;
    bool stopped_ = false;
    Clock::time_point emptySince_;
};

// The most bytes an upload (an entry's new bytes) may have; a larger one is
// refused (413) before it is read.
const std::size_t maxUpload = 256u << 20;

// The most rows one request for entries gets.
const std::size_t maxRows = 1000;
// The bytes of an entry the page shows as hexadecimal when it cannot show
// them otherwise.
const std::size_t headBytes = 4096;

// 32 random hexadecimal digits (128 bits) from the system's source.
std::string randomToken()
{
    std::random_device source;
    std::string token;
    for (int i = 0; i < 8; ++i) {
        const unsigned v = source() & 0xffffu;
        char four[5];
        std::snprintf(four, sizeof four, "%04x", v);
        token += four;
    }
    return token;
}

// Whether `given` is `token`, compared in a time that does not tell how
// much of it matched.
bool sameToken(const std::string& given, const std::string& token)
{
    if (given.size() != token.size())
        return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

// The HTTP library compresses an answer with brotli, at its slowest
// setting, whenever the browser accepts it: 0.7 s for the map of a million
// entries, and a tenth of a second for a screen of rows, where gzip takes
// 8 ms and 2 ms. Dropping br from what the request accepts makes it use
// gzip.
void preferGzip(httplib::Request& request)
{
    const std::string accepted = request.get_header_value("Accept-Encoding");
    std::string kept;
    for (std::size_t at = 0; at <= accepted.size();) {
        const std::size_t comma = std::min(accepted.find(',', at), accepted.size());
        std::string coding = accepted.substr(at, comma - at);
        coding.erase(0, coding.find_first_not_of(' '));
        const std::string name = coding.substr(0, coding.find_first_of(" ;"));
        if (!coding.empty() && name != "br")
            kept += (kept.empty() ? "" : ", ") + coding;
        at = comma + 1;
    }
    request.headers.erase("Accept-Encoding");
    if (!kept.empty())
        request.headers.emplace("Accept-Encoding", kept);
}

// What the browser is told an entry's bytes are, from their first bytes:
// a type it shows, or none.
struct Kind {
    const char* name;  // "image", "audio", "text", "binary"
    const char* mime;
};

Kind kindOf(std::string_view head)
{
    const auto starts = [&head](std::string_view magic, std::size_t at = 0) {
        return head.size() >= at + magic.size() && head.compare(at, magic.size(), magic) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n"))
        return {"image", "image/png"};
    if (starts("\xff\xd8\xff"))
        return {"image", "image/jpeg"};
    if (starts("GIF87a") || starts("GIF89a"))
        return {"image", "image/gif"};
    if (starts("BM") && head.size() >= 26)
        return {"image", "image/bmp"};
    if (starts("RIFF") && starts("WEBP", 8))
        return {"image", "image/webp"};
    if (starts("RIFF") && starts("WAVE", 8))
        return {"audio", "audio/wav"};
    if (starts("OggS"))
        return {"audio", "audio/ogg"};
    bool text = !head.empty();
    for (const char c : head) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f)
            text = false;
    }
    // A multi-byte character cut at the end of the head is still text: the
    // last character's lead byte and what follows it, when fewer bytes
    // than the lead byte announces, are left out of the check.
    std::size_t cut = head.size();
    std::size_t lead = head.size();
    for (std::size_t k = 0; k < 3 && lead > 0 && (static_cast<unsigned char>(head[lead - 1]) & 0xc0) == 0x80; ++k)
        --lead;
    if (lead > 0 && static_cast<unsigned char>(head[lead - 1]) >= 0xc0) {
        const unsigned char first = static_cast<unsigned char>(head[lead - 1]);
        const std::size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : 2;
        if (head.size() - (lead - 1) < length)
            cut = lead - 1;
    }
    if (text && pak::isUtf8(head.substr(0, head.size() == headBytes ? cut : head.size())))
        return {"text", "text/plain; charset=utf-8"};
    return {"binary", "application/octet-stream"};
}

// Bytes from the archive as JSON text: UTF-8, other bytes read as
// Windows-1252, as unpack names files.
std::string text(std::string_view bytes)
{
    std::string room;
    return std::string(pak::utf8Text(bytes, room));
}

// One state of the archive the page shows: the archive given, or the result
// of the last edit, with what verify finds in it and its map.
struct Shown {
    Archive a;
    std::string name;  // as the page names it: the path given on the command line
    std::vector<pak::Finding> findings;
    std::size_t counts[3] = {0, 0, 0};               // findings by severity
    // The findings of entries, by entry (numbers into `findings`, in the
    // order verify found them for each entry): few beside the entries.
    std::vector<std::size_t> byEntry;
    std::string map;
};

// The archive at `path` loaded (loadArchive: a failure is reported, its
// status set) and looked at; null when it cannot be loaded.
std::shared_ptr<const Shown> show(const std::string& path, const std::string& name, int& status)
{
    auto s = std::make_shared<Shown>();
    status = loadArchive(path, pak::Naming::names, s->a);
    if (status != 0)
        return nullptr;
    s->name = name;
    s->a.catalog.mapping.forgetPages();
    s->findings = pak::verify(s->a.catalog);
    for (std::size_t k = 0; k < s->findings.size(); ++k) {
        const pak::Finding& f = s->findings[k];
        ++s->counts[static_cast<int>(f.severity)];
        if (f.entry >= 0)
            s->byEntry.push_back(k);
    }
    std::stable_sort(s->byEntry.begin(), s->byEntry.end(),
                     [&f = s->findings](std::size_t l, std::size_t r) { return f[l].entry < f[r].entry; });
    s->map = pak::mapPicture(s->a, name);
    return s;
}

class Browser {
public:
    Browser(std::shared_ptr<const Shown> shown, std::string token, std::string work)
        : shown_(std::move(shown)), token_(std::move(token)), work_(std::move(work))
    {
    }
    ~Browser()
    {
        // The archives shown are closed first: Windows removes no file
        // that is open.
        shown_.reset();
        orderOf_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }

    // Refuses a request that is not the page's own; else sets the headers
    // every answer has.
    httplib::Server::HandlerResponse check(const httplib::Request& request, httplib::Response& response) const
    {
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                            "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                            "frame-ancestors 'none'");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-store");
        if (request.get_header_value("Host") != host) {
            refuse(response, 403, "this server answers only to " + host);
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string given = request.get_header_value("X-Gorvpak-Token");
        if (given.empty() && request.method == "GET")
            given = request.get_param_value("token");
        if (!sameToken(given, token_)) {
            refuse(response, 403, "the request lacks the token of the URL gorvpak browse printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    static void refuse(httplib::Response& response, int status, const std::string& reason)
    {
        response.status = status;
        response.set_content(reason + "\n", "text/plain; charset=utf-8");
    }

    void page(const httplib::Request&, httplib::Response& response) const
    {
        std::string html(page_index_html, page_index_html_size);
        const std::string mark = "{{token}}";
        for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at))
            html.replace(at, mark.size(), token_);
        response.set_content(html, "text/html; charset=utf-8");
    }

    void archive(const httplib::Request&, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        const pak::Tables& x = s.a.tables();
        Json j;
        j["archive"] = text(s.name);
        j["edits"] = changes();
        j["layout"] = pak::layoutName(x.layout);
        j["size"] = x.fileSize;
        j["entries"] = x.entries.size();
        j["broken"] = s.counts[static_cast<int>(pak::Severity::broken)];
        j["warnings"] = s.counts[static_cast<int>(pak::Severity::warning)];
        j["notes"] = s.counts[static_cast<int>(pak::Severity::note)];
        response.set_content(j.dump(), "application/json");
    }

    // ?from=N&count=M&filter=PATTERN&sort=COLUMN&desc=1&case=1: the rows
    // [from, from + count) of the entries the pattern picks, in the order
    // asked for, and how many it picks.
    void entries(const httplib::Request& request, httplib::Response& response)
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        std::uint64_t from = 0, count = 100;
        if (!number(request, "from", from) || !number(request, "count", count))
            return refuse(response, 400, "from and count are numbers");
        const std::string sort = request.has_param("sort") ? request.get_param_value("sort") : "index";
        static const char* const columns[] = {"index", "path", "tag", "id", "comp", "length", "offset"};
        if (std::find_if(std::begin(columns), std::end(columns), [&sort](const char* c) { return sort == c; }) ==
            std::end(columns))
            return refuse(response, 400, "sort is one of index, path, tag, id, comp, length, offset");
        const std::string filter = request.get_param_value("filter");
        const bool desc = request.get_param_value("desc") == "1";
        const bool ignoreCase = request.get_param_value("case") != "1";
        Json rows = Json::array();
        std::size_t matched = 0;
        {
            std::lock_guard<std::mutex> hold(orderLock_);
            const std::vector<std::uint32_t>& order = ordered(held, filter, ignoreCase, sort, desc);
            matched = order.size();
            for (std::uint64_t k = from; k < order.size() && k < from + std::min<std::uint64_t>(count, maxRows); ++k)
                rows.push_back(row(s, order[k]));
        }
        Json j;
        j["matched"] = matched;
        j["from"] = from;
        j["rows"] = std::move(rows);
        response.set_content(j.dump(), "application/json");
    }

    // ?dir=DIR/ (empty: the top): the directories right below DIR that
    // entries' paths go through, each with the number of entries below it,
    // and the number of entries right in DIR; the tree of the page.
    void tree(const httplib::Request& request, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        const std::string dir = request.get_param_value("dir");
        if (!dir.empty() && dir.back() != '/')
            return refuse(response, 400, "dir is empty or ends with /");
        std::map<std::string_view, std::size_t> below;
        std::size_t files = 0;
        for (std::size_t i = 0; i < s.a.paths.size(); ++i) {
            const std::string_view path = s.a.paths[i];
            if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0)
                continue;
            const std::size_t slash = path.find('/', dir.size());
            if (slash == std::string_view::npos)
                ++files;
            else
                ++below[path.substr(dir.size(), slash - dir.size())];
        }
        Json dirs = Json::array();
        for (const auto& [name, count] : below)
            dirs.push_back(Json{{"name", text(name)}, {"entries", count}});
        Json j;
        j["dir"] = text(dir);
        j["dirs"] = std::move(dirs);
        j["files"] = files;
        response.set_content(j.dump(), "application/json");
    }

    // An entry's bytes, streamed from the archive; as a download with
    // ?download=1.
    void bytes(const httplib::Request& request, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        std::size_t i = 0;
        if (!entryOf(s, request, response, i))
            return;
        const pak::Entry& e = s.a.entries()[i];
        if (e.position + e.length > s.a.tables().fileSize)
            return refuse(response, 422, "the entry runs past the end of the archive; its bytes are not all there");
        if (request.get_param_value("download") == "1") {
            const std::string path = text(s.a.paths[i]);
            send(response, held, e.position, e.length, "application/octet-stream", path.substr(path.rfind('/') + 1));
        } else {
            send(response, held, e.position, e.length, kindOf(readHead(s, e)).mime, std::string());
        }
    }

    // What the page shows of an entry: its fields, what its bytes are, its
    // first bytes, its findings.
    void about(const httplib::Request& request, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        std::size_t i = 0;
        if (!entryOf(s, request, response, i))
            return;
        Json j = row(s, static_cast<std::uint32_t>(i));
        const std::string head = readHead(s, s.a.entries()[i]);
        const Kind kind = kindOf(head);
        j["kind"] = kind.name;
        j["mime"] = kind.mime;
        std::string hex;
        pak::appendHexBytes(hex, reinterpret_cast<const unsigned char*>(head.data()), head.size());
        j["head"] = hex;
        Json findings = Json::array();
        const auto entryOfFinding = [&s](std::size_t k) { return static_cast<std::size_t>(s.findings[k].entry); };
        const auto first = std::partition_point(s.byEntry.begin(), s.byEntry.end(),
                                                [&](std::size_t k) { return entryOfFinding(k) < i; });
        for (auto k = first; k != s.byEntry.end() && entryOfFinding(*k) == i; ++k) {
            std::string line;
            pak::appendFindingJson(line, nullptr, s.findings[*k], s.a.catalog);
            findings.push_back(Json::parse(line));
        }
        j["findings"] = std::move(findings);
        response.set_content(j.dump(), "application/json");
    }

    void map(const httplib::Request&, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        response.set_content(s.map, "image/svg+xml");
    }

    void findings(const httplib::Request&, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        const Shown& s = *held;
        std::string lines;
        for (const pak::Finding& f : s.findings)
            pak::appendFindingJson(lines, nullptr, f, s.a.catalog);
        response.set_content(lines, "application/x-ndjson");
    }

    // POST /api/entry/N/replace?comp=0|1, the new bytes as the body: the
    // entry gets them (comp: its compressed flag; without it, as it is).
    void replace(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& body)
    {
        std::lock_guard<std::mutex> one(editLock_);
        std::uint64_t size = 0;
        if (!receive(request, body, response, size))
            return;
        const std::shared_ptr<const Shown> held = current();
        std::size_t i = 0;
        int comp = -1;
        if (!entryOf(*held, request, response, i) || !flag(request, response, comp))
            return;
        const std::string path(held->a.paths[i]);
        const std::string what = "replaced " + text(path) + " with " + std::to_string(size) + " bytes";
        editWith(response, comp, what,
                 [i](const pak::ReplaceRequest& r, pak::NewArchive& out, Archive& a) {
                     return pak::replaceEntry(r, out, a.catalog, std::move(a.file), i);
                 });
    }

    // POST /api/entry/N/remove: the entry goes, and its name record when no
    // other entry has it.
    void remove(const httplib::Request& request, httplib::Response& response)
    {
        std::lock_guard<std::mutex> one(editLock_);
        const std::shared_ptr<const Shown> held = current();
        std::size_t i = 0;
        if (!entryOf(*held, request, response, i))
            return;
        const std::string path(held->a.paths[i]);
        editWith(response, -1, "removed " + text(path),
                 [i](const pak::ReplaceRequest& r, pak::NewArchive& out, Archive& a) {
                     return pak::removeEntries(r, {i}, out, a);
                 });
    }

    // POST /api/add?tag=TAG&id=ID[&name=NAME][&comp=0|1], the bytes as the
    // body: a new entry, as gorvpak add makes one.
    void add(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& body)
    {
        std::lock_guard<std::mutex> one(editLock_);
        std::uint64_t size = 0;
        if (!receive(request, body, response, size))
            return;
        int comp = 0;
        if (!flag(request, response, comp))
            return;
        pak::AddedEntry added{request.get_param_value("tag"), request.get_param_value("id"), request.has_param("name"),
                              request.get_param_value("name")};
        const std::string what = "added " + text(added.tag) + " " + text(added.id) +
                                 (added.named ? " named " + text(added.name) : std::string()) + ", " +
                                 std::to_string(size) + " bytes";
        editWith(response, comp < 0 ? 0 : comp, what,
                 [added](const pak::ReplaceRequest& r, pak::NewArchive& out, Archive& a) {
                     return pak::addEntry(r, added, out, a);
                 });
    }

    // GET /api/save: the edited archive, to be saved where the user says.
    void save(const httplib::Request&, httplib::Response& response) const
    {
        const std::shared_ptr<const Shown> held = current();
        std::string name = held->name.substr(held->name.find_last_of("/\\") + 1);
        const std::size_t dot = name.rfind('.');
        name = name.substr(0, dot) + "-edited" + (dot == std::string::npos ? std::string() : name.substr(dot));
        send(response, held, 0, held->a.tables().fileSize, "application/octet-stream", name);
    }

    const std::string& tokenForUrl() const { return token_; }

    std::string host;  // "127.0.0.1:PORT", once the port is known

private:
    // The bytes [position, position + length) of the archive `held`, read
    // as they are sent (it stays open until then, whatever is edited
    // meanwhile), as `mime`, in a sandbox; with a `download` name (its
    // quotes, backslashes, control bytes and bytes past ASCII as '_'), as an
    // attachment of that name.
    static void send(httplib::Response& response, const std::shared_ptr<const Shown>& held, std::uint64_t position,
                     std::uint64_t length, const char* mime, std::string download)
    {
        response.headers.erase("Content-Security-Policy");
        response.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
        if (!download.empty()) {
            for (char& c : download)
                if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e)  // past ASCII: below 0, or above 0x7e
                    c = '_';
            response.set_header("Content-Disposition", "attachment; filename=\"" + download + "\"");
        }
        const int fd = pak::descriptorOf(held->a.file.get());
        response.set_content_provider(static_cast<std::size_t>(length), mime,
                                      [fd, position, held](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
                                          std::vector<char> piece(std::min<std::size_t>(n, 1u << 20));
                                          int error = 0;
                                          const std::size_t got =
                                              pak::readAt(fd, position + offset, piece.data(), piece.size(), error);
                                          return got != 0 && sink.write(piece.data(), got);
                                      });
    }

    // The edits so far, as JSON.
    Json changes() const
    {
        std::lock_guard<std::mutex> hold(shownLock_);
        return Json(changes_);
    }

    // ?comp=0|1 into `comp` (left as it is when absent); false with the
    // answer 400 when it is something else.
    static bool flag(const httplib::Request& request, httplib::Response& response, int& comp)
    {
        if (!request.has_param("comp"))
            return true;
        const std::string v = request.get_param_value("comp");
        if (v != "0" && v != "1") {
            refuse(response, 400, "comp is 0 or 1");
            return false;
        }
        comp = v[0] - '0';
        return true;
    }

    // The body of an upload (an entry's new bytes) into the work
    // directory's upload file, a piece at a time as it arrives, so that it
    // is never held whole in memory; the HTTP library refuses one larger
    // than maxUpload. False, with the answer given, when it cannot be had.
    // Called first, with editLock_ held: the file is the one edit's.
    bool receive(const httplib::Request& request, const httplib::ContentReader& body, httplib::Response& response,
                 std::uint64_t& size) const
    {
        if (request.is_multipart_form_data()) {
            refuse(response, 415, "the bytes come as the body itself, not as a form");
            return false;
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(upload().c_str(), "wb"), std::fclose);
        if (!file) {
            refuse(response, 500, std::string("cannot write the upload: ") + std::strerror(errno));
            return false;
        }
        bool written = true;
        size = 0;
        const bool read = body([&](const char* data, std::size_t n) {
            written = std::fwrite(data, 1, n, file.get()) == n;
            size += n;
            return written;
        });
        if (written && read && std::fflush(file.get()) == 0)
            return true;
        if (!read && response.status == 413)
            refuse(response, 413, "an upload may have at most " + std::to_string(maxUpload >> 20) + " MiB");
        else if (!read && written)
            refuse(response, 400, "the upload did not arrive whole");
        else
            refuse(response, 500, std::string("cannot write the upload: ") + std::strerror(errno));
        return false;
    }

    std::string upload() const { return work_ + "/upload"; }

    // One edit of the archive shown, by the commands' own operation `op`,
    // with editLock_ held: the upload file (receive; the new entry bytes,
    // if any), the archive shown loaded anew and edited into a new archive
    // in the work directory (written, read back, renamed, as the commands
    // write), which the page shows from then on. The archive given is never
    // written. Answers 200 with the archive's summary, or 422 with the
    // reason the operation gave.
    void editWith(httplib::Response& response, int comp, const std::string& what,
                  const std::function<pak::WriteResult(const pak::ReplaceRequest&, pak::NewArchive&, Archive&)>& op)
    {
        const std::shared_ptr<const Shown> before = current();
        const std::string upload = this->upload();
        const std::string output = work_ + "/edit-" + std::to_string(edits_ + 1) + ".pak";
        try {
            const pak::ReplaceRequest request{before->a.path, output, upload, comp};
            pak::NewArchive out(output);
            Archive archive;
            if (loadArchive(request.archive, pak::Naming::names, archive) != 0)
                throw pak::failure("the archive shown could not be read again");
            const pak::WriteResult result = op(request, out, archive);
            if (!result.written)
                throw result.problem;
        } catch (const pak::Error& e) {
            std::remove(upload.c_str());
            return refuse(response, 422, e.reason());
        }
        std::remove(upload.c_str());
        int status = 0;
        std::shared_ptr<const Shown> after = show(output, before->name, status);
        if (!after)
            return refuse(response, 500, "the edited archive could not be read back");
        {
            std::lock_guard<std::mutex> hold(shownLock_);
            shown_ = after;
            changes_.push_back(what);
            ++edits_;
        }
        // The archive before, if an edit's: gone from the directory, open
        // still for whoever reads it.
        if (before->a.path.compare(0, work_.size(), work_) == 0)
            std::remove(before->a.path.c_str());
        Json j;
        j["edits"] = changes();
        j["entries"] = after->a.entries().size();
        response.set_content(j.dump(), "application/json");
    }

    static bool number(const httplib::Request& request, const char* name, std::uint64_t& value)
    {
        if (!request.has_param(name))
            return true;
        const std::string v = request.get_param_value(name);
        if (v.empty() || v.size() > 15 || v.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoull(v);
        return true;
    }

    // The entry a path's number names (`/api/entry/N...`), or false with
    // the answer 404.
    static bool entryOf(const Shown& s, const httplib::Request& request, httplib::Response& response, std::size_t& i)
    {
        const std::string n = request.matches[1];
        const std::size_t count = s.a.entries().size();
        if (n.size() > 10 || std::stoull(n) >= count) {
            refuse(response, 404,
                   count == 0 ? std::string("the archive has no entries")
                              : "the archive's entries are 0 to " + std::to_string(count - 1) + "; there is no " + n);
            return false;
        }
        i = static_cast<std::size_t>(std::stoull(n));
        return true;
    }

    static std::string readHead(const Shown& s, const pak::Entry& e)
    {
        const std::uint64_t inFile =
            e.position < s.a.tables().fileSize ? std::min<std::uint64_t>(e.length, s.a.tables().fileSize - e.position)
                                               : 0;
        std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(inFile, headBytes)), '\0');
        int error = 0;
        head.resize(pak::readAt(pak::descriptorOf(s.a.file.get()), e.position, &head[0], head.size(), error));
        return head;
    }

    static Json row(const Shown& s, std::uint32_t i)
    {
        const pak::Entry& e = s.a.entries()[i];
        Json j;
        j["index"] = i;
        j["path"] = text(s.a.paths[i]);
        j["tag"] = text(std::string_view(e.tag, 4));
        j["id"] = pak::entryId(s.a.tables().layout, e);
        j["comp"] = e.comp;
        j["length"] = e.length;
        j["offset"] = e.position;
        return j;
    }

    // The entries `filter` picks, in the order asked for; the last order
    // made is kept, as the page asks for it a screen at a time.
    const std::vector<std::uint32_t>& ordered(const std::shared_ptr<const Shown>& held, const std::string& filter,
                                              bool ignoreCase, const std::string& sort, bool desc)
    {
        const Shown& s = *held;
        const std::string key = filter + '\0' + (ignoreCase ? "i" : "c") + sort + (desc ? "-" : "+");
        if (key == orderKey_ && held == orderOf_)
            return order_;
        order_.clear();
        std::vector<std::string> patterns;
        if (!filter.empty())
            patterns.push_back(filter);
        const pak::Selection picked = pak::selectEntries(s.a, patterns, {}, ignoreCase);
        for (std::uint32_t i = 0; i < picked.picked.size(); ++i)
            if (picked.picked[i])
                order_.push_back(i);
        const std::vector<pak::Entry>& x = s.a.entries();
        const auto by = [&](auto field) {
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::uint32_t l, std::uint32_t r) { return field(l) < field(r); });
        };
        if (sort == "path")
            by([&](std::uint32_t i) { return s.a.paths[i]; });
        else if (sort == "tag")
            by([&](std::uint32_t i) { return pak::tagNumber(x[i].tag); });
        else if (sort == "id")
            by([&](std::uint32_t i) { return std::make_tuple(x[i].id1, x[i].id2, x[i].id3); });
        else if (sort == "comp")
            by([&](std::uint32_t i) { return x[i].comp; });
        else if (sort == "length")
            by([&](std::uint32_t i) { return x[i].length; });
        else if (sort == "offset")
            by([&](std::uint32_t i) { return x[i].position; });
        if (desc)
            std::reverse(order_.begin(), order_.end());
        orderKey_ = key;
        orderOf_ = held;
        return order_;
    }

    std::shared_ptr<const Shown> current() const
    {
        std::lock_guard<std::mutex> hold(shownLock_);
        return shown_;
    }

    mutable std::mutex shownLock_;
    std::shared_ptr<const Shown> shown_;  // what the page shows: the archive, or the last edit's result
    const std::string token_;
    const std::string work_;  // the directory of the edits' archives, this program's only
    std::mutex editLock_;     // one edit at a time
    unsigned edits_ = 0;
    std::vector<std::string> changes_;  // what the edits did, in order
    std::mutex orderLock_;
    std::shared_ptr<const Shown> orderOf_;  // the archive order_ is of
    std::string orderKey_ = std::string(1, '\1');
    std::vector<std::uint32_t> order_;
};

// Opens `url` in the desktop's browser, without a shell: the URL is made
// of digits, letters and punctuation gorvpak chose.
void openInBrowser(const std::string& url)
{
#ifdef _WIN32
    // What Windows opens an http URL with: the default browser. Above 32
    // when it could.
    if (reinterpret_cast<std::intptr_t>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) <=
        32)
        reportPlain("no browser could be opened; open the URL above");
#else
    pid_t pid;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        reportPlain("no browser could be opened (xdg-open); open the URL above");
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
#endif
}

// A new directory of this program's own for the edits' archives, in the
// system's directory for temporary files, which only its user can enter
// (POSIX: mode 0700; Windows: the user's own temporary directory); its
// path, or empty with `error` set.
std::string makeWorkDirectory(std::string& error)
{
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
#ifdef _WIN32
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path work = temp / ("gorvpak-browse-" + randomToken().substr(0, 12));
        std::error_code made;
        if (std::filesystem::create_directory(work, made))  // false: it was there already
            return work.string();
        if (made) {
            error = made.message();
            return std::string();
        }
    }
    error = "no unused name";
    return std::string();
#else
    std::string work = (temp / "gorvpak-browse-XXXXXX").string();
    if (!mkdtemp(&work[0])) {
        error = std::strerror(errno);
        return std::string();
    }
    return work;
#endif
}

}  // namespace

int runBrowse(const BrowseOptions& options)
{
    int status = 0;
    std::shared_ptr<const Shown> shown = show(options.archive, options.archive, status);
    if (!shown)
        return status;
    // The edits' archives go into a directory of this program's own, which
    // goes when it ends.
    std::string error;
    const std::string work = makeWorkDirectory(error);
    if (work.empty()) {
        report(std::filesystem::temp_directory_path().string(), "cannot make a directory for the edits: " + error);
        return 1;
    }
    Browser browser(std::move(shown), randomToken(), work);
    httplib::Server server;
    server.set_payload_max_length(maxUpload);
    server.set_pre_routing_handler([&browser](const httplib::Request& q, httplib::Response& r) {
        // The library hands its handlers the request it made, not a const
        // one: what the answer is encoded with may be changed here.
        preferGzip(const_cast<httplib::Request&>(q));
        return browser.check(q, r);
    });
    server.Get("/", [&browser](const httplib::Request& q, httplib::Response& r) { browser.page(q, r); });
    server.Get("/app.js", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(page_app_js, page_app_js_size), "text/javascript; charset=utf-8");
    });
    server.Get("/app.css", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(page_app_css, page_app_css_size), "text/css; charset=utf-8");
    });
    server.Get("/api/archive", [&browser](const httplib::Request& q, httplib::Response& r) { browser.archive(q, r); });
    server.Get("/api/entries", [&browser](const httplib::Request& q, httplib::Response& r) { browser.entries(q, r); });
    server.Get(R"(/api/entry/(\d+))",
               [&browser](const httplib::Request& q, httplib::Response& r) { browser.bytes(q, r); });
    server.Get(R"(/api/entry/(\d+)/about)",
               [&browser](const httplib::Request& q, httplib::Response& r) { browser.about(q, r); });
    server.Post(R"(/api/entry/(\d+)/replace)",
                [&browser](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& body) {
                    browser.replace(q, r, body);
                });
    server.Post(R"(/api/entry/(\d+)/remove)",
                [&browser](const httplib::Request& q, httplib::Response& r) { browser.remove(q, r); });
    server.Post("/api/add", [&browser](const httplib::Request& q, httplib::Response& r,
                                       const httplib::ContentReader& body) { browser.add(q, r, body); });
    server.Get("/api/save", [&browser](const httplib::Request& q, httplib::Response& r) { browser.save(q, r); });
    server.Get("/api/tree", [&browser](const httplib::Request& q, httplib::Response& r) { browser.tree(q, r); });
    server.Get("/api/map", [&browser](const httplib::Request& q, httplib::Response& r) { browser.map(q, r); });
    server.Get("/api/findings",
               [&browser](const httplib::Request& q, httplib::Response& r) { browser.findings(q, r); });
    // A page's hello and goodbye: POST, the token in a header.
    OpenPages pages;
    const auto pageId = [](const httplib::Request& q) {
        const std::string id = q.get_param_value("page");
        return id.size() <= 64 && id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos
                   ? id
                   : std::string();
    };
    server.Post("/api/alive", [&](const httplib::Request& q, httplib::Response& r) {
        const std::string id = pageId(q);
        if (id.empty())
            return Browser::refuse(r, 400, "page is 1 to 64 digits and small letters");
        pages.alive(id);
        r.status = 204;
    });
    server.Post("/api/bye", [&](const httplib::Request& q, httplib::Response& r) {
        pages.bye(pageId(q));
        r.status = 204;
    });

    const char* const address = "127.0.0.1";
    int port = options.port;
    if (port == 0 ? (port = server.bind_to_any_port(address)) < 0 : !server.bind_to_port(address, port)) {
        report(std::string(address) + ":" + std::to_string(options.port),
               "cannot listen there (a port in use, or one the system keeps)");
        return 1;
    }
    browser.host = std::string(address) + ":" + std::to_string(port);
    const std::string url = "http://" + browser.host + "/?token=" + browser.tokenForUrl();
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    reportPlain("serving " + pak::escapedForMessage(options.archive) +
                " on this machine only; closing its last page, or Ctrl-C, stops it");
    if (!options.noOpen)
        openInBrowser(url);
    pak::installNewFileRemoval();  // before ours, so that an edit's NewFile leaves ours in place
    for (const int signal : {SIGINT, SIGTERM})
        std::signal(signal, askStop);
#ifdef SIGHUP
    std::signal(SIGHUP, askStop);
#endif
    std::thread lastPage([&pages, &server] {
        pages.waitForTheLast();
        server.stop();
    });
    server.listen_after_bind();
    pages.stop();
    lastPage.join();
    return 0;
}

#else

int runBrowse(const BrowseOptions&)
{
    reportPlain("browse is not part of this build of gorvpak: it was built without the HTTP library it serves "
                "its page with");
    return 1;
}

#endif

}  // namespace gorvpak
}  // namespace gorv
