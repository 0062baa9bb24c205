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
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <tuple>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "pak/files/PositionalFile.h"
#include "pak/format/EntryKey.h"
#include "pak/format/Verify.h"
#include "pak/ops/MapPicture.h"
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

extern char** environ;
#endif

namespace gorv {
namespace gorvpak {

#ifdef GORVPAK_BROWSE
namespace {

using Json = nlohmann::ordered_json;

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
    }
    void bye(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.erase(id);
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
        while (!stopped_) {
            const Clock::time_point now = Clock::now();
            for (auto p = seen_.begin(); p != seen_.end();)
                p = now - p->second > stale ? seen_.erase(p) : std::next(p);
            if (!seen_.empty())
                emptySince_ = now;
            if (everOpen_ && seen_.empty() && now - emptySince_ >= grace)
                return;
            everOpen_ = everOpen_ || !seen_.empty();
            changed_.wait_for(hold, std::chrono::seconds(1));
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
    // A multi-byte character cut at the end of the head is still text.
    std::size_t cut = head.size();
    for (std::size_t k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(head[cut - 1]) & 0xc0) == 0x80; ++k)
        --cut;
    if (cut > 0 && cut < head.size() && static_cast<unsigned char>(head[cut - 1]) >= 0xc0)
        --cut;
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

class Browser {
public:
    // `findings`: those of pak::verify on the archive's catalog.
    Browser(Archive& archive, std::vector<pak::Finding> findings, std::string map, std::string token)
        : a_(archive), findings_(std::move(findings)), map_(std::move(map)), token_(std::move(token))
    {
        byEntry_.resize(a_.entries().size());
        for (std::size_t k = 0; k < findings_.size(); ++k) {
            const pak::Finding& f = findings_[k];
            ++counts_[static_cast<int>(f.severity)];
            if (f.entry >= 0 && static_cast<std::size_t>(f.entry) < byEntry_.size())
                byEntry_[static_cast<std::size_t>(f.entry)].push_back(k);
        }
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
        const pak::Tables& x = a_.tables();
        Json j;
        j["archive"] = text(a_.path);
        j["layout"] = pak::layoutName(x.layout);
        j["size"] = x.fileSize;
        j["entries"] = x.entries.size();
        j["broken"] = counts_[static_cast<int>(pak::Severity::broken)];
        j["warnings"] = counts_[static_cast<int>(pak::Severity::warning)];
        j["notes"] = counts_[static_cast<int>(pak::Severity::note)];
        response.set_content(j.dump(), "application/json");
    }

    // ?from=N&count=M&filter=PATTERN&sort=COLUMN&desc=1&case=1: the rows
    // [from, from + count) of the entries the pattern picks, in the order
    // asked for, and how many it picks.
    void entries(const httplib::Request& request, httplib::Response& response)
    {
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
            const std::vector<std::uint32_t>& order = ordered(filter, ignoreCase, sort, desc);
            matched = order.size();
            for (std::uint64_t k = from; k < order.size() && k < from + std::min<std::uint64_t>(count, maxRows); ++k)
                rows.push_back(row(order[k]));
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
        const std::string dir = request.get_param_value("dir");
        if (!dir.empty() && dir.back() != '/')
            return refuse(response, 400, "dir is empty or ends with /");
        std::map<std::string_view, std::size_t> below;
        std::size_t files = 0;
        for (std::size_t i = 0; i < a_.paths.size(); ++i) {
            const std::string_view path = a_.paths[i];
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
        std::size_t i = 0;
        if (!entryOf(request, response, i))
            return;
        const pak::Entry& e = a_.entries()[i];
        if (e.position + e.length > a_.tables().fileSize)
            return refuse(response, 422, "the entry runs past the end of the archive; its bytes are not all there");
        response.headers.erase("Content-Security-Policy");
        response.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
        if (request.get_param_value("download") == "1") {
            std::string name = text(a_.paths[i]);
            name = name.substr(name.find_last_of('/') + 1);
            for (char& c : name)
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                    c = '_';
            response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        }
        const int fd = pak::descriptorOf(a_.file.get());
        const std::uint64_t position = e.position;
        const std::string head = readHead(e);
        response.set_content_provider(e.length, request.get_param_value("download") == "1" ? "application/octet-stream"
                                                                                           : kindOf(head).mime,
                                      [fd, position](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          std::vector<char> piece(std::min<std::size_t>(length, 1u << 20));
                                          int error = 0;
                                          const std::size_t got =
                                              pak::readAt(fd, position + offset, piece.data(), piece.size(), error);
                                          return got != 0 && sink.write(piece.data(), got);
                                      });
    }

    // What the page shows of an entry: its fields, what its bytes are, its
    // first bytes, its findings.
    void about(const httplib::Request& request, httplib::Response& response) const
    {
        std::size_t i = 0;
        if (!entryOf(request, response, i))
            return;
        Json j = row(static_cast<std::uint32_t>(i));
        const std::string head = readHead(a_.entries()[i]);
        const Kind kind = kindOf(head);
        j["kind"] = kind.name;
        j["mime"] = kind.mime;
        std::string hex;
        pak::appendHexBytes(hex, reinterpret_cast<const unsigned char*>(head.data()), head.size());
        j["head"] = hex;
        Json findings = Json::array();
        for (const std::size_t k : byEntry_[i]) {
            std::string line;
            pak::appendFindingJson(line, nullptr, findings_[k], a_.catalog);
            findings.push_back(Json::parse(line));
        }
        j["findings"] = std::move(findings);
        response.set_content(j.dump(), "application/json");
    }

    void map(const httplib::Request&, httplib::Response& response) const
    {
        response.set_content(map_, "image/svg+xml");
    }

    void findings(const httplib::Request&, httplib::Response& response) const
    {
        std::string lines;
        for (const pak::Finding& f : findings_)
            pak::appendFindingJson(lines, nullptr, f, a_.catalog);
        response.set_content(lines, "application/x-ndjson");
    }

    const std::string& tokenForUrl() const { return token_; }

    std::string host;  // "127.0.0.1:PORT", once the port is known

private:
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
    bool entryOf(const httplib::Request& request, httplib::Response& response, std::size_t& i) const
    {
        const std::string n = request.matches[1];
        const std::size_t count = a_.entries().size();
        if (n.size() > 10 || std::stoull(n) >= count) {
            refuse(response, 404,
                   count == 0 ? std::string("the archive has no entries")
                              : "the archive's entries are 0 to " + std::to_string(count - 1) + "; there is no " + n);
            return false;
        }
        i = static_cast<std::size_t>(std::stoull(n));
        return true;
    }

    std::string readHead(const pak::Entry& e) const
    {
        const std::uint64_t inFile =
            e.position < a_.tables().fileSize ? std::min<std::uint64_t>(e.length, a_.tables().fileSize - e.position) : 0;
        std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(inFile, headBytes)), '\0');
        int error = 0;
        head.resize(pak::readAt(pak::descriptorOf(a_.file.get()), e.position, &head[0], head.size(), error));
        return head;
    }

    Json row(std::uint32_t i) const
    {
        const pak::Entry& e = a_.entries()[i];
        Json j;
        j["index"] = i;
        j["path"] = text(a_.paths[i]);
        j["tag"] = text(std::string_view(e.tag, 4));
        j["id"] = pak::entryId(a_.tables().layout, e);
        j["comp"] = e.comp;
        j["length"] = e.length;
        j["offset"] = e.position;
        return j;
    }

    // The entries `filter` picks, in the order asked for; the last order
    // made is kept, as the page asks for it a screen at a time.
    const std::vector<std::uint32_t>& ordered(const std::string& filter, bool ignoreCase, const std::string& sort,
                                              bool desc)
    {
        const std::string key = filter + '\0' + (ignoreCase ? "i" : "c") + sort + (desc ? "-" : "+");
        if (key == orderKey_)
            return order_;
        order_.clear();
        const std::vector<std::string> patterns = filter.empty() ? std::vector<std::string>() : std::vector<std::string>{filter};
        const pak::Selection picked = pak::selectEntries(a_, patterns, {}, ignoreCase);
        for (std::uint32_t i = 0; i < picked.picked.size(); ++i)
            if (picked.picked[i])
                order_.push_back(i);
        const std::vector<pak::Entry>& x = a_.entries();
        const auto by = [&](auto field) {
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::uint32_t l, std::uint32_t r) { return field(l) < field(r); });
        };
        if (sort == "path")
            by([&](std::uint32_t i) { return a_.paths[i]; });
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
        return order_;
    }

    Archive& a_;
    const std::vector<pak::Finding> findings_;
    std::size_t counts_[3] = {0, 0, 0};  // findings by severity
    const std::string map_;
    const std::string token_;
    std::vector<std::vector<std::size_t>> byEntry_;  // per entry, its findings
    std::mutex orderLock_;
    std::string orderKey_ = std::string(1, '\1');
    std::vector<std::uint32_t> order_;
};

// Opens `url` in the desktop's browser, without a shell: the URL is made
// of digits, letters and punctuation gorvpak chose.
void openInBrowser(const std::string& url)
{
    pid_t pid;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        reportPlain("no browser could be opened (xdg-open); open the URL above");
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int runBrowse(const BrowseOptions& options)
{
    Archive a;
    const int status = loadArchive(options.archive, pak::Naming::names, a);
    if (status != 0)
        return status;
    Browser browser(a, pak::verify(a.catalog), pak::mapPicture(a, options.archive), randomToken());
    httplib::Server server;
    server.set_payload_max_length(1u << 20);
    server.set_pre_routing_handler(
        [&browser](const httplib::Request& q, httplib::Response& r) { return browser.check(q, r); });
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
    server.Get("/api/tree", [&browser](const httplib::Request& q, httplib::Response& r) { browser.tree(q, r); });
    server.Get("/api/map", [&browser](const httplib::Request& q, httplib::Response& r) { browser.map(q, r); });
    server.Get("/api/findings", [&browser](const httplib::Request& q, httplib::Response& r) { browser.findings(q, r); });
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
    reportPlain("serving " + pak::escapedForMessage(options.archive) + " on this machine only; Ctrl-C stops it");
    if (!options.noOpen)
        openInBrowser(url);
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
